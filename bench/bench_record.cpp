// What recording costs: the rows a second through the recorder's own path; the real
// quelmaro-rec on a pseudo-terminal, flooded and at the counter's pace (beside tio), and the
// memory it holds at the end of a long run; its stats command on large files.
//
//     build/bench/bench_record                     # every phase (runs a few minutes)
//     build/bench/bench_record --phase rec-pace --pace-s 60 --runs 5
//     build/bench/bench_record --phase stats-command --stats-sizes 1000000,10000000 --dir /var/tmp
//     build/bench/bench_record --phase rec-memory --feed 2000000 --recorder OLD/quelmaro-rec
//
// Every phase is repeated --runs times (3 unless told, 5 for write; fewer than 3 are
// refused) and printed run by run, then as min and median. Costs are CPU time (user and
// system, from wait4), not wall time, as the machine may be shared; rates and the stats
// command's seconds are wall time, which is what the user waits. Files are made beforehand
// and not timed, in a folder made in --dir (default /tmp) and removed at the end.
//
// write: decode, parse into a record, format the row and write it through the record writer,
//     one write() per row as the line completes and a sync at most once a second, into a real
//     file. Prints one line per run and then
//     records_per_s min=N median=M records=R runs=K syncs_per_run=S bytes_per_run=B
// rec-flood: quelmaro-rec on a pseudo-terminal fed --flood readings (default 2000000) of the
//     counter's 20-byte line ("  10.000000123 MHz" CR LF) as fast as the line takes them: rows
//     a second from the first byte written to the file's last change, once the recorder has
//     ended and the file read back holds every reading in order; its CPU per reading (all of
//     its run, start and summary included).
//     rec_flood readings= rows_per_s min= median= cpu_us_per_reading min= median= user_us=
//         system_us= switches_per_reading=
// rec-pace: the same line every 50 ms (20 readings a second) for --pace-s seconds (default
//     20) to quelmaro-rec, and, interleaved run by run, to `tio --log --timestamp` on a
//     terminal of its own (a pty that a thread reads as a terminal window would), when tio is
//     installed; its log must hold every reading. CPU per reading less what starting and at
//     once stopping the same program costs (measured each run), and context switches. The
//     sum is exact; its split into user and system is what the kernel's timer tick caught,
//     rough over a run of a few hundred readings.
//     Beside them the floor: this program as a plain loop with the recorder's system calls
//     for the same promises (see floorLoop in bench_record.h), measured the same way.
//     rec_pace quelmaro-rec|floor|tio readings= cpu_ms_per_reading min= median= user_ms=
//         system_ms= switches_per_reading= start_stop_ms=
//     rec pace against the floor loop: quelmaro-rec X x, tio Y x
//     target rec pace <= 0.8 x tio CPU per reading: X ms against Y ms  met|NOT met
// rec-memory: quelmaro-rec on a pseudo-terminal fed counter lines as fast as the line takes
//     them, --count of them, once a short run (--feed / 8, default 1000000) and once a long one
//     (--feed, 8000000), peak resident memory (ru_maxrss) of each and the growth between.
//     The recorder is forked by a fresh copy of this program (--measure), not by the
//     benchmark itself: a child's ru_maxrss counts what its parent held when it forked.
//     rec_memory short_mb min= median= long_mb min= median= bytes_per_reading=G
//         cpu_us_per_reading min= median= (the long run's, user and system)
// stats-memory: quelmaro-rec stats on a file of --stats-readings readings (made beforehand,
//     not measured), plain and with --interval, against the same on a file of 10 readings.
//     stats_memory[ interval] mb min= median= base_mb= bytes_per_reading=G seconds min= median=
// stats-command: `quelmaro-rec stats FILE` as a user runs it, on a file of each of
//     --stats-sizes readings (default 1000000,10000000; the larger about 0.8 GB, made in
//     --dir and deleted once measured): wall time and peak resident memory, forked as above.
//     stats_command readings= file_mb= seconds min= median= mb min= median=

#include "bench_record.h"

#include "AnsiText.h"
#include "Figures.h"
#include "ProcessUsage.h"
#include "RecordFile.h"
#include "RecordWriter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace RecordBench {

const char *Recorder = QUELMARO_REC_PATH;

qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Line::open()
{
    char path[256];
    if (::openpty(&master, &slave, path, nullptr, nullptr) != 0) {
        std::perror("bench_record: openpty");
        return false;
    }
    // The programs under test open the line by name; they inherit neither side.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    name = path;
    return true;
}

