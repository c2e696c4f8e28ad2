#pragma once

// What bench_record's phases share. The phases that feed the real recorder on a
// pseudo-terminal and watch its file, and tio beside it, are in bench_record_feed.cpp.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace RecordBench {

extern const char *Recorder; // --recorder: another build's, to compare

qint64 nowUs(); // the steady clock

// A pseudo-terminal, its slave side raw: the recorder opens it by name as its counter.
struct Line
{
    int master = -1;
    int slave = -1;
    QByteArray name;

    bool open();
    void close();
};

// Until the recorder has written the file's header, which it does once it has the line open;
// false when it ended before or took 10 s.
bool waitForHeader(const QString &path, pid_t child);

// rec-flood: --flood readings as fast as the line takes them, `runs` times.
bool floodPhase(const QString &folder, int readings, int runs);
// rec-pace: a reading every 50 ms for `seconds`, the recorder, the floor loop and tio
// interleaved.
bool pacePhase(const QString &folder, double seconds, int runs);

// The floor of rec-pace, run as `bench_record --floor-loop PORT FILE READINGS`: what the
// recorder's promises for its file cost in system calls and nothing more. On the line, poll
// and one read a wake-up; the file's size looked at (fstat) and what came written at once,
// in one write; a sync at most once a second while rows come, and at the end. No parsing, no
// formatting, no event loop. FILE gets the recorder's header first, so the benchmark sees it
// start as it sees the recorder. Ends after READINGS line ends (0: at SIGTERM), exit code 0.
int floorLoop(const char *port, const char *path, long readings);

} // namespace RecordBench
