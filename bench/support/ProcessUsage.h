#pragma once

// CPU time and context switches of a process, this one's or a child's as wait4 reports it
// (all its threads, from its start to its end), or of the calling thread alone.

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace Bench {

struct Usage
{
    double userS = 0;
    double systemS = 0;
    long voluntary = 0; // context switches: waits for input, sleeps
    long involuntary = 0; // preempted

    double cpuS() const { return userS + systemS; }
    long switches() const { return voluntary + involuntary; }
    Usage operator-(const Usage &other) const;
};

Usage usageOf(const rusage &usage);
Usage selfUsage();
// The calling thread's own, none of the others of its process.
Usage threadUsage();

struct Ended
{
    int status = 0; // as waitpid gives it
    Usage usage;
};

// Waits up to `timeoutMs` for the child to end, without polling (a pidfd), and reaps it.
// Nothing when it is still running then; it is left running.
std::optional<Ended> waitForExit(pid_t child, int timeoutMs);

// On-CPU time so far of all the threads a running process has now (their schedstat), in ns.
long long onCpuNs(pid_t pid);

// Waits, a millisecond at a time, until the file at `path` begins with `start` (a program
// that writes it has started), for up to `timeoutMs`. False when the time runs out or when
// `child` has ended meanwhile; it is reaped then.
bool waitForFileStart(const char *path, std::string_view start, pid_t child, int timeoutMs);

// Whether `program` is an executable file in one of PATH's folders.
bool onPath(const char *program);

} // namespace Bench