void Line::close()
{
    for (int *fd : {&master, &slave}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool waitForHeader(const QString &path, pid_t child)
{
    return Bench::waitForFileStart(QFile::encodeName(path).constData(),
                                   Recording::headerRow().toStdString(), child, 10000);
}

} // namespace RecordBench

using namespace RecordBench;
using Bench::median;
using Bench::minimum;

namespace {

// What a counter sends: mostly frequency readings of one function, now and then a text.
QList<QByteArray> counterLines(int count)
{
    QList<QByteArray> lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i % 1000 == 999)
            lines << QByteArray("OVERFLOW");
        else
            lines << QByteArray::number(10.0 + (i % 97) * 1e-6, 'f', 6) + " MHz";
    }
    return lines;
}

struct Run
{
    double recordsPerS = 0;
    int syncs = 0;
    qint64 bytes = 0;
};

bool runOnce(const QList<QByteArray> &lines, const QString &path, Run &run)
{
    Recording::RecordWriter writer;
    if (!writer.open(path, Recording::RecordWriter::Mode::Create)) {
        std::fprintf(stderr, "bench_record: %s\n", qPrintable(writer.errorString()));
        return false;
    }
    Recording::LocalOffsetCache offsets;
    const qint64 startUs = nowUs();
    for (const QByteArray &line : lines) {
        const qint64 now = nowUs();
        const qint64 wallMs = QDateTime::currentMSecsSinceEpoch();
        writer.add(Recording::receivedRecord(ansiToString(line), wallMs, offsets.offsetAt(wallMs),
                                             now - startUs));
        if (!writer.flush(now)) { // one write per row: the row is in the file now
            std::fprintf(stderr, "bench_record: %s\n", qPrintable(writer.errorString()));
            return false;
        }
    }
    if (!writer.close(nowUs())) {
        std::fprintf(stderr, "bench_record: %s\n", qPrintable(writer.errorString()));
        return false;
    }
    const double seconds = double(nowUs() - startUs) / 1e6;
    run.recordsPerS = double(lines.size()) / seconds;
    run.syncs = writer.syncCount();
    run.bytes = writer.bytesWritten();
    return true;
}

bool writePhase(const QTemporaryDir &folder, int records, int runs)
{
    const QList<QByteArray> lines = counterLines(records);
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!runOnce(lines, folder.filePath(QStringLiteral("run-%1.csv").arg(i)), run))
            return false;
        std::printf("run %d: %.0f records/s, %d syncs, %lld bytes\n", i + 1, run.recordsPerS,
                    run.syncs, qlonglong(run.bytes));
        results.push_back(run);
    }
    std::vector<double> rates;
    for (const Run &run : results)
        rates.push_back(run.recordsPerS);
    std::sort(rates.begin(), rates.end());
    std::printf("records_per_s min=%.0f median=%.0f records=%d runs=%d syncs_per_run=%d "
                "bytes_per_run=%lld\n",
                rates.front(), rates[rates.size() / 2], records, runs, results.back().syncs,
                qlonglong(results.back().bytes));
    return true;
}

// A child's peak resident memory in MB, its CPU time (user and system) and wall time.
struct ChildFigures
{
    double peakMb = 0;
    double cpuS = 0;
    double seconds = 0;
    double ownSeconds = 0; // from its fork to its end, as the measuring copy saw it
};

// A child's ru_maxrss counts the memory of the process it was forked from, up to its exec:
// measured from this benchmark, the recorder would weigh what the benchmark holds. So a
// fresh copy of the benchmark (--measure) forks the recorder, waits for it and tells its
// figure on descriptor 3; its own few megabytes stay below any recorder's.
int measure(char **argv)
{
    const qint64 startUs = nowUs();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child)
        return 126;
    const long cpuUs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L
        + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    dprintf(3, "%ld %ld %lld\n", usage.ru_maxrss, cpuUs, // kilobytes on Linux
            static_cast<long long>(nowUs() - startUs));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

struct Child
{
    pid_t pid = -1; // the measuring process, leader of a process group with the recorder
    int figures = -1; // where it tells the peak
};

Child spawn(const QList<QByteArray> &arguments, const QString &output, const QString &log)
{
    QList<QByteArray> copies{"/proc/self/exe", "--measure"};
    copies += arguments;
    std::vector<char *> argv;
    for (QByteArray &argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        std::perror("bench_record: pipe");
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, QFile::encodeName(output).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, QFile::encodeName(log).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    Child child;
    const int spawned
        = posix_spawn(&child.pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_record: cannot start %s: %s\n", Recorder,
                     std::strerror(spawned));
        ::close(pipe[0]);
        return {};
    }
    child.figures = pipe[0];
    return child;
}

