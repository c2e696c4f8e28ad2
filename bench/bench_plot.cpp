// The plot window's two costs that the operator notices:
//
//   open     a recording of --readings readings (default 1,000,000) opened in the window, timed
//            until the trend showing all of them has been painted;
//            Then the trend is panned and zoomed step by step, each step drawn and painted.
//   follow   a recording that a writer process extends by --rate rows a second (default 100)
//            for --seconds seconds (default 60), followed by the window with its trend shown:
//            the CPU time (user and system) of the window's process over that time, in
//            percent of one core; CPU time, not wall time, as the machine may be shared.
//
//     build/bench/bench_plot                        # 1,000,000 readings, 60 s of following
//     build/bench/bench_plot --seconds 20 --repeats 5
//     build/bench/bench_plot --offscreen            # no display server, even with one there
//
// Each is repeated --repeats times (at least 3; fewer are refused) and printed with min and
// median. The window is shown on the desktop when DISPLAY is set, else on an Xvfb of the
// run's own when Xvfb is installed, else (or with --offscreen) offscreen; the first line says
// which. The files are made beforehand and not timed. Last line:
//   open_s_min=X open_s_median=X follow_cpu_pct_min=Y follow_cpu_pct_median=Y

#include "Figures.h"
#include "OwnDisplay.h"
#include "PlotWindow.h"
#include "ProcessUsage.h"
#include "RecordFile.h"
#include "TrendView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace Plot;

namespace {

constexpr qint64 StartMs = 1797926400000;

// Rows of a 10 MHz oscillator read to the millihertz, every 100 ms from `first` on.
QByteArray rows(qint64 first, qint64 count)
{
    QByteArray out;
    out.reserve(count * 72);
    quint64 noise = 88172645463325252ull;
    Recording::Record record;
    record.kind = Recording::RecordKind::Reading;
    record.unit = QStringLiteral("Hz");
    for (qint64 i = first; i < first + count; ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 7;
        noise ^= noise << 17;
        const int millihertz
            = 5000 + int(std::lround(1000 * std::sin(double(i) / 5000.0))) + int(noise % 7);
        record.elapsedUs = i * 100000;
        record.timeMs = StartMs + i * 100;
        record.value = 10000000 + millihertz / 1000.0;
        record.text = QStringLiteral("10.%1 MHz").arg(millihertz, 9, 10, QChar(u'0'));
        Recording::appendRow(out, record);
    }
    return out;
}

// Runs the event loop until `done`, at most `seconds`; looked at after every event (the
// follower's timer brings one at least every 250 ms).
template <class F> bool spinUntil(F done, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Notes the paints of the trend's viewport.
class PaintWatch : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

double openOnce(const QString &path, qint64 readings)
{
    PlotWindow window;
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    PaintWatch watch;
    TrendView *trend = window.trendView();
    trend->viewport()->installEventFilter(&watch);
    // Painted after a drawing of all readings.
    bool complete = false;
    int paintsBefore = 0;
    QObject::connect(trend, &TrendView::drawn, &window, [&] {
        if (!complete && window.follower().model().readingCount() == readings) {
            complete = true;
            paintsBefore = watch.paints;
        }
    });
    QElapsedTimer timer;
    timer.start();
    window.openFile(path);
    if (!spinUntil([&] { return complete && watch.paints > paintsBefore; }, 60)) {
        std::fprintf(stderr, "open: not painted within 60 s (%lld readings read)\n",
                     qlonglong(window.follower().model().readingCount()));
        return -1;
    }
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;

    // Zoomed to a tenth and panned across in 40 steps, each drawn and painted at once.
    trend->zoomTime(0.1, trend->timeFrom());
    QElapsedTimer pan;
    pan.start();
    constexpr int Steps = 40;
    for (int i = 0; i < Steps; ++i) {
        trend->pan(0.2, 0);
        trend->viewport()->repaint();
    }
    const double full = double(pan.nsecsElapsed()) * 1e-6 / Steps;
    trend->showFullView();
    pan.restart();
    for (int i = 0; i < Steps; ++i) {
        trend->zoomTime(i % 2 ? 1.25 : 0.8, (trend->timeFrom() + trend->timeTo()) / 2);
        trend->viewport()->repaint();
    }
    std::printf("  pan step over 100000 readings %.1f ms, zoom step over all %.1f ms "
                "(%lld points drawn)\n",
                full, double(pan.nsecsElapsed()) * 1e-6 / Steps, qlonglong(trend->drawnPoints()));
    return seconds;
}

double followOnce(const QString &path, int rate, int seconds)
{
    const qint64 total = qint64(rate) * seconds;
    // Formatted before the fork: the writer only writes and sleeps.
    const QByteArray header = Recording::headerRow();
    const QByteArray body = rows(0, total);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(header) < 0)
            return -1;
    }
    PlotWindow window;
    window.resize(1200, 800);
    window.show();
    window.openFile(path);
    spinUntil([&] { return window.follower().state() == FileFollower::State::Following; }, 5);
    // The window's first paint and layout are not part of following.
    QElapsedTimer settle;
    settle.start();
    spinUntil([&] { return settle.elapsed() > 1000; }, 2);

    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        qsizetype at = 0;
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (qint64 i = 0; i < total; ++i) {
            const char *end = static_cast<const char *>(
                std::memchr(body.constData() + at, '\n', size_t(body.size() - at)));
            const qsizetype length = end - (body.constData() + at) + 1;
            if (::write(fd, body.constData() + at, size_t(length)) != length)
                _exit(1);
            at += length;
            next.tv_nsec += 1000000000L / rate;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        _exit(0);
    }
    ::close(fd);
    if (child < 0)
        return -1;
    const Bench::Usage start = Bench::selfUsage();
    QElapsedTimer wall;
    wall.start();
    int status = 0;
    spinUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, seconds + 30);
    spinUntil([&] { return window.follower().model().readingCount() == total; }, 5);
    const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
    const Bench::Usage used = Bench::selfUsage() - start;
    if (window.follower().model().readingCount() != total) {
        std::fprintf(stderr, "follow: %lld of %lld rows seen\n",
                     qlonglong(window.follower().model().readingCount()), qlonglong(total));
        return -1;
    }
    std::printf("  follow: %lld rows in %.1f s, %d window updates, cpu %.3f s (system %.3f s)\n",
                qlonglong(total), elapsed, window.updateCount(), used.cpuS(), used.systemS);
    return 100 * used.cpuS() / elapsed;
}

