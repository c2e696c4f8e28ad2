#include "Application.h"
#include "ComMainForm.h"
#include "Startup.h"

int main(int argc, char **argv)
{
    const StartupOptions options = ParseStartup(argc, argv);
    if (options.ExitNow)
        return options.ExitCode;

    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle(QStringLiteral("TComPort ver. 2.10 example"));
    Application->CreateForm<TForm1>();
    Application->SetShowCmd(options.ShowCmd);
    return Application->Run();
}
