#pragma once

// What the command line asks of a run, read before the application object exists.

#include "Application.h"

struct StartupOptions
{
    TWindowState showCmd = TWindowState::Normal;
    bool simulate = false;
    bool exitNow = false; // --version, --help or a bad option: nothing more to do
    int exitCode = 0;
};

StartupOptions parseStartup(int argc, char **argv);
