#pragma once

// The counter's side of bench_receive: a process of its own writes the counter's lines to the
// pseudo-terminal's master, told what to send, and when, through memory shared with the
// benchmark, and stamps each paced line as it writes it.

#include <atomic>
#include <string>

namespace ReceiveBench {

constexpr int LineLength = 20; // " 10.000000123 MHz\r\n", the counter's own F0 line
constexpr int Slots = 1 << 20;

// The steady clock, in seconds.
double now();

// Line `seq` of a feed: LineLength characters and a terminating zero.
void formatLine(char *out, long seq);

enum class Feed { Idle, Lines, NoEol, Pace, Quit };

// Shared with the writer process.
struct Shared
{
    std::atomic<int> feed;
    std::atomic<int> round; // bumped by the reader to start a feed
    std::atomic<int> done; // the round the writer has finished
    long long bytes; // for Lines and NoEol
    double paceS;
    double seconds;
    std::atomic<long> written;
    double writtenAt[Slots];
};

// The line that ends round `round` of a feed; every window phase ends on it.
std::string sentinel(int round);

// The writer process: waits for a round, writes its feed, then its sentinel, and marks it done.
[[noreturn]] void writer(int master, Shared *shared);

} // namespace ReceiveBench
