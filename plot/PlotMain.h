#pragma once

// The plot program: the window, or with --png/--svg one view drawn into a file offscreen.

#include "PlotOptions.h"

class QWidget;

namespace Plot {

int plotMain(int argc, char **argv);

// Draws the view of options into its files; the application object must exist. Messages go to
// standard error. Returns an exit code.
int drawToFiles(const PlotOptions &options);

} // namespace Plot
