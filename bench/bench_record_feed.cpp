// The real recorder on a pseudo-terminal fed the counter's lines: flooded, the rows a second
// that reach its file and its CPU per reading; paced as the counter sends them, its CPU and
// context switches per reading beside tio logging the same feed with timestamps.
//
// Everything the benchmark does per line (formatting, pacing) is done before the clock starts
// or in a thread that sleeps between lines; it waits for the programs to end on a pidfd, so it
// does not poll while they run. Costs are CPU time from wait4, not wall time: the machine may
// be shared, and a busy neighbour stretches wall time but not the program's own CPU.

#include "bench_record.h"

#include "Figures.h"
#include "ProcessUsage.h"
#include "RecordFile.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace RecordBench {

namespace {

constexpr int LineLength = 20; // "  10.000000123 MHz\r\n", the counter's own line
constexpr int Cycle = 1000; // readings before the values come round again
constexpr long PaceNs = 50'000'000; // 20 readings a second, as the counter sends them

QByteArray counterLines(int count)
{
    QByteArray bytes(qsizetype(count) * LineLength, Qt::Uninitialized);
    char line[LineLength + 1];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "%14.9f MHz\r\n", 10.0 + (i % Cycle) * 1e-9);
        std::memcpy(bytes.data() + qsizetype(i) * LineLength, line, LineLength);
    }
    return bytes;
}

// The wall clock, which a file's modification time is on.
qint64 wallNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n > 0) {
            data += n;
            size -= n;
        } else if (n < 0 && errno != EINTR) {
            return false; // the reader has gone and the line with it
        }
    }
    return true;
}

// One line every 50 ms on the steady clock, whatever the writes cost.
void pace(int master, const QByteArray &lines)
{
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (qsizetype at = 0; at < lines.size(); at += LineLength) {
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        if (!writeAll(master, lines.constData() + at, LineLength))
            return;
        next.tv_nsec += PaceNs;
        if (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
    }
}

// Starts arguments[0] (the recorder, or this benchmark as the floor loop).
pid_t spawnRecorder(QList<QByteArray> arguments, const QString &log)
{
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, QFile::encodeName(log).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_record: cannot start %s: %s\n", argv[0],
                     std::strerror(spawned));
        return -1;
    }
    return child;
}

// Ends a program that did not end by itself in time.
std::optional<Bench::Ended> endNow(pid_t child)
{
    ::kill(child, SIGKILL);
    return Bench::waitForExit(child, -1);
}

bool endedWell(const std::optional<Bench::Ended> &ended, const char *program, const QString &log)
{
    if (ended && WIFEXITED(ended->status) && WEXITSTATUS(ended->status) == 0)
        return true;
    std::fprintf(stderr, "bench_record: %s failed (status %d); see %s\n", program,
                 ended ? ended->status : -1, qPrintable(log));
    return false;
}

// Reads the recording back: every reading there, in the order the line had them.
bool readBack(const QString &path, int expected)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_record: cannot read %s\n", qPrintable(path));
        return false;
    }
    Recording::RecordReader reader;
    qint64 readings = 0;
    qint64 outOfPlace = -1;
    const auto take = [&] {
        for (const Recording::Record &record : reader.takeRecords()) {
            if (record.kind != Recording::RecordKind::Reading)
                continue;
            const double hertz = 10e6 + double(readings % Cycle) * 1e-3;
            if (outOfPlace < 0 && std::abs(record.value - hertz) > 1e-4)
                outOfPlace = readings;
            ++readings;
        }
    };
    while (!file.atEnd() && reader.feed(file.read(1 << 20)))
        take();
    reader.finish();
    take();
    if (reader.hasError()) {
        std::fprintf(stderr, "bench_record: %s: %s\n", qPrintable(path),
                     qPrintable(reader.errorString()));
        return false;
    }
    if (readings != expected || outOfPlace >= 0) {
        std::fprintf(stderr,
                     "bench_record: %s holds %lld of %d readings (first out of place: %lld)\n",
                     qPrintable(path), qlonglong(readings), expected, qlonglong(outOfPlace));
        return false;
    }
    return true;
}

struct Fed
{
    Bench::Usage usage; // the recorder's, its whole run
    double rowsPerS = 0; // flooded: from the first byte written to the file's last change
};

// What is fed: the recorder, or the floor loop (floorLoop below).
enum class Program { Recorder, Floor };

const char *programName(Program program)
{
    return program == Program::Recorder ? "quelmaro-rec" : "the floor loop";
}

