// The receive path as the operator gets it: a writer process plays the counter on a
// pseudo-terminal, the real window reads it through the port component, the hand-over and
// the reading display, and a line counts as shown once the readout has been painted and the
// window flushed to the display server: the desktop's when DISPLAY is set, else an Xvfb of the
// run's own when Xvfb is installed, else (or with --offscreen) the offscreen platform. The
// first line of output says which.
//
//     bench_receive [--phase NAME,...] [--mb MB] [--pace-ms MS] [--pace-s S] [--repeats N]
//                   [--offscreen]
//
// Phases (--phase picks some; all by default), each run once a repeat (--repeats, at least
// 3) and printed as min and median. A repeat runs them in this order, so that a figure and
// the floor it is held against come from the same minutes:
//   flood-log       --mb megabytes (20) of counter lines as fast as the line takes them, the
//                   data log's tab shown
//   flood-lcd       the same with the log's tab hidden (the readout's tab shown)
//   flood-noeol     --mb megabytes without any line end, then one CR
//   raw-floor       a plain thread copying the same flood to nothing (the port closed)
//   picocom         the same flood through picocom, its output to a pseudo-terminal drained
//                   in 4 KiB reads as a terminal window would: its CPU from wait4
//   pace            a line every --pace-ms (50) for --pace-s (20) seconds: CPU per line (all
//                   the window's threads, and its user-interface thread alone) and latency
//                   from the write of the line's last byte to the painted and flushed readout
//   pace-log        the same with the data log's tab shown, to the painted and flushed log
//   pace-own-thread pace with the port reading on the window's thread, no event thread: the
//                   difference to pace is what the hand-over costs a line
//   qt-floor        a bare widget of the readout's size and font repainting a reading every
//                   --pace-ms: what any Qt widget program pays per line on this display,
//                   connected to it as the window is (TApplication: no shared memory)
//   cutecom         CuteCom on the same pty at the same pace, its CPU per line from the
//                   schedstat of its threads; needs cutecom, xdotool and a display server
// A phase whose program is missing says so in one line and the others go on. The last lines
// hold the figures against their targets, each against figures of the same run, and the
// ratios among the window, CuteCom and the qt floor repeat by repeat.
// Every window phase ends on a sentinel line that the readout shows, so no phase depends on
// the chunk size to end; nothing of the benchmark's own runs per chunk.
// The counter's side (the writer process) is in bench_receive_feed.*, the raw floor,
// picocom and CuteCom in bench_receive_others.*.

#include "Application.h"
#include "ComMainForm.h"
#include "ComPort.h"
#include "Controls.h"
#include "Figures.h"
#include "OwnDisplay.h"
#include "ProcessUsage.h"
#include "bench_receive_feed.h"
#include "bench_receive_others.h"

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace ReceiveBench;

namespace {

// The high-water mark of this process's resident memory since the last reset.
double peakRssMb()
{
    double kb = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                kb = std::atof(line + 6);
        std::fclose(f);
    }
    return kb / 1024.0;
}

void resetPeakRss()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// A line's number in the ring from its caption as formatLine() writes it ("10.000000123 MHz":
// 123), or -1. This runs in the timed path, once a painted line: digits read in place, no
// number conversion.
long seqOf(QStringView caption)
{
    caption = caption.trimmed();
    if (!caption.startsWith(u"10."))
        return -1;
    long seq = 0;
    qsizetype i = 3;
    for (; i < caption.size() && caption[i] >= u'0' && caption[i] <= u'9'; ++i)
        seq = seq * 10 + (caption[i].unicode() - u'0');
    return i == 3 + 9 ? seq : -1;
}

// Notes when the readout has been painted and the window flushed to the display server:
// the panel paints inside the window's repaint, which ends with the flush; a zero timer armed
// by the paint fires right after that.
class ScreenWatch : public QObject
{
public:
    ScreenWatch(TForm1 &form, Shared *shared) : m_form(form), m_shared(shared)
    {
        form.Panel1->installEventFilter(this);
        form.Memo1->viewport()->installEventFilter(this);
        m_after.setSingleShot(true);
        m_after.setInterval(0);
        connect(&m_after, &QTimer::timeout, this, [this] { shown(now()); });
    }

    bool eventFilter(QObject *object, QEvent *event) override
    {
        const bool watched = m_log ? object == m_form.Memo1->viewport() : object == m_form.Panel1;
        if (watched && event->type() == QEvent::Paint && !m_after.isActive()) {
            m_paintedCaption = m_log ? lastLogLine() : m_form.Panel1->Caption();
            m_after.start();
        }
        return false;
    }

