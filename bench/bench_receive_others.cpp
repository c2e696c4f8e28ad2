/*
 * Measures what other readers of the pseudo-terminal cost: a bare thread, picocom and CuteCom.
 * Each measurement takes the next round number, stores the feed it wants and stores the round
 * last, as that sets the writer process going. They differ in how they see the end: the thread
 * looks for the round's sentinel, picocom exits by itself once the line is idle, and for CuteCom
 * the writer's done mark is polled while the event loop runs.
 */
#include "bench_receive_others.h"

#include "ProcessUsage.h"

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ReceiveBench {

namespace {

// The child's side of a fork: nothing of ours stays open in the program it becomes (the
// display connection, the pty's master).
void closeInherited()
{
    ::close_range(3, ~0U, 0);
}

// On-CPU time of all the threads a process has now, in seconds.
double onCpuS(pid_t pid)
{
    return double(Bench::onCpuNs(pid)) * 1e-9;
}

// Whether the process has `path` open.
bool hasOpen(pid_t pid, const std::string &path)
{
    namespace fs = std::filesystem;
    // With an error code, a directory that cannot be opened, as when the process has gone, gives
    // no entries and so false, instead of an exception.
    std::error_code error;
    for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        // A descriptor closed since it was listed reads as an empty path, which matches nothing.
        if (fs::read_symlink(fd.path(), unreadable) == path)
            return true;
    }
    return false;
}

// xdotool's output, empty when it failed or took longer than `timeoutMs`.
QString xdotool(const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // Also false when xdotool could not be started, so a missing tool looks like a timeout: an
    // empty result.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

void endChild(pid_t child)
{
    ::kill(child, SIGTERM);
    if (!Bench::waitForExit(child, 5000)) {
        ::kill(child, SIGKILL);
        Bench::waitForExit(child, -1);
    }
}

} // namespace

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double Others::rawFloor(long long bytes)
{
    const int round = m_shared->round.load() + 1;
    // Worked out before the round starts, so the thread knows what to look for from its first
    // read.
    const std::string end = sentinel(round);
    const int fd = ::open(m_slavePath, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const Bench::Usage u0 = Bench::selfUsage();
    std::thread reader([&] {
        std::vector<char> buffer(65536);
        std::string tail;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            tail.append(buffer.data(), std::size_t(n));
            // A sentinel can be split between two reads, "END" in one and " 7" in the next, so the
            // end of the earlier data is kept. It is the last thing sent in a round and far
            // shorter than 64 characters, so trimming cannot cut it.
            if (tail.size() > 64)
                tail.erase(0, tail.size() - 64);
            if (tail.find(end) != std::string::npos)
                break;
        }
    });
    // A plain field, published to the writer by the atomic store of the round below; set after
    // that store, it could be read too late.
    m_shared->bytes = bytes;
    m_shared->feed = int(Feed::Lines);
    m_shared->round = round;
    reader.join();
    ::close(fd);
    // Taken after the join, so all of the thread's work is counted. 0.05 s for 20000000 bytes
    // gives 0.05 / 20 = 0.0025 s per MB.
    return (Bench::selfUsage() - u0).cpuS() / (double(bytes) / 1e6);
}

bool Others::picocom(long long bytes, double *cpuPerMb, double *switchesPerMb)
{
    int screen = -1, terminal = -1;
    if (openpty(&screen, &terminal, nullptr, nullptr, nullptr) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        dup2(terminal, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        closeInherited();
        // Nobody types at this picocom: --exit-after makes it leave once the line has been idle
        // for 1500 ms. The pause before the feed starts must stay well below that, or it would
        // exit before the first line.
        execlp("picocom", "picocom", "--quiet", "--noreset", "--exit-after", "1500", "-b", "9600",
               m_slavePath, static_cast<char *>(nullptr));
        // _exit, not exit: the child must not run the benchmark's exit handlers or flush its copy
        // of buffered output.
        _exit(127);
    }
    // Ours closed, the screen reads EIO once picocom has gone.
    ::close(terminal);
    // Keeps the terminal from filling up, which would block picocom in its writes. The reading is
    // done by this process, so it does not count as picocom's.
    std::thread drain([screen] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(screen, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        }
    });
    if (child < 0) {
        ::close(screen);
        drain.join();
        return false;
    }
    usleep(300000); // picocom opens and sets up the line
    const int round = m_shared->round.load() + 1;
    m_shared->bytes = bytes;
    m_shared->feed = int(Feed::Lines);
    m_shared->round = round;
    // The drain must go on until picocom has exited, so it is joined after this wait, not before.
    const std::optional<Bench::Ended> ended = Bench::waitForExit(child, -1);
    drain.join();
    ::close(screen);
    if (!ended)
        return false;
    *cpuPerMb = ended->usage.cpuS() / (double(bytes) / 1e6);
    *switchesPerMb = double(ended->usage.switches()) / (double(bytes) / 1e6);
    // Both figures are already set here, even after a failed exec (status 127), so they mean
    // something only when this returns true.
    return WIFEXITED(ended->status) && WEXITSTATUS(ended->status) == 0;
}

std::optional<double> Others::cutecom(double paceS, double seconds, std::string *why)
{
    // Removed with its contents on return, by which time endChild has ended the CuteCom that uses
    // it.
    QTemporaryDir config;
    const QString folder = config.path() + QStringLiteral("/CuteCom");
    if (!config.isValid() || !QDir().mkpath(folder)) {
        *why = "no folder for its settings";
        return std::nullopt;
    }
    // One session on our pty, opened for reading and writing when "Open" is clicked.
    if (FILE *f = std::fopen(qPrintable(folder + QStringLiteral("/CuteCom5.conf")), "w")) {
        std::fprintf(f,
                     "[sessions]\n1\\BaudRate=9600\n1\\DataBits=8\n1\\Device=%s\n"
                     "1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n"
                     "1\\autoReconnect=false\n1\\name=Default\n1\\showCtrlCharacters=false\n"
                     "1\\showTimestamp=false\nsize=1\n",
                     m_slavePath);
        std::fclose(f);
    } else {
        *why = "its settings could not be written";
        return std::nullopt;
    }

    // Made before the fork: the child of a program with threads may not allocate.
    std::vector<std::string> variables;
    // An inherited XDG_CONFIG_HOME is left out, as a lookup could find it before ours and CuteCom
    // would read the user's own settings.
    for (char **v = environ; *v; ++v)
        if (std::strncmp(*v, "XDG_CONFIG_HOME=", 16) != 0)
            variables.emplace_back(*v);
    variables.push_back("XDG_CONFIG_HOME=" + config.path().toStdString());
    std::vector<char *> envp;
    // These pointers lead into the strings of `variables`, which must not grow or change from here
    // until the exec.
    for (std::string &v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    char program[] = "cutecom";
    char *argv[] = {program, nullptr};

    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        closeInherited();
        execvpe(program, argv, envp.data());
        _exit(127);
    }
    if (child < 0) {
        *why = "it could not be started";
        return std::nullopt;
    }
    // On failure `why` is set in there and the result is empty; the child is ended either way.
    const std::optional<double> cpuMs = cutecomPaced(child, paceS, seconds, why);
    endChild(child);
    // Killed, it leaves the tty exclusive; the flag lasts as long as we keep the slave.
    ioctl(m_slave, TIOCNXCL);
    return cpuMs;
}

std::optional<double> Others::cutecomPaced(pid_t child, double paceS, double seconds,
                                           std::string *why)
{
    // --sync makes xdotool wait for the window to appear, hence the long limit. If it lists
    // several windows, the first is used.
    const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                    QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                    QString::number(child)},
                                   20000)
                               .section(QLatin1Char('\n'), 0, 0)
                               .trimmed();
    if (window.isEmpty()) {
        *why = "cutecom showed no window";
        return std::nullopt;
    }
    // "Open" sits at about (50, 43) of its 678x684 window with the default font.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("50"),
             QStringLiteral("43"), QStringLiteral("click"), QStringLiteral("1")},
            5000);
    // The click returns before the port is open, so the child's descriptors are polled for up to 2
    // s.
    const double until = now() + 2.0;
    while (!hasOpen(child, m_slavePath) && now() < until)
        usleep(20000);
    if (!hasOpen(child, m_slavePath)) {
        *why = "cutecom did not open the port";
        return std::nullopt;
    }
    runFor(300); // what it does on opening is not per line

    // The divisor of the result: 10 s at 0.05 s a line is 200. `seconds` must be at least half of
    // paceS, or this rounds to 0.
    const long lines = std::lround(seconds / paceS);
    const int round = m_shared->round.load() + 1;
    // Read after the pause and before the round starts, so that starting up and opening the port
    // stay out of the figure.
    const double before = onCpuS(child);
    m_shared->feed = int(Feed::Pace);
    m_shared->round = round;
    // An event loop rather than a sleep, so that this process goes on handling its own events
    // during the feed. It has no time limit: it ends when the timer finds the round marked done.
    QEventLoop loop;
    QTimer done;
    done.setInterval(50);
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (m_shared->done.load() == round)
            loop.quit();
    });
    done.start();
    loop.exec();
    runFor(100); // the last lines shown
    // 0.4 s more on-CPU time over 200 lines is 2 ms a line.
    return (onCpuS(child) - before) * 1000.0 / double(lines);
}

} // namespace ReceiveBench