// The program's command line: it ends after `readings` readings, or when told (0).
QList<QByteArray> commandLine(Program program, const QByteArray &port, const QString &file,
                              int readings)
{
    if (program == Program::Floor)
        return {"/proc/self/exe", "--floor-loop", port, QFile::encodeName(file),
                QByteArray::number(readings)};
    QList<QByteArray> arguments{Recorder, "--port", port};
    if (readings > 0)
        arguments << "--count" << QByteArray::number(readings);
    return arguments << QFile::encodeName(file);
}

// The floor loop's file: its header, then the bytes of `readings` lines as they came.
bool floorFileHolds(const QString &path, int readings)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_record: cannot read %s\n", qPrintable(path));
        return false;
    }
    const QByteArray bytes = file.readAll();
    const QByteArray header = Recording::headerRow();
    if (!bytes.startsWith(header) || bytes.count('\n') != readings + header.count('\n')) {
        std::fprintf(stderr, "bench_record: %s holds %lld lines, not %d readings\n",
                     qPrintable(path), qlonglong(bytes.count('\n')), readings);
        return false;
    }
    return true;
}

// The program told to end after `readings` readings, fed `lines` flooded or paced.
bool feedRecorder(const QString &file, const QByteArray &lines, bool paced, Fed &fed,
                  Program program = Program::Recorder)
{
    const int readings = int(lines.size() / LineLength);
    const QString log = file + QStringLiteral(".log");
    Line line;
    if (!line.open())
        return false;
    const pid_t child = spawnRecorder(commandLine(program, line.name, file, readings), log);
    if (child <= 0) {
        line.close();
        return false;
    }
    if (!waitForHeader(file, child)) {
        std::fprintf(stderr, "bench_record: %s did not start; see %s\n", programName(program),
                     qPrintable(log));
        endNow(child);
        line.close();
        return false;
    }
    // The recorder has the line open: once it ends, the writes fail instead of blocking.
    ::close(line.slave);
    line.slave = -1;
    qint64 firstNs = 0;
    std::thread writer([&] {
        firstNs = wallNs();
        if (paced)
            pace(line.master, lines);
        else
            writeAll(line.master, lines.constData(), lines.size());
    });
    // Generous: a recorder that lost a line never reaches its count.
    const int timeoutMs
        = paced ? int(readings * (PaceNs / 1'000'000) + 30000) : 60000 + readings / 10;
    std::optional<Bench::Ended> ended = Bench::waitForExit(child, timeoutMs);
    if (!ended) {
        std::fprintf(stderr, "bench_record: %s did not end after %d readings\n",
                     programName(program), readings);
        endNow(child);
    }
    writer.join();
    line.close();
    if (!endedWell(ended, programName(program), log))
        return false;
    struct stat info
    { };
    if (::stat(QFile::encodeName(file).constData(), &info) != 0
        || !(program == Program::Recorder ? readBack(file, readings)
                                          : floorFileHolds(file, readings)))
        return false;
    const qint64 lastNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    fed.usage = ended->usage;
    fed.rowsPerS = double(readings) * 1e9 / double(std::max<qint64>(1, lastNs - firstNs));
    QFile::remove(file);
    QFile::remove(log);
    return true;
}

// What starting the program and ending it at once costs, to leave out of a paced run.
bool recorderStartStop(const QString &file, Bench::Usage &usage,
                       Program program = Program::Recorder)
{
    const QString log = file + QStringLiteral(".log");
    Line line;
    if (!line.open())
        return false;
    const pid_t child = spawnRecorder(commandLine(program, line.name, file, 0), log);
    if (child <= 0) {
        line.close();
        return false;
    }
    std::optional<Bench::Ended> ended;
    if (waitForHeader(file, child)) {
        ::kill(child, SIGTERM);
        ended = Bench::waitForExit(child, 10000);
    }
    if (!ended)
        endNow(child);
    line.close();
    if (!endedWell(ended, programName(program), log))
        return false;
    usage = ended->usage;
    QFile::remove(file);
    QFile::remove(log);
    return true;
}

// The terminal tio runs in: a pseudo-terminal whose master a thread reads as a terminal
// window would, counting the readings shown.
class Terminal
{
public:
    ~Terminal() { close(); }

