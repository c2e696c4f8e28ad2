#pragma once

// The program quelmaro-rec as a function, so that main.cpp is nothing but a call.

#include "RecOptions.h"

namespace Recorder {

// Blocks the ending signals (before any thread exists), makes the application object and
// runs what the command line asks for. Returns the exit code.
int recorderMain(int argc, char **argv);

// `stats`: the statistics of a recording on standard output.
int runStats(const StatsOptions &options);

} // namespace Recorder
