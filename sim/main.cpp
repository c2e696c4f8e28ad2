#include "PtyServer.h"
#include "SimCounter.h"
#include "SimOptions.h"

#include <QDateTime>

#include <cstdio>
#include <random>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const SimCommandLine commandLine = parseSimCommandLine(arguments);
    switch (commandLine.action) {
    case SimCommandLine::Action::Help:
        std::fputs(qPrintable(simUsage()), stdout);
        return 0;
    case SimCommandLine::Action::Error:
        std::fprintf(stderr, "quelmaro-sim: %s\nTry 'quelmaro-sim --help'.\n",
                     qPrintable(commandLine.error));
        return 2;
    case SimCommandLine::Action::Run:
        break;
    }

    const SimOptions &options = commandLine.options;
    SimCounter counter(options.seed.value_or(std::random_device{}()), QDateTime::currentDateTime(),
                       monotonicMs(), options.noise);
    // Read before the device exists, so a bad file ends the run before anyone connects.
    if (!options.valuesPath.isEmpty()) {
        const SimValues values = loadSimValues(options.valuesPath);
        if (!values.error.isEmpty()) {
            std::fprintf(stderr, "quelmaro-sim: %s\n", qPrintable(values.error));
            return 2;
        }
        counter.playBack(values.values);
    }
    PtyServer server(counter, options);
    QString error;
    if (!server.open(&error)) {
        std::fprintf(stderr, "quelmaro-sim: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(server.slavePath()));
    std::fflush(stdout);
    return server.run();
}