    bool open()
    {
        const winsize size{24, 80, 0, 0};
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, &size) != 0) {
            std::perror("bench_record: openpty");
            return false;
        }
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        return true;
    }

    int slave() const { return m_slave; }

    // Once the program runs on the slave: the benchmark's own copy goes, so that the master
    // reads the end when the program has gone.
    void startReading()
    {
        ::close(m_slave);
        m_slave = -1;
        m_reader = std::thread([this] { read(); });
    }

    bool waitForConnected(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
            return m_connected || m_closed;
        }) && m_connected;
    }

    bool waitForReadings(qint64 count, int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return m_readings >= count || m_closed;
        }) && m_readings >= count;
    }

    void type(const char *keys) { writeAll(m_master, keys, qsizetype(std::strlen(keys))); }

    void close()
    {
        if (m_reader.joinable())
            m_reader.join();
        for (int *fd : {&m_master, &m_slave}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

private:
    void read()
    {
        static const std::string Connected = "Connected";
        static const std::string Unit = "MHz";
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // EIO: nothing has the slave open any more
            // The tail of the last read stays in front, for a word cut in two.
            const std::size_t old = text.size();
            text.append(buffer, std::size_t(n));
            qint64 units = 0;
            for (std::size_t at = text.find(Unit); at != std::string::npos;
                 at = text.find(Unit, at + 1))
                units += at + Unit.size() > old;
            const bool connected = text.find(Connected) != std::string::npos;
            text.erase(0, text.size() > Connected.size() ? text.size() - Connected.size() : 0);
            std::lock_guard lock(m_mutex);
            m_readings += units;
            m_connected = m_connected || connected;
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    int m_master = -1;
    int m_slave = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_connected = false;
    bool m_closed = false;
    qint64 m_readings = 0;
};

// tio on `device` with its log and timestamps, in `terminal`, its settings read from `home`
// only (not the user's).
pid_t startTio(Terminal &terminal, const QByteArray &device, const QString &log,
               const QString &home)
{
    QList<QByteArray> arguments{"tio",         "--baudrate", "9600",       "--databits",
                                "8",           "--parity",   "even",       "--stopbits",
                                "1",           "--log",      "--log-file", QFile::encodeName(log),
                                "--timestamp", device};
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> variables;
    for (char **variable = environ; *variable; ++variable) {
        if (std::strncmp(*variable, "HOME=", 5) && std::strncmp(*variable, "XDG_CONFIG_HOME=", 16))
            variables.emplace_back(*variable);
    }
    variables.push_back("HOME=" + QFile::encodeName(home));
    variables.push_back("XDG_CONFIG_HOME=" + QFile::encodeName(home));
    std::vector<char *> envp;
    for (QByteArray &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // A session of its own with the terminal as its controlling one, as a shell gives it.
        ::setsid();
        ::ioctl(terminal.slave(), TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(terminal.slave(), fd);
        ::execvpe("tio", argv.data(), envp.data());
        ::_exit(127);
    }
    if (child < 0)
        std::perror("bench_record: fork");
    return child;
}

// tio quits on ctrl-t q as a user ends it.
std::optional<Bench::Ended> quitTio(Terminal &terminal, pid_t child)
{
    terminal.type("\x14q");
    std::optional<Bench::Ended> ended = Bench::waitForExit(child, 10000);
    if (!ended) {
        std::fprintf(stderr, "bench_record: tio did not quit on ctrl-t q\n");
        endNow(child);
    }
    return ended;
}

// tio fed `lines` paced, or (none) started and quit at once; the log must hold every reading.
bool feedTio(const QString &folder, const QString &log, const QByteArray &lines,
             Bench::Usage &usage, qint64 &logBytes)
{
    const qint64 readings = lines.size() / LineLength;
    QFile::remove(log); // tio adds to a log that is there
    Line line;
    Terminal terminal;
    if (!line.open() || !terminal.open())
        return false;
    const pid_t child = startTio(terminal, line.name, log, folder);
    if (child <= 0)
        return false;
    terminal.startReading();
    if (!terminal.waitForConnected(10000)) {
        std::fprintf(stderr, "bench_record: tio did not connect to %s\n", line.name.constData());
        endNow(child);
        return false;
    }
    ::close(line.slave);
    line.slave = -1;
    std::thread writer([&] { pace(line.master, lines); });
    const bool shown
        = terminal.waitForReadings(readings, int(readings * (PaceNs / 1'000'000) + 30000));
    writer.join();
    const std::optional<Bench::Ended> ended = quitTio(terminal, child);
    terminal.close();
    line.close();
    if (!shown) {
        std::fprintf(stderr, "bench_record: tio did not show all %lld readings\n",
                     qlonglong(readings));
        return false;
    }
    if (!endedWell(ended, "tio", log))
        return false;
    usage = ended->usage;
    logBytes = 0;
    if (readings == 0)
        return true;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_record: tio wrote no log %s\n", qPrintable(log));
        return false;
    }
    const QByteArray logged = file.readAll();
    logBytes = logged.size();
    if (logged.count("MHz") != readings || logBytes < readings * LineLength) {
        std::fprintf(stderr, "bench_record: tio's log holds %lld of %lld readings (%lld bytes)\n",
                     qlonglong(logged.count("MHz")), qlonglong(readings), qlonglong(logBytes));
        return false;
    }
    QFile::remove(log);
    return true;
}

struct PerReading
{
    std::vector<double> cpu, user, system, switches, startStop;

    // The paced run less starting and stopping, per reading; milliseconds. The kernel keeps
    // the sum exact but splits it into user and system by what its timer tick caught, a few
    // dozen ticks over a run: the split is the paced run's own, put on the difference, as a
    // difference of two such guesses could come out below zero.
    void add(const Bench::Usage &run, const Bench::Usage &startStop, qint64 readings)
    {
        const double steady = (run.cpuS() - startStop.cpuS()) * 1e3 / double(readings);
        const double userShare = run.cpuS() > 0 ? run.userS / run.cpuS() : 0;
        cpu.push_back(steady);
        user.push_back(steady * userShare);
        system.push_back(steady * (1 - userShare));
        switches.push_back(double(run.switches() - startStop.switches()) / double(readings));
        this->startStop.push_back(startStop.cpuS() * 1e3);
    }

    void printRun(const char *who, int run) const
    {
        std::printf("rec-pace run %d: %-12s cpu %.4f ms/reading (user %.4f, system %.4f), "
                    "%.2f switches/reading; %.1f ms to start and stop\n",
                    run, who, cpu.back(), user.back(), system.back(), switches.back(),
                    startStop.back());
        std::fflush(stdout);
    }

    void printSummary(const char *who, qint64 readings) const
    {
        std::printf("rec_pace %s readings=%lld cpu_ms_per_reading min=%.4f median=%.4f "
                    "user_ms min=%.4f median=%.4f system_ms min=%.4f median=%.4f "
                    "switches_per_reading min=%.2f median=%.2f start_stop_ms median=%.1f\n",
                    who, qlonglong(readings), Bench::minimum(cpu), Bench::median(cpu),
                    Bench::minimum(user), Bench::median(user), Bench::minimum(system),
                    Bench::median(system), Bench::minimum(switches), Bench::median(switches),
                    Bench::median(startStop));
    }
};

} // namespace

bool floodPhase(const QString &folder, int readings, int runs)
{
    const QByteArray lines = counterLines(readings);
    std::vector<double> rates, cpuUs, userUs, systemUs, switches;
    for (int run = 1; run <= runs; ++run) {
        Fed fed;
        if (!feedRecorder(folder + QStringLiteral("/flood-%1.csv").arg(run), lines, false, fed))
            return false;
        rates.push_back(fed.rowsPerS);
        cpuUs.push_back(fed.usage.cpuS() * 1e6 / readings);
        userUs.push_back(fed.usage.userS * 1e6 / readings);
        systemUs.push_back(fed.usage.systemS * 1e6 / readings);
        switches.push_back(double(fed.usage.switches()) / readings);
        std::printf("rec-flood run %d: %d readings, %.0f rows/s in the file, cpu %.3f us/reading "
                    "(user %.3f, system %.3f), %.3f switches/reading\n",
                    run, readings, rates.back(), cpuUs.back(), userUs.back(), systemUs.back(),
                    switches.back());
        std::fflush(stdout);
    }
    std::printf("rec_flood readings=%d rows_per_s min=%.0f median=%.0f cpu_us_per_reading "
                "min=%.3f median=%.3f user_us median=%.3f system_us median=%.3f "
                "switches_per_reading median=%.3f\n",
                readings, Bench::minimum(rates), Bench::median(rates), Bench::minimum(cpuUs),
                Bench::median(cpuUs), Bench::median(userUs), Bench::median(systemUs),
                Bench::median(switches));
    return true;
}

namespace {

volatile sig_atomic_t floorStop = 0;

void stopFloor(int)
{
    floorStop = 1;
}

} // namespace

int floorLoop(const char *port, const char *path, long readings)
{
    struct sigaction stop
    { };
    stop.sa_handler = stopFloor;
    ::sigaction(SIGTERM, &stop, nullptr); // no SA_RESTART: a waiting poll returns
    const int line = ::open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int out = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    const QByteArray header = Recording::headerRow();
    if (line < 0 || out < 0 || !writeAll(out, header.constData(), header.size())
        || ::fdatasync(out) != 0) {
        std::perror("bench_record --floor-loop");
        return 1;
    }
    constexpr qint64 SyncIntervalUs = 1'000'000;
    qint64 lastSyncUs = nowUs();
    bool unsynced = false;
    long lines = 0;
    char buffer[4096];
    while (!floorStop && (readings <= 0 || lines < readings)) {
        const qint64 dueUs = lastSyncUs + SyncIntervalUs;
        int timeoutMs = -1;
        if (unsynced)
            timeoutMs = int(std::max<qint64>(0, (dueUs - nowUs() + 999) / 1000));
        pollfd ready{line, POLLIN, 0};
        const int n = ::poll(&ready, 1, timeoutMs);
        if (n < 0 && errno != EINTR)
            return 1;
        if (n > 0) {
            const ssize_t got = ::read(line, buffer, sizeof buffer);
            if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR)))
                return 1; // the line has gone
            if (got > 0) {
                lines += long(std::count(buffer, buffer + got, '\n'));
                struct stat info
                { };
                if (::fstat(out, &info) != 0 || !writeAll(out, buffer, got))
                    return 1;
                unsynced = true;
            }
        }
        if (unsynced && nowUs() >= dueUs) {
            if (::fdatasync(out) != 0)
                return 1;
            lastSyncUs = nowUs();
            unsynced = false;
        }
    }
    return unsynced && ::fdatasync(out) != 0 ? 1 : 0;
}

