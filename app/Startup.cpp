#include "Startup.h"

#include "Resources.h"

#include <cstdio>
#include <cstring>

namespace {

void printUsage(std::FILE *out)
{
    std::fputs("Usage: quelmaro [--minimized | --maximized] [--simulate] [--version]\n"
               "  --minimized   start minimized; the port opens when the window is restored\n"
               "  --maximized   start with the window maximized\n"
               "  --simulate    run against the simulated counter, mapped to COM2\n"
               "  --version     print the version and exit\n",
               out);
}

} // namespace

StartupOptions parseStartup(int argc, char **argv)
{
    StartupOptions options;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("quelmaro %s\n", versionText().toUtf8().constData());
            options.exitNow = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            printUsage(stdout);
            options.exitNow = true;
        } else if (std::strcmp(arg, "--minimized") == 0) {
            options.showCmd = TWindowState::Minimized;
        } else if (std::strcmp(arg, "--maximized") == 0) {
            options.showCmd = TWindowState::Maximized;
        } else if (std::strcmp(arg, "--simulate") == 0) {
            options.simulate = true;
        } else if (arg[0] == '-' && arg[1] == '-') {
            std::fprintf(stderr, "quelmaro: unknown option %s\n", arg);
            printUsage(stderr);
            options.exitNow = true;
            options.exitCode = 2;
        }
        // Anything else belongs to Qt (-platform, -style, ...).
    }
    return options;
}
