#include "Application.h"
#include "ComMainForm.h"
#include "Simulation.h"
#include "Startup.h"

int main(int argc, char **argv)
{
    const StartupOptions options = parseStartup(argc, argv);
    if (options.exitNow)
        return options.exitCode;

    TApplication application(argc, argv);
    const EndingSignals endingSignals;
    Application->Initialize();
    Application->SetTitle(QStringLiteral("TComPort ver. 2.10 example"));
    auto *form = Application->CreateForm<TForm1>();
    SimulatedCounter simulator; // ends after the form, which Run() destroys
    if (options.simulate)
        simulator.startFor(*form);
    Application->setShowCmd(options.showCmd);
    return Application->Run();
}