void stop(const Child &child)
{
    if (child.pid > 0) {
        ::kill(-child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
    }
    if (child.figures >= 0)
        ::close(child.figures);
}

bool waitForChild(const Child &child, const QString &log, ChildFigures &figures)
{
    int status = 0;
    const bool ended = ::waitpid(child.pid, &status, 0) == child.pid;
    char text[64] = {};
    const ssize_t n = ::read(child.figures, text, sizeof text - 1);
    ::close(child.figures);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || n <= 0) {
        std::fprintf(stderr, "bench_record: quelmaro-rec failed (status %d); see %s\n", status,
                     qPrintable(log));
        return false;
    }
    long peakKb = 0;
    long cpuUs = 0;
    long long wallUs = 0;
    std::sscanf(text, "%ld %ld %lld", &peakKb, &cpuUs, &wallUs);
    figures.peakMb = double(peakKb) / 1024;
    figures.cpuS = double(cpuUs) / 1e6;
    figures.ownSeconds = double(wallUs) / 1e6;
    return true;
}

// The counter's lines in chunks, as fast as the line takes them; stops when the recorder has
// gone and the line with it.
void flood(int master, int readings)
{
    constexpr int Chunk = 256;
    for (int i = 0; i < readings; i += Chunk) {
        QByteArray bytes;
        for (int j = i; j < std::min(readings, i + Chunk); ++j)
            bytes += QByteArray::number(10.0 + (j % 997) * 1e-6, 'f', 6) + " MHz\r\n";
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;
        }
    }
}

bool recordRun(const QTemporaryDir &folder, int readings, int index, ChildFigures &figures)
{
    Line line;
    if (!line.open())
        return false;
    const QString file = folder.filePath(QStringLiteral("feed-%1.csv").arg(index));
    const QString log = file + QStringLiteral(".log");
    const Child child = spawn({Recorder, "--port", line.name, "--count",
                               QByteArray::number(readings), QFile::encodeName(file)},
                              QStringLiteral("/dev/null"), log);
    bool ok = child.pid > 0 && waitForHeader(file, child.pid);
    // The recorder has the line open: once it ends, the writes fail instead of blocking.
    ::close(line.slave);
    line.slave = -1;
    if (ok) {
        const qint64 startUs = nowUs();
        std::thread writer([&] { flood(line.master, readings); });
        ok = waitForChild(child, log, figures);
        figures.seconds = double(nowUs() - startUs) / 1e6;
        writer.join();
    } else {
        std::fprintf(stderr, "bench_record: the recorder did not start; see %s\n", qPrintable(log));
        stop(child);
    }
    line.close();
    QFile::remove(file);
    return ok;
}

bool recorderMemoryPhase(const QTemporaryDir &folder, int feed, int runs)
{
    const int lengths[] = {std::max(1000, feed / 8), feed};
    std::vector<double> peaks[2];
    std::vector<double> cpuUs[2];
    int index = 0;
    for (int run = 0; run < runs; ++run) {
        for (int l = 0; l < 2; ++l) {
            ChildFigures figures;
            if (!recordRun(folder, lengths[l], index++, figures))
                return false;
            std::printf("rec-memory run %d: %d readings in %.1f s (%.0f/s), peak %.1f MB, "
                        "cpu %.2f us/reading\n",
                        run + 1, lengths[l], figures.seconds, lengths[l] / figures.seconds,
                        figures.peakMb, figures.cpuS * 1e6 / lengths[l]);
            std::fflush(stdout);
            peaks[l].push_back(figures.peakMb);
            cpuUs[l].push_back(figures.cpuS * 1e6 / lengths[l]);
        }
    }
    const double growth
        = (median(peaks[1]) - median(peaks[0])) * 1024 * 1024 / double(lengths[1] - lengths[0]);
    std::printf("rec_memory short_readings=%d short_mb min=%.1f median=%.1f long_readings=%d "
                "long_mb min=%.1f median=%.1f bytes_per_reading=%.1f cpu_us_per_reading "
                "min=%.2f median=%.2f\n",
                lengths[0], minimum(peaks[0]), median(peaks[0]), lengths[1], minimum(peaks[1]),
                median(peaks[1]), growth, minimum(cpuUs[1]), median(cpuUs[1]));
    return true;
}