bool pacePhase(const QString &folder, double seconds, int runs)
{
    const int readings = std::max(1, int(std::lround(seconds * 1e9 / double(PaceNs))));
    const QByteArray lines = counterLines(readings);
    const bool withTio = Bench::onPath("tio");
    if (!withTio)
        std::printf("rec-pace: tio is not installed: the recorder alone, nothing beside it\n");
    PerReading recorder;
    PerReading floor;
    PerReading tio;
    for (int run = 1; run <= runs; ++run) {
        for (const Program program : {Program::Recorder, Program::Floor}) {
            Bench::Usage startStop;
            Fed fed;
            const QString name = program == Program::Recorder ? QStringLiteral("pace-%1.csv")
                                                              : QStringLiteral("floor-%1.csv");
            if (!recorderStartStop(folder + QStringLiteral("/start-") + name.arg(run), startStop,
                                   program)
                || !feedRecorder(folder + QLatin1Char('/') + name.arg(run), lines, true, fed,
                                 program))
                return false;
            PerReading &figures = program == Program::Recorder ? recorder : floor;
            figures.add(fed.usage, startStop, readings);
            figures.printRun(program == Program::Recorder ? "quelmaro-rec" : "floor", run);
        }
        if (!withTio)
            continue;
        Bench::Usage startStop;
        Bench::Usage paced;
        qint64 logBytes = 0;
        qint64 none = 0;
        const QString log = folder + QStringLiteral("/tio-%1.log").arg(run);
        if (!feedTio(folder, log, {}, startStop, none)
            || !feedTio(folder, log, lines, paced, logBytes))
            return false;
        tio.add(paced, startStop, readings);
        tio.printRun("tio", run);
        std::printf("rec-pace run %d: tio's log %lld bytes\n", run, qlonglong(logBytes));
    }
    recorder.printSummary("quelmaro-rec", readings);
    floor.printSummary("floor", readings);
    const double floorMs = Bench::median(floor.cpu);
    if (!withTio) {
        std::printf("target rec pace <= 0.8 x tio CPU per reading: %.4f ms, tio not installed: "
                    "not compared\n",
                    Bench::median(recorder.cpu));
        return true;
    }
    tio.printSummary("tio", readings);
    const double ours = Bench::median(recorder.cpu);
    const double theirs = Bench::median(tio.cpu);
    if (floorMs > 0)
        std::printf("rec pace against the floor loop: quelmaro-rec %.2f x, tio %.2f x\n",
                    ours / floorMs, theirs / floorMs);
    std::printf("target rec pace <= 0.8 x tio CPU per reading: %.4f ms against %.4f ms  %s\n", ours,
                theirs, ours <= 0.8 * theirs ? "met" : "NOT met");
    return true;
}

} // namespace RecordBench
