#pragma once

// What bench_receive holds the window against, on the same pseudo-terminal and the same feed:
// a bare thread reading it (the raw floor), picocom in a terminal of its own, CuteCom driven
// through xdotool on the display.

#include "bench_receive_feed.h"

#include <optional>
#include <string>

#include <sys/types.h>

namespace ReceiveBench {

// Runs the event loop for `ms`.
void runFor(int ms);

class Others
{
public:
    Others(int slave, const char *slavePath, Shared *shared)
        : m_slave(slave), m_slavePath(slavePath), m_shared(shared)
    { }

    // A thread that copies the pty to nothing, as the cheapest possible reader: this
    // process's CPU per MB.
    double rawFloor(long long bytes);
    // picocom on the same pty, in a terminal of its own whose screen is a thread reading
    // the terminal's master 4 KiB at a time: CPU per MB from its own usage.
    bool picocom(long long bytes, double *cpuPerMb, double *switchesPerMb);
    // CuteCom on the same pty, a line every paceS for seconds: its CPU per line in ms, or
    // nothing with `why` saying what went wrong. The window's port must be closed.
    std::optional<double> cutecom(double paceS, double seconds, std::string *why);

private:
    std::optional<double> cutecomPaced(pid_t child, double paceS, double seconds, std::string *why);

    int m_slave;
    const char *m_slavePath;
    Shared *m_shared;
};

} // namespace ReceiveBench