// Read before the application object, so that a wrong one starts no display server.
int intOption(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], name))
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    bool offscreen = false;
    for (int i = 1; i < argc; ++i)
        offscreen = offscreen || !std::strcmp(argv[i], "--offscreen");
    const qint64 readings = intOption(argc, argv, "--readings", 1000000);
    const int rate = intOption(argc, argv, "--rate", 100);
    const int seconds = intOption(argc, argv, "--seconds", 60);
    const int repeats = intOption(argc, argv, "--repeats", 3);
    if (repeats < 3) {
        // A median of fewer is no median, and a min of one run says nothing of the spread.
        std::fprintf(stderr, "bench_plot: --repeats must be at least 3\n");
        return 2;
    }
    if (readings < 1 || rate < 1 || seconds < 1) {
        std::fprintf(stderr, "bench_plot: --readings, --rate and --seconds must be positive\n");
        return 2;
    }
    // Without a display Qt would abort in QApplication: chosen before it is made.
    Bench::OwnDisplay display; // outlives the windows
    const Bench::Screen screen = Bench::chooseScreen(display, offscreen);
    QApplication app(argc, argv);
    std::printf("display: %s (%s)\n", Bench::describe(screen),
                qPrintable(QGuiApplication::platformName()));
    std::fflush(stdout);

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString big = dir.filePath(QStringLiteral("big.csv"));
    {
        QFile file(big);
        if (!file.open(QIODevice::WriteOnly) || file.write(Recording::headerRow()) < 0
            || file.write(rows(0, readings)) < 0)
            return 1;
        std::printf("%lld readings, %.1f MB; following %d rows/s for %d s, %d repeats\n",
                    qlonglong(readings), double(file.size()) / 1e6, rate, seconds, repeats);
    }

    std::vector<double> opens;
    for (int i = 0; i < repeats; ++i) {
        const double s = openOnce(big, readings);
        if (s < 0)
            return 1;
        std::printf("  open: trend of %lld readings painted after %.3f s\n", qlonglong(readings),
                    s);
        opens.push_back(s);
    }
    std::vector<double> follows;
    for (int i = 0; i < repeats; ++i) {
        const double percent
            = followOnce(dir.filePath(QStringLiteral("live%1.csv").arg(i)), rate, seconds);
        if (percent < 0)
            return 1;
        std::printf("  follow: %d rows/s for %d s: %.2f %% of one core\n", rate, seconds, percent);
        follows.push_back(percent);
    }
    std::printf("open_s_min=%.3f open_s_median=%.3f follow_cpu_pct_min=%.2f "
                "follow_cpu_pct_median=%.2f\n",
                Bench::minimum(opens), Bench::median(opens), Bench::minimum(follows),
                Bench::median(follows));
    return 0;
}
