// The receive path at full speed: a writer process plays the counter on a pseudo-terminal,
// the real window (offscreen) reads it through the port component, the hand-over and the
// reading display into its log and readout.
//
// Phase 1 writes --mb megabytes as fast as the line takes them (throughput, CPU, memory,
// lost characters); phase 2 writes --lines lines at the pace of a 256000 baud line and
// times each from the write of its last byte until the readout shows it.
//
// Last line: chars_per_s=N p50_ms=X p99_ms=Y cpu_s_per_mb=Z peak_rss_mb=W lost=K

#include "Application.h"
#include "ComMainForm.h"
#include "ComPort.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int LineLength = 17; // "  10.000123 MHz\r\n"
constexpr int Slots = 1000000;

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

double currentRssMb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void formatLine(char *out, long seq)
{
    std::snprintf(out, LineLength + 1, "%11.6f MHz\r\n", 10.0 + double(seq % Slots) * 1e-6);
}

// Shared with the writer process.
struct Shared
{
    std::atomic<int> phase; // 0 wait, 1 flood, 2 paced, 3 done
    std::atomic<long> written; // lines written so far in the current phase
    double writtenAt[Slots]; // phase 2: when the line's last byte was written
};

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

void writer(int master, Shared *shared, long floodLines, long pacedLines)
{
    while (shared->phase.load() != 1)
        usleep(1000);
    // Flood: big writes of many lines.
    constexpr int Batch = 240;
    std::vector<char> buffer(Batch * LineLength + 1);
    long seq = 0;
    while (seq < floodLines) {
        const int n = int(std::min<long>(Batch, floodLines - seq));
        for (int i = 0; i < n; ++i)
            formatLine(buffer.data() + i * LineLength, seq + i);
        if (!writeAll(master, buffer.data(), std::size_t(n) * LineLength))
            _exit(1);
        seq += n;
        shared->written.store(seq);
    }
    while (shared->phase.load() != 2)
        usleep(1000);
    // Paced: one line every 17 * 10 bits / 256000 baud = 0.66 ms.
    const double pace = LineLength * 10.0 / 256000.0;
    const double start = now();
    for (long i = 0; i < pacedLines; ++i) {
        while (now() < start + double(i) * pace) {
        }
        char line[LineLength + 1];
        formatLine(line, i);
        // Stamped before the write: the reader may show the line before write() returns.
        shared->writtenAt[i % Slots] = now();
        if (!writeAll(master, line, LineLength))
            _exit(1);
        shared->written.store(i + 1);
    }
    while (shared->phase.load() != 3)
        usleep(1000);
    _exit(0);
}

class BenchForm : public TForm1
{
public:
    void setLogText(const QString &text) override
    {
        const QString before = logText();
        if (text.size() > before.size())
            received += text.size() - (text.startsWith(before) ? before.size() : 0);
        TForm1::setLogText(text);
    }
    void setReadout(const QString &caption) override
    {
        TForm1::setReadout(caption);
        lastShownAt = now();
        ++linesShown;
        if (timing) {
            const long seq
                = std::lround((caption.trimmed().section(' ', 0, 0).toDouble() - 10.0) * 1e6);
            latencies.push_back((lastShownAt - shared->writtenAt[seq % Slots]) * 1000.0);
        }
    }

    long long received = 0;
    long linesShown = 0;
    double lastShownAt = 0;
    bool timing = false;
    Shared *shared = nullptr;
    std::vector<double> latencies;
};

} // namespace

int main(int argc, char **argv)
{
    double megabytes = 100;
    long pacedLines = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mb") == 0)
            megabytes = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--lines") == 0)
            pacedLines = std::atol(argv[i + 1]);
    }
    const long floodLines = long(megabytes * 1e6 / LineLength);

    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    setenv("QUELMARO_COM2", name, 1);

    auto *shared = static_cast<Shared *>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared{};
    const pid_t child = fork();
    if (child == 0) {
        ::close(slave);
        writer(master, shared, floodLines, pacedLines);
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    app.Initialize();
    app.SetTitle(QStringLiteral("TComPort ver. 2.10 example"));
    app.setErrorBox([](const QString &, const QString &text) {
        std::fprintf(stderr, "error box: %s\n", qPrintable(text));
    });
    BenchForm form;
    form.shared = shared;
    form.show();
    if (!form.ComPort->Connected())
        return 1;

    const double rssStart = currentRssMb();
    double rssMid = 0;
    const double cpu0 = cpuSeconds();
    const double t0 = now();
    shared->phase = 1;
    double t1 = 0, cpu1 = 0;
    // A phase ends when every line has been shown, or when nothing has arrived for 2 s after
    // the writer finished (lost characters then show in the count instead of a hang).
    long long lastReceived = -1;
    double quietSince = now();
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (rssMid == 0 && form.received > (long long)(floodLines * LineLength / 10))
            rssMid = currentRssMb();
        if (form.received != lastReceived) {
            lastReceived = form.received;
            quietSince = now();
        }
        const bool stalled = now() - quietSince > 2.0;
        if (shared->phase == 1
            && (form.linesShown >= floodLines || (stalled && shared->written >= floodLines))) {
            t1 = form.lastShownAt;
            cpu1 = cpuSeconds();
            form.timing = true;
            shared->written = 0;
            shared->phase = 2;
        } else if (shared->phase == 2
                   && (form.linesShown >= floodLines + pacedLines
                       || (stalled && shared->written >= pacedLines))) {
            QCoreApplication::quit();
        }
    });
    watch.start();
    QApplication::exec();
    shared->phase = 3;
    waitpid(child, nullptr, 0);

    const double rssEnd = currentRssMb();
    const long long sent = (long long)(floodLines + pacedLines) * LineLength;
    std::vector<double> lat = form.latencies;
    std::sort(lat.begin(), lat.end());
    const double p50 = lat.empty() ? 0 : lat[lat.size() / 2];
    const double p99 = lat.empty() ? 0 : lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
    const double mb = double(floodLines) * LineLength / 1e6;
    std::printf(
        "flood: %.1f MB in %.2f s; rss at start %.1f MB, after 10%% %.1f MB, at end %.1f MB\n", mb,
        t1 - t0, rssStart, rssMid, rssEnd);
    std::printf("chars_per_s=%.0f p50_ms=%.3f p99_ms=%.3f cpu_s_per_mb=%.3f peak_rss_mb=%.1f "
                "lost=%lld\n",
                double(floodLines) * LineLength / (t1 - t0), p50, p99, (cpu1 - cpu0) / mb,
                peakRssMb(), sent - form.received);
    return 0;
}
