#include "Application.h"
#include "ComMainForm.h"
#include "Simulation.h"
#include "Startup.h"

#include <cstdio>

int main(int argc, char **argv)
{
    const StartupOptions options = ParseStartup(argc, argv);
    if (options.ExitNow)
        return options.ExitCode;

    TApplication application(argc, argv);
    SimulatedCounter simulator;
    if (options.Simulate) {
        QString error;
        if (!simulator.Start(&error)) {
            std::fprintf(stderr, "quelmaro: %s\n", qPrintable(error));
            return 1;
        }
    }
    Application->Initialize();
    Application->SetTitle(QStringLiteral("TComPort ver. 2.10 example"));
    Application->CreateForm<TForm1>();
    Application->SetShowCmd(options.ShowCmd);
    return Application->Run();
}
