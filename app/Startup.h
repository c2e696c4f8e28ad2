#pragma once

// What the command line asks of a run, read before the application object exists.

#include "Application.h"

struct StartupOptions
{
    TWindowState ShowCmd = TWindowState::Normal;
    bool Simulate = false;
    bool ExitNow = false; // --version, --help or a bad option: nothing more to do
    int ExitCode = 0;
};

StartupOptions ParseStartup(int argc, char **argv);
