// The data log's own cost per line, with nothing received: the window's log (TMemo) of the
// window's size is given the counter's 20-byte line in the two pieces the receive path
// hands it (15 characters, then the rest), brought up to date, painted and flushed to the
// display, and emptied past 950 characters as the window does. No port, no threads: what
// is left of a line's cost in the data log's tab once the receive path is taken away.
//
//     build/bench/bench_log                      # 3000 lines, 5 repeats
//     build/bench/bench_log --lines 10000 --repeats 3 --offscreen
//
// The window goes to the desktop when DISPLAY is set, else to an Xvfb of the run's own when
// Xvfb is installed, else offscreen; the first line says which. Last line:
//     log_ms_per_line min=X median=Y lines=N repeats=K

#include "Application.h"
#include "Controls.h"
#include "Figures.h"
#include "OwnDisplay.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char **argv)
{
    int lines = 3000;
    int repeats = 5;
    bool offscreen = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--offscreen")) {
            offscreen = true;
        } else if (!std::strcmp(argv[i], "--lines") && i + 1 < argc) {
            lines = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--repeats") && i + 1 < argc) {
            repeats = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_log [--lines N] [--repeats K] [--offscreen]\n");
            return 2;
        }
    }
    if (lines < 1 || repeats < 3) {
        std::fprintf(stderr, "bench_log: --lines must be positive and --repeats at least 3\n");
        return 2;
    }
    Bench::OwnDisplay display; // outlives the window
    const Bench::Screen screen = Bench::chooseScreen(display, offscreen);
    TApplication app(argc, argv); // the window's, with its connection to the display
    std::printf("display: %s (%s)\n", Bench::describe(screen),
                qPrintable(QGuiApplication::platformName()));

    // The log's place in the window: the page of the " COM2" tab.
    QWidget window;
    window.resize(330, 350);
    auto *memo = new TMemo(QString(), &window);
    memo->setGeometry(10, 10, 309, 333);
    window.show();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();

    // Made beforehand: the benchmark's own formatting stays out of the timed loop.
    std::vector<QString> text(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i)
        text[size_t(i)] = QString::asprintf("%14.9f MHz\r\n", 10.0 + i * 1e-9);

    std::vector<double> perLine;
    for (int r = 0; r < repeats; ++r) {
        memo->SetText(QString());
        memo->flush();
        QCoreApplication::processEvents();
        const double start = cpuSeconds();
        for (const QString &line : text) {
            memo->appendText(QStringView(line).left(15));
            memo->appendText(QStringView(line).mid(15));
            if (memo->textLength() > 950)
                memo->SetText(QString());
            memo->flush(); // as the frame's update would, at once
            QCoreApplication::processEvents(); // painted and flushed
        }
        perLine.push_back((cpuSeconds() - start) * 1000.0 / lines);
        std::printf("  run %d: %.4f ms per line\n", r + 1, perLine.back());
    }
    std::printf("log_ms_per_line min=%.4f median=%.4f lines=%d repeats=%d\n",
                Bench::minimum(perLine), Bench::median(perLine), lines, repeats);
    return 0;
}