// A recording of `readings` 10 MHz readings at 10 a second, a gap and a text now and then.
bool writeRecording(const QString &path, int readings)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray out = Recording::headerRow();
    Recording::LocalOffsetCache offsets;
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    quint64 noise = 88172645463325252ull;
    for (int i = 0; i < readings; ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 7;
        noise ^= noise << 17;
        const qint64 timeMs = startMs + i * 100;
        const QString line
            = QStringLiteral("10.%1 MHz").arg(5000 + int(noise % 997), 9, 10, QChar(u'0'));
        Recording::appendRow(
            out,
            Recording::receivedRecord(line, timeMs, offsets.offsetAt(timeMs), qint64(i) * 100000));
        if (i % 100000 == 99999) {
            Recording::Record gap;
            gap.timeMs = timeMs;
            gap.elapsedUs = qint64(i) * 100000;
            gap.kind = Recording::RecordKind::Gap;
            gap.text = QStringLiteral("device lost (errno 5)");
            Recording::appendRow(out, gap);
        }
        if (out.size() > (1 << 22)) {
            if (file.write(out) != out.size())
                return false;
            out.clear();
        }
    }
    return file.write(out) == out.size() && file.flush();
}

bool statsPhase(const QTemporaryDir &folder, int readings, int runs)
{
    const QString big = folder.filePath(QStringLiteral("stats-big.csv"));
    const QString small = folder.filePath(QStringLiteral("stats-small.csv"));
    if (!writeRecording(big, readings) || !writeRecording(small, 10)) {
        std::fprintf(stderr, "bench_record: cannot write the recordings in %s\n",
                     qPrintable(folder.path()));
        return false;
    }
    const QString log = folder.filePath(QStringLiteral("stats.log"));
    for (const bool interval : {false, true}) {
        const char *label = interval ? "stats_memory interval" : "stats_memory";
        std::vector<double> peaks;
        std::vector<double> basePeaks;
        std::vector<double> seconds;
        for (int run = 0; run < runs; ++run) {
            for (const QString &file : {small, big}) {
                QList<QByteArray> arguments{Recorder, "stats"};
                if (interval)
                    arguments << "--interval"
                              << "100ms";
                arguments << QFile::encodeName(file);
                const qint64 startUs = nowUs();
                const Child child = spawn(arguments, QStringLiteral("/dev/null"), log);
                ChildFigures figures;
                if (child.pid <= 0 || !waitForChild(child, log, figures))
                    return false;
                figures.seconds = double(nowUs() - startUs) / 1e6;
                if (file == small) {
                    basePeaks.push_back(figures.peakMb);
                    continue;
                }
                std::printf("%s run %d: %d readings in %.2f s, peak %.1f MB\n", label, run + 1,
                            readings, figures.seconds, figures.peakMb);
                std::fflush(stdout);
                peaks.push_back(figures.peakMb);
                seconds.push_back(figures.seconds);
            }
        }
        std::printf("%s readings=%d mb min=%.1f median=%.1f base_mb=%.1f "
                    "bytes_per_reading=%.1f seconds min=%.2f median=%.2f\n",
                    label, readings, minimum(peaks), median(peaks), median(basePeaks),
                    (median(peaks) - median(basePeaks)) * 1024 * 1024 / readings, minimum(seconds),
                    median(seconds));
    }
    return true;
}