    // Whether a line counts as shown when the data log paints it, not the readout.
    void watchLog(bool log) { m_log = log; }

    void expect(const QString &end, bool timing)
    {
        m_end = end;
        m_timing = timing;
        m_finished = false;
        m_lastChange = now();
        m_latencies.clear();
    }

    // The caption as set, for a readout that nobody can see.
    void looked(double at)
    {
        m_paintedCaption = m_form.Panel1->Caption();
        shown(at);
    }

    bool finished() const { return m_finished; }
    double finishedAt() const { return m_finishedAt; }
    double lastChange() const { return m_lastChange; }
    const std::vector<double> &latencies() const { return m_latencies; }

private:
    // The last whole line the log's document shows (the text ends with CR LF, so the last
    // block is the empty one after it).
    QString lastLogLine() const
    {
        QTextBlock block = m_form.Memo1->document()->lastBlock();
        while (block.isValid() && block.text().isEmpty())
            block = block.previous();
        return block.isValid() ? block.text() : QString();
    }

    void shown(double at)
    {
        const QString caption = m_paintedCaption;
        if (caption == m_lastCaption)
            return;
        m_lastCaption = caption;
        m_lastChange = at;
        if (caption.endsWith(m_end)) {
            m_finished = true;
            m_finishedAt = at;
            return;
        }
        if (m_timing) {
            const long seq = seqOf(caption);
            if (seq >= 0)
                m_latencies.push_back((at - m_shared->writtenAt[seq % Slots]) * 1000.0);
        }
    }

    TForm1 &m_form;
    Shared *m_shared;
    bool m_log = false;
    QTimer m_after;
    QString m_paintedCaption;
    bool m_timing = false;
    bool m_finished = false;
    double m_finishedAt = 0;
    double m_lastChange = 0;
    QString m_end;
    QString m_lastCaption;
    std::vector<double> m_latencies;
};

struct Figures
{
    std::vector<double> cpuPerMb, switchesPerMb, mbPerS, peakMb;
    std::vector<double> cpuMsPerLine, uiMsPerLine, switchesPerLine, p50, p99;
};

double percentile(std::vector<double> v, int p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * std::size_t(p) / 100)];
}

void print(const char *name, const char *key, const std::vector<double> &v)
{
    if (!v.empty())
        std::printf("  %-15s %-19s min %10.4f  median %10.4f\n", name, key, Bench::minimum(v),
                    Bench::median(v));
}

std::optional<double> medianOf(const std::vector<double> &v)
{
    return v.empty() ? std::nullopt : std::optional(Bench::median(v));
}

class Rig
{
public:
    explicit Rig(Shared *shared) : m_shared(shared) { }

    // Starts a feed and runs the event loop until the readout shows its end.
    bool run(TForm1 &form, ScreenWatch &watch, Feed feed, bool timing, bool log = false)
    {
        const int round = m_shared->round.load() + 1;
        watch.expect(QString::fromStdString(sentinel(round)).trimmed(), timing);
        m_shared->feed = int(feed);
        m_shared->round = round;
        bool ok = true;
        // With the readout's tab hidden nothing paints it: its caption is looked at every
        // 20 ms instead, which is the resolution of that phase's end.
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] { watch.looked(now()); });
        if (!log && !form.Panel1->isVisible())
            look.start();
        // A loop of its own: QCoreApplication::quit() would close the window, and every
        // later phase would run with nothing on screen.
        QEventLoop loop;
        QTimer guard; // twice a second: cheap enough to leave in
        guard.setInterval(500);
        const QString end = QString::fromStdString(sentinel(round)).trimmed();
        bool emptiedWithEnd = false;
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (watch.finished()) {
                loop.quit();
            } else if (log && m_shared->done.load() == round && form.Panel1->Caption().endsWith(end)
                       && !form.Memo1->Text().contains(end)) {
                // The end's line took the log past its 950 characters, and the window emptied
                // the log with it in: only the readout has it.
                emptiedWithEnd = true;
                loop.quit();
            } else if (m_shared->done.load() == round && now() - watch.lastChange() > 5.0) {
                std::fprintf(stderr, "stalled: the %s never showed the end of a %s feed\n",
                             log ? "log" : "readout",
                             feed == Feed::Pace        ? "paced"
                                 : feed == Feed::NoEol ? "no-eol"
                                                       : "flood");
                ok = false;
                loop.quit();
            }
        });
        guard.start();
        loop.exec();
        return ok && (watch.finished() || emptiedWithEnd);
    }

