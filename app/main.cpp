#include "Application.h"
#include "ComMainForm.h"
#include "Simulation.h"
#include "Startup.h"

#include <cstdio>

int main(int argc, char **argv)
{
    const StartupOptions options = parseStartup(argc, argv);
    if (options.exitNow)
        return options.exitCode;

    TApplication application(argc, argv);
    const EndingSignals endingSignals;
    SimulatedCounter simulator;
    if (options.simulate) {
        QString error;
        if (!simulator.start(&error)) {
            std::fprintf(stderr, "quelmaro: %s\n", qPrintable(error));
            return 1;
        }
    }
    Application->Initialize();
    Application->SetTitle(QStringLiteral("TComPort ver. 2.10 example"));
    Application->CreateForm<TForm1>();
    Application->setShowCmd(options.showCmd);
    return Application->Run();
}