// `quelmaro-rec stats FILE` as a user runs it, one size at a time: the file is made first
// (not timed) and deleted once measured, so that only one of them takes up the disk.
bool statsCommandPhase(const QTemporaryDir &folder, const QList<int> &sizes, int runs)
{
    const QString log = folder.filePath(QStringLiteral("stats-command.log"));
    for (const int readings : sizes) {
        const QString file = folder.filePath(QStringLiteral("stats-%1.csv").arg(readings));
        const qint64 madeUs = nowUs();
        if (!writeRecording(file, readings)) {
            std::fprintf(stderr, "bench_record: cannot write %s\n", qPrintable(file));
            QFile::remove(file);
            return false;
        }
        const double fileMb = double(QFile(file).size()) / 1e6;
        std::printf("stats-command: %d readings, %.0f MB, made in %.1f s\n", readings, fileMb,
                    double(nowUs() - madeUs) / 1e6);
        std::fflush(stdout);
        std::vector<double> seconds;
        std::vector<double> peaks;
        for (int run = 1; run <= runs; ++run) {
            const Child child = spawn({Recorder, "stats", QFile::encodeName(file)},
                                      QStringLiteral("/dev/null"), log);
            ChildFigures figures;
            if (child.pid <= 0 || !waitForChild(child, log, figures)) {
                QFile::remove(file);
                return false;
            }
            std::printf("stats-command run %d: %d readings in %.2f s (cpu %.2f s), peak %.1f MB\n",
                        run, readings, figures.ownSeconds, figures.cpuS, figures.peakMb);
            std::fflush(stdout);
            seconds.push_back(figures.ownSeconds);
            peaks.push_back(figures.peakMb);
        }
        QFile::remove(file);
        std::printf("stats_command readings=%d file_mb=%.0f seconds min=%.2f median=%.2f "
                    "mb min=%.1f median=%.1f\n",
                    readings, fileMb, minimum(seconds), median(seconds), minimum(peaks),
                    median(peaks));
        std::fflush(stdout);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && !std::strcmp(argv[1], "--measure"))
        return measure(argv + 2);
    if (argc == 5 && !std::strcmp(argv[1], "--floor-loop"))
        return floorLoop(argv[2], argv[3], std::atol(argv[4]));
    QCoreApplication application(argc, argv);
    int records = 500000;
    int runs = 0;
    int feed = 8000000;
    int flood = 2000000;
    double paceS = 20;
    int statsReadings = 1000000;
    QList<int> statsSizes{1000000, 10000000};
    QString phase;
    QString dir = QStringLiteral("/tmp");
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--records") && hasValue)
            records = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && hasValue)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--feed") && hasValue)
            feed = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--flood") && hasValue)
            flood = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--pace-s") && hasValue)
            paceS = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--stats-readings") && hasValue)
            statsReadings = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--stats-sizes") && hasValue) {
            statsSizes.clear();
            for (const QByteArray &size : QByteArray(argv[++i]).split(',')) {
                bool ok = false;
                const int readings = size.toInt(&ok);
                usage = usage || !ok || readings < 1;
                statsSizes << readings;
            }
        } else if (!std::strcmp(argv[i], "--phase") && hasValue)
            phase = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--recorder") && hasValue)
            Recorder = argv[++i];
        else if (!std::strcmp(argv[i], "--dir") && hasValue)
            dir = QString::fromLocal8Bit(argv[++i]);
        else
            usage = true;
    }
    const QStringList phases{QStringLiteral("write"),        QStringLiteral("rec-flood"),
                             QStringLiteral("rec-pace"),     QStringLiteral("rec-memory"),
                             QStringLiteral("stats-memory"), QStringLiteral("stats-command")};
    if (usage || (!phase.isEmpty() && !phases.contains(phase))) {
        std::fprintf(stderr,
                     "Usage: bench_record [--phase write|rec-flood|rec-pace|rec-memory|"
                     "stats-memory|stats-command]\n"
                     "                    [--runs K] [--records N] [--flood N] [--pace-s S] "
                     "[--feed N]\n"
                     "                    [--stats-readings N] [--stats-sizes N,N,...] "
                     "[--recorder PATH] [--dir PATH]\n");
        return 2;
    }
    if (runs != 0 && runs < 3) {
        // A median of fewer is no median, and a min of one run says nothing of the spread.
        std::fprintf(stderr, "bench_record: --runs must be at least 3\n");
        return 2;
    }
    records = std::max(records, 1000);
    feed = std::max(feed, 8000);
    flood = std::max(flood, 1000);
    paceS = std::max(paceS, 1.0);
    statsReadings = std::max(statsReadings, 1000);

    QTemporaryDir folder(dir + QStringLiteral("/bench_record-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "bench_record: no folder in %s\n", qPrintable(dir));
        return 1;
    }
    const auto chosen = [&](const char *name) {
        return phase.isEmpty() || phase == QLatin1StringView(name);
    };
    const int three = runs ? runs : 3;
    if (chosen("write") && !writePhase(folder, records, runs ? runs : 5))
        return 1;
    if (chosen("rec-flood") && !floodPhase(folder.path(), flood, three))
        return 1;
    if (chosen("rec-pace") && !pacePhase(folder.path(), paceS, three))
        return 1;
    if (chosen("rec-memory") && !recorderMemoryPhase(folder, feed, three))
        return 1;
    if (chosen("stats-memory") && !statsPhase(folder, statsReadings, three))
        return 1;
    if (chosen("stats-command") && !statsCommandPhase(folder, statsSizes, three))
        return 1;
    return 0;
}
