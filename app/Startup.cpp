#include "Startup.h"

#include "Resources.h"

#include <cstdio>
#include <cstring>

namespace {

void PrintUsage(std::FILE *out)
{
    std::fputs("Usage: quelmaro [--minimized | --maximized] [--simulate] [--version]\n"
               "  --minimized   start minimized; the port opens when the window is restored\n"
               "  --maximized   start with the window maximized\n"
               "  --simulate    run against the simulated counter, mapped to COM2\n"
               "  --version     print the version and exit\n",
               out);
}

} // namespace

StartupOptions ParseStartup(int argc, char **argv)
{
    StartupOptions options;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("quelmaro %s\n", VersionText().toUtf8().constData());
            options.ExitNow = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            PrintUsage(stdout);
            options.ExitNow = true;
        } else if (std::strcmp(arg, "--minimized") == 0) {
            options.ShowCmd = TWindowState::Minimized;
        } else if (std::strcmp(arg, "--maximized") == 0) {
            options.ShowCmd = TWindowState::Maximized;
        } else if (std::strcmp(arg, "--simulate") == 0) {
            options.Simulate = true;
        } else if (arg[0] == '-' && arg[1] == '-') {
            std::fprintf(stderr, "quelmaro: unknown option %s\n", arg);
            PrintUsage(stderr);
            options.ExitNow = true;
            options.ExitCode = 2;
        }
        // Anything else belongs to Qt (-platform, -style, ...).
    }
    return options;
}
