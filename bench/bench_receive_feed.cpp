/*
 * Makes the counter's lines and sends them from a process of its own. The loop sleeps until the
 * round in shared memory changes, then reads which feed is wanted, writes it to the master and
 * ends it with that round's sentinel. The feed and its parameters must therefore be stored before
 * the round is.
 */
#include "bench_receive_feed.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include <unistd.h>

namespace ReceiveBench {

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void formatLine(char *out, long seq)
{
    // Padded to 14, plus " MHz" and CR LF, a line is 14 + 4 + 2 = 20 characters. The wrap at Slots
    // keeps the number below 10.00105, so the width never changes.
    std::snprintf(out, LineLength + 1, "%14.9f MHz\r\n", 10.0 + double(seq % Slots) * 1e-9);
}

namespace {

bool writeAll(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

} // namespace

std::string sentinel(int round)
{
    return "END " + std::to_string(round) + "\r\n";
}

[[noreturn]] void writer(int master, Shared *shared)
{
    int seen = 0;
    // The extra byte takes the terminating zero formatLine puts after the 240th line.
    std::vector<char> buffer(240 * LineLength + 1);
    for (;;) {
        while (shared->round.load() == seen)
            usleep(500);
        seen = shared->round.load();
        const Feed feed = Feed(shared->feed.load());
        if (feed == Feed::Quit)
            _exit(0);
        if (feed == Feed::Lines || feed == Feed::NoEol) {
            long long left = shared->bytes;
            long seq = 0;
            while (left > 0) {
                std::size_t n = 0;
                // Whole lines only, so the total is rounded up: 50 bytes asked for become 3 lines,
                // 60 bytes.
                while (n + LineLength <= buffer.size() - 1 && left > 0) {
                    formatLine(buffer.data() + n, seq++);
                    if (feed == Feed::NoEol) {
                        buffer[n + LineLength - 2] = ' ';
                        buffer[n + LineLength - 1] = ' ';
                    }
                    n += LineLength;
                    left -= LineLength;
                }
                if (!writeAll(master, buffer.data(), n))
                    _exit(1);
            }
        } else if (feed == Feed::Pace) {
            const long lines = std::lround(shared->seconds / shared->paceS);
            const double start = now();
            for (long i = 0; i < lines; ++i) {
                // Counted from the start, not from the previous line, so one late line does not
                // delay those after it.
                const double due = start + double(i) * shared->paceS;
                while (now() < due)
                    usleep(std::max(1, int((due - now()) * 1e6) - 200));
                char line[LineLength + 1];
                formatLine(line, i);
                // Stamped before the write: the reader may show the line before write() returns.
                shared->writtenAt[i % Slots] = now();
                if (!writeAll(master, line, LineLength))
                    _exit(1);
                shared->written.store(i + 1);
            }
        }
        const std::string end = sentinel(seen);
        writeAll(master, end.data(), end.size());
        shared->done.store(seen);
    }
}

} // namespace ReceiveBench