private:
    Shared *m_shared;
};

// What any Qt widget program pays to put one reading on screen, nothing received: a plain
// widget of the readout's size and font repainting the next reading on a timer.
class FloorWidget : public QWidget
{
public:
    QString text;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        p.drawText(rect(), Qt::AlignCenter, text);
    }
};

double qtFloorMsPerLine(const TPanel &panel, double paceMs, double paceS)
{
    FloorWidget widget;
    widget.setFont(panel.font());
    widget.resize(panel.size());
    widget.show();
    runFor(300); // mapped and exposed
    const long lines = std::lround(paceS / (paceMs / 1000.0));
    long i = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(int(paceMs));
    QObject::connect(&tick, &QTimer::timeout, [&] {
        char line[LineLength + 1];
        formatLine(line, i);
        widget.text = QString::fromLatin1(line, LineLength - 2);
        widget.repaint();
        if (++i == lines)
            loop.quit();
    });
    const Bench::Usage u0 = Bench::selfUsage();
    tick.start();
    loop.exec();
    return (Bench::selfUsage() - u0).cpuS() * 1000.0 / double(lines);
}

// In the order a repeat runs them.
const char *const PhaseNames[]
    = {"flood-log", "flood-lcd", "flood-noeol",     "raw-floor", "picocom",
       "pace",      "pace-log",  "pace-own-thread", "qt-floor",  "cutecom"};

void usage(FILE *to)
{
    std::fprintf(to,
                 "Usage: bench_receive [--phase NAME,...] [--mb MB] [--pace-ms MS] [--pace-s S]\n"
                 "                     [--repeats N] [--offscreen]\n"
                 "  --phase NAME,...  only these phases (all unless given): flood-log,\n"
                 "                    flood-lcd, flood-noeol, raw-floor, picocom, pace,\n"
                 "                    pace-log, pace-own-thread, qt-floor, cutecom\n"
                 "  --mb MB           megabytes a flood (20)\n"
                 "  --pace-ms MS      a line every MS milliseconds at pace (50)\n"
                 "  --pace-s S        for S seconds (20)\n"
                 "  --repeats N       runs of each phase, at least 3 (3)\n"
                 "  --offscreen       the offscreen platform, no display server\n");
}

// The short name of the display a latency was taken on.
const char *shortName(Bench::Screen screen)
{
    switch (screen) {
    case Bench::Screen::Desktop:
        return "desktop display server";
    case Bench::Screen::Own:
        return "Xvfb";
    case Bench::Screen::Offscreen:
        break;
    }
    return "offscreen";
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
}

// A figure held against `factor` times a reference of the same run.
void target(const char *what, std::optional<double> value, const char *valueName,
            std::optional<double> reference, const char *referenceName, double factor,
            const char *unit)
{
    std::printf("target %s: ", what);
    if (!value)
        std::printf("%s not measured\n", valueName);
    else if (!reference)
        std::printf("%.3f %s, %s not measured: no reference\n", *value, unit, referenceName);
    else
        std::printf("%.3f %s against %.3f (x %.1f = %.3f)  %s\n", *value, unit, *reference, factor,
                    factor * *reference, verdict(*value <= factor * *reference));
}

// A figure held against a fixed limit.
void target(const char *what, std::optional<double> value, const char *valueName, double limit,
            bool met, const char *unit)
{
    std::printf("target %s: ", what);
    if (!value)
        std::printf("%s not measured\n", valueName);
    else
        std::printf("%.3f %s against %g  %s\n", *value, unit, limit, verdict(met));
}

// A ratio repeat by repeat: both figures of a repeat come from the same minutes, so what the
// machine's load does between repeats stays out of it. Only when both phases gave a figure
// in every repeat, so that the two lists pair up; the first one printed says what follows.
void ratios(const char *what, const std::vector<double> &figure, const std::vector<double> &against,
            int repeats, bool &headed)
{
    if (figure.size() != std::size_t(repeats) || against.size() != std::size_t(repeats))
        return;
    if (!std::exchange(headed, true))
        std::printf("the three above, repeat by repeat:\n");
    std::printf("  %s:", what);
    for (std::size_t i = 0; i < figure.size(); ++i)
        std::printf(" %.2f", against[i] > 0 ? figure[i] / against[i] : 0.0);
    std::printf("\n");
}

bool reopen(TForm1 &form)
{
    try {
        form.ComPort->Open();
        return true;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the port did not open again: %s\n", error.what());
        return false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    double megabytes = 20;
    int repeats = 3;
    double paceS = 20;
    double paceMs = 50;
    bool offscreen = false;
    std::vector<std::string> chosen;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--offscreen")) {
            offscreen = true;
        } else if (!std::strcmp(argv[i], "--help")) {
            usage(stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--mb") && hasValue) {
            megabytes = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--repeats") && hasValue) {
            repeats = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--pace-s") && hasValue) {
            paceS = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--pace-ms") && hasValue) {
            paceMs = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--phase") && hasValue) {
            const std::string list = argv[++i];
            std::size_t from = 0;
            while (from <= list.size()) {
                const std::size_t to = std::min(list.find(',', from), list.size());
                const std::string name = list.substr(from, to - from);
                if (std::find_if(std::begin(PhaseNames), std::end(PhaseNames),
                                 [&](const char *known) { return name == known; })
                    == std::end(PhaseNames)) {
                    std::fprintf(stderr, "bench_receive: no phase \"%s\"\n", name.c_str());
                    usage(stderr);
                    return 2;
                }
                chosen.push_back(name);
                from = to + 1;
            }
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (repeats < 3) {
        // A median of fewer is no median, and a min of one run says nothing of the spread.
        std::fprintf(stderr, "bench_receive: --repeats must be at least 3\n");
        return 2;
    }
    if (megabytes <= 0 || paceS <= 0 || paceMs < 1) {
        usage(stderr);
        return 2;
    }
    auto wanted = [&](const char *name) {
        return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
    };
    const long long bytes = (long long)(megabytes * 1e6 / LineLength) * LineLength;
    const double mb = double(bytes) / 1e6;
    const long lines = std::lround(paceS / (paceMs / 1000.0));

    Bench::OwnDisplay display; // outlives the window
    const Bench::Screen screen = Bench::chooseScreen(display, offscreen);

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
    // Not Shared{}: zeroing writtenAt would make its 8 MB resident, and count them as the
    // window's. The mapping comes zeroed.
    new (shared) Shared;
    shared->paceS = paceMs / 1000.0;
    shared->seconds = paceS;
    const pid_t child = fork();
    if (child == 0) {
        ::close(slave);
        writer(master, shared);
    }
    // A run that fails takes its writer along; one that ends tells it to quit below.
    bool writerQuit = false;
    auto endWriter = qScopeGuard([&] {
        if (!writerQuit) {
            ::kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    });

    TApplication app(argc, argv);
    app.Initialize();
    app.SetTitle(QStringLiteral("TComPort ver. 2.10 example"));
    app.setErrorBox([](const QString &, const QString &text) {
        std::fprintf(stderr, "error box: %s\n", qPrintable(text));
    });
    std::printf("display: %s (%s)\n", Bench::describe(screen),
                qPrintable(QGuiApplication::platformName()));
    std::printf("feed: %.1f MB per flood, %d repeats, a line every %.0f ms for %.0f s\n", mb,
                repeats, paceMs, paceS);

    // Whether a phase can run here, and if not, why: said once, before the figures.
    std::map<std::string, std::string> missing;
    if (!Bench::onPath("picocom"))
        missing["picocom"] = "picocom is not installed";
    if (!Bench::onPath("cutecom") || !Bench::onPath("xdotool"))
        missing["cutecom"] = "cutecom or xdotool is not installed";
    else if (screen == Bench::Screen::Offscreen)
        missing["cutecom"] = "no display server for it (offscreen)";
    auto runs = [&](const char *name) {
        return wanted(name) && !missing.count(name);
    };
    int paced = 0;
    for (const char *name : {"pace", "pace-log", "pace-own-thread", "qt-floor", "cutecom"})
        paced += runs(name) ? 1 : 0;
    // The paced phases take paceS each a repeat; a flood takes a few seconds.
    std::printf("runs for about %.0f s, plus a few seconds a flood\n", paced * repeats * paceS);
    for (const auto &[phase, why] : missing)
        if (wanted(phase.c_str()))
            std::printf("%s: skipped, %s\n", phase.c_str(), why.c_str());

    auto form = std::make_unique<TForm1>();
    form->show();
    if (!form->ComPort->Connected()) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }
    QCoreApplication::processEvents();
    ScreenWatch watch(*form, shared);
    Rig rig(shared);
    Others others(slave, name, shared);

    struct Flood
    {
        const char *name;
        Feed feed;
        int tab;
    };
    const Flood floods[] = {{"flood-log", Feed::Lines, 1},
                            {"flood-lcd", Feed::Lines, 0},
                            {"flood-noeol", Feed::NoEol, 0}};
    struct Paced
    {
        const char *name;
        bool log;
        bool ownThread;
    };
    const Paced pacedPhases[]
        = {{"pace", false, false}, {"pace-log", true, false}, {"pace-own-thread", false, true}};
    std::map<std::string, Figures> figures;

    for (int r = 0; r < repeats; ++r) {
        for (const Flood &flood : floods) {
            if (!runs(flood.name))
                continue;
            Figures &f = figures[flood.name];
            form->PageControl1->setCurrentIndex(flood.tab);
            QCoreApplication::processEvents();
            shared->bytes = bytes;
            resetPeakRss();
            const Bench::Usage u0 = Bench::selfUsage();
            const double t0 = now();
            if (!rig.run(*form, watch, flood.feed, false))
                return 1;
            const Bench::Usage used = Bench::selfUsage() - u0;
            f.cpuPerMb.push_back(used.cpuS() / mb);
            f.switchesPerMb.push_back(double(used.switches()) / mb);
            f.mbPerS.push_back(mb / (watch.finishedAt() - t0));
            f.peakMb.push_back(peakRssMb());
        }

        // The flood's floors read the pty with the window's port closed.
        if (runs("raw-floor") || runs("picocom")) {
            form->ComPort->Close();
            if (runs("raw-floor"))
                figures["raw-floor"].cpuPerMb.push_back(others.rawFloor(bytes));
            double cpu = 0, switches = 0;
            if (runs("picocom")) {
                if (others.picocom(bytes, &cpu, &switches)) {
                    figures["picocom"].cpuPerMb.push_back(cpu);
                    figures["picocom"].switchesPerMb.push_back(switches);
                } else {
                    std::printf("picocom: skipped, it did not end well\n");
                    missing["picocom"] = "it did not end well";
                }
            }
            if (!reopen(*form))
                return 1;
        }

        for (const Paced &phase : pacedPhases) {
            if (!runs(phase.name))
                continue;
            Figures &f = figures[phase.name];
            if (phase.ownThread) {
                form->ComPort->Close();
                form->ComPort->setReadsOnOwnThread(true);
                if (!reopen(*form))
                    return 1;
            }
            form->PageControl1->setCurrentIndex(phase.log ? 1 : 0);
            watch.watchLog(phase.log);
            QCoreApplication::processEvents();
            resetPeakRss();
            const Bench::Usage u0 = Bench::selfUsage();
            const Bench::Usage ui0 = Bench::threadUsage();
            if (!rig.run(*form, watch, Feed::Pace, true, phase.log))
                return 1;
            const Bench::Usage uiUsed = Bench::threadUsage() - ui0;
            const Bench::Usage used = Bench::selfUsage() - u0;
            f.cpuMsPerLine.push_back(used.cpuS() * 1000.0 / double(lines));
            f.uiMsPerLine.push_back(uiUsed.cpuS() * 1000.0 / double(lines));
            f.switchesPerLine.push_back(double(used.switches()) / double(lines));
            f.p50.push_back(percentile(watch.latencies(), 50));
            f.p99.push_back(percentile(watch.latencies(), 99));
            f.peakMb.push_back(peakRssMb());
            watch.watchLog(false);
            if (phase.ownThread) {
                form->ComPort->Close();
                form->ComPort->setReadsOnOwnThread(false);
                if (!reopen(*form))
                    return 1;
            }
        }

        if (runs("qt-floor"))
            figures["qt-floor"].cpuMsPerLine.push_back(
                qtFloorMsPerLine(*form->Panel1, paceMs, paceS));

        if (runs("cutecom")) {
            // The window holds its port exclusively.
            form->ComPort->Close();
            std::string why;
            if (const std::optional<double> cpuMs = others.cutecom(paceMs / 1000.0, paceS, &why)) {
                figures["cutecom"].cpuMsPerLine.push_back(*cpuMs);
            } else {
                std::printf("cutecom: skipped, %s\n", why.c_str());
                missing["cutecom"] = why;
            }
            if (!reopen(*form))
                return 1;
        }
    }
    shared->feed = int(Feed::Quit);
    shared->round = shared->round.load() + 1;
    waitpid(child, nullptr, 0);
    writerQuit = true;

    std::printf("\nphase           figure              (over %d repeats)\n", repeats);
    for (const char *phase : PhaseNames) {
        if (!wanted(phase))
            continue;
        const Figures &f = figures[phase];
        const std::size_t measured = std::max(f.cpuPerMb.size(), f.cpuMsPerLine.size());
        if (missing.count(phase) && measured == 0) {
            std::printf("  %-15s not measured: %s\n", phase, missing[phase].c_str());
            continue;
        }
        // A program that failed halfway keeps the figures it gave before.
        if (missing.count(phase))
            std::printf("  %-15s measured %zu times only: %s\n", phase, measured,
                        missing[phase].c_str());
        print(phase, "cpu_s_per_mb", f.cpuPerMb);
        print(phase, "ctx_switch_per_mb", f.switchesPerMb);
        print(phase, "mb_per_s", f.mbPerS);
        print(phase, "cpu_ms_per_line", f.cpuMsPerLine);
        print(phase, "ui_thread_ms_line", f.uiMsPerLine);
        print(phase, "ctx_switch_per_line", f.switchesPerLine);
        print(phase, "latency_p50_ms", f.p50);
        print(phase, "latency_p99_ms", f.p99);
        print(phase, "peak_rss_mb", f.peakMb);
    }

    auto cpuPerMb = [&](const char *phase) {
        return medianOf(figures[phase].cpuPerMb);
    };
    auto cpuPerLine = [&](const char *phase) {
        return medianOf(figures[phase].cpuMsPerLine);
    };
    std::printf("\n");
    if (const auto floor = cpuPerMb("raw-floor"); floor && *floor > 0) {
        for (const char *phase : {"flood-log", "flood-lcd"})
            if (const auto cpu = cpuPerMb(phase))
                std::printf("%s over the raw floor: %.1fx\n", phase, *cpu / *floor);
    }
    const auto pace = cpuPerLine("pace");
    if (const auto floor = cpuPerLine("qt-floor"); pace && floor)
        std::printf("pace over the qt floor (a bare widget repainting one reading a tick): "
                    "+%.3f ms per line\n",
                    *pace - *floor);
    if (const auto own = cpuPerLine("pace-own-thread"); pace && own)
        std::printf("the event thread's hand-over (pace minus pace-own-thread): "
                    "%+.3f ms per line\n",
                    *pace - *own);

    // The flood figure is the dearer of the two tabs.
    std::optional<double> flood;
    for (const char *phase : {"flood-log", "flood-lcd"})
        if (const auto cpu = cpuPerMb(phase))
            flood = std::max(flood.value_or(0), *cpu);
    const auto log = cpuPerLine("pace-log");
    target("flood CPU <= 2 x picocom's per MB (a drained terminal)", flood, "flood",
           cpuPerMb("picocom"), "picocom", 2, "s/MB");
    target("log CPU <= 1.2 x the readout's per line", log, "pace-log", pace, "pace", 1.2, "ms");
    const auto cutecom = cpuPerLine("cutecom");
    target("log CPU <= 0.6 x CuteCom's per line", log, "pace-log", cutecom, "cutecom", 0.6, "ms");
    target("readout CPU <= 1.2 x the qt floor per line", pace, "pace", cpuPerLine("qt-floor"),
           "qt-floor", 1.2, "ms");
    bool headed = false;
    ratios("log / readout", figures["pace-log"].cpuMsPerLine, figures["pace"].cpuMsPerLine, repeats,
           headed);
    ratios("log / CuteCom", figures["pace-log"].cpuMsPerLine, figures["cutecom"].cpuMsPerLine,
           repeats, headed);
    ratios("readout / qt floor", figures["pace"].cpuMsPerLine, figures["qt-floor"].cpuMsPerLine,
           repeats, headed);
    const std::string on = std::string(" (") + shortName(screen) + ")";
    for (const char *phase : {"pace", "pace-log"}) {
        const auto p99 = medianOf(figures[phase].p99);
        const std::string what = std::string(std::strcmp(phase, "pace") ? "log" : "readout")
            + " latency p99 <= 2 ms" + on;
        target(what.c_str(), p99, phase, 2.0, p99 && *p99 <= 2.0, "ms");
    }
    std::optional<double> peak;
    for (const char *phase :
         {"flood-log", "flood-lcd", "flood-noeol", "pace", "pace-log", "pace-own-thread"})
        if (const auto mbs = medianOf(figures[phase].peakMb))
            peak = std::max(peak.value_or(0), *mbs);
    target("memory < 40 MB resident", peak, "the window's phases", 40.0, peak && *peak < 40, "MB");
    return 0;
}
