// What publishing to an MQTT broker costs the recorder: quelmaro-rec fed lines on a
// pseudo-terminal, once without and once with --publish through a local mosquitto at QoS 1,
// paced at --rate lines a second and then as fast as the line takes them.
//
//     build/bench/bench_publish                          # 1000/s for 5 s, 20000 flooded, 3 runs
//     build/bench/bench_publish --rate 2000 --seconds 3 --flood 50000 --runs 5
//
// Measured is what the user gets: the rows in the record file (paced: their rate from the
// recorder's own elapsed_s stamps, first to last; flooded: from the first line written to
// the file's last change), the messages a subscriber with a persistent session received
// (first to last arrival) and the recorder's CPU time (user and system, all its threads,
// less what it had used by the time it was ready) per reading. The lines are written by a
// thread that sleeps between them; the benchmark waits for the recorder without polling, so
// its own work stays off the recorder's path. Prints a line per run and then, per load and
// mode,
//
//     <load> <mode> file_per_s min=N median=M [published_per_s min= median=] cpu_us min= median=
//
// and whether publishing keeps the paced rate within 10 % of the rate without it.
//
// Then how soon the broker says a recorder is gone that stops answering without closing its
// connection (a hung machine, a cable pulled): the recorder is stopped with SIGSTOP just
// after a reading reached the subscriber (its last packet, the worst moment), and the time
// until the broker publishes its last will, "offline", is taken --will-runs times (0: not):
//
//     will offline_s min=N median=M max=X (keepalive 10 s)

#include "MqttBroker.h"
#include "ProcessUsage.h"
#include "RecordFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

const char *const Recorder = QUELMARO_REC_PATH;

// The wall clock, which the file's modification time is on.
qint64 wallNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QByteArray counterLine(int i)
{
    return QByteArray::number(10.0 + (i % 997) * 1e-6, 'f', 6) + " MHz\r\n";
}

struct Run
{
    double filePerS = 0; // rows in the file, from the recorder's stamps
    double publishedPerS = 0; // messages at the subscriber, from their arrival
    double cpuUs = 0; // the recorder's CPU time per reading
    double endWaitMs = 0; // from the last row in the file to the recorder's end
    qint64 rows = 0;
    qint64 published = 0;
};

struct Load
{
    const char *name;
    int lines;
    int rate; // lines a second; 0: as fast as the line takes them
};

bool waitForHeader(const QString &path, pid_t child)
{
    return Bench::waitForFileStart(QFile::encodeName(path).constData(),
                                   Recording::headerRow().toStdString(), child, 5000);
}

// The writer: every line at its moment on the steady clock, or in chunks as fast as they go.
void writeLines(int master, const Load &load, qint64 &firstNs)
{
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    firstNs = wallNs();
    const int chunk = load.rate > 0 ? 1 : 64;
    const long stepNs = load.rate > 0 ? 1'000'000'000L / load.rate : 0;
    for (int i = 0; i < load.lines; i += chunk) {
        QByteArray bytes;
        for (int j = i; j < std::min(load.lines, i + chunk); ++j)
            bytes += counterLine(j);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;
        }
        if (stepNs > 0) {
            next.tv_nsec += stepNs;
            while (next.tv_nsec >= 1'000'000'000L) {
                next.tv_nsec -= 1'000'000'000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
}

bool runOnce(const Load &load, const QString &url, const QByteArray &topic, const QString &file,
             MqttSubscriber *subscriber, Run &run)
{
    int master = -1;
    int slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("bench_publish: openpty");
        return false;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    QList<QByteArray> arguments{Recorder, "--port", name, "--count",
                                QByteArray::number(load.lines)};
    if (!url.isEmpty())
        arguments << "--publish" << url.toUtf8();
    arguments << QFile::encodeName(file);
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     QFile::encodeName(file + QStringLiteral(".log")).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, Recorder, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_publish: cannot start %s: %s\n", Recorder,
                     std::strerror(spawned));
        return false;
    }
    if (!waitForHeader(file, child)) {
        std::fprintf(stderr, "bench_publish: the recorder did not start; see %s.log\n",
                     qPrintable(file));
        return false;
    }
    if (subscriber)
        subscriber->clear();

    const qint64 startCpuNs = Bench::onCpuNs(child);
    qint64 firstNs = 0;
    std::thread writer([&] { writeLines(master, load, firstNs); });
    int status = 0;
    rusage usage{};
    const pid_t ended = ::wait4(child, &status, 0, &usage); // ends by itself after --count
    const qint64 endNs = wallNs();
    writer.join();
    ::close(master);
    ::close(slave);
    if (ended != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_publish: the recorder failed (status %d); see %s.log\n", status,
                     qPrintable(file));
        return false;
    }
    const double cpuS = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6 - double(startCpuNs) / 1e9;

    // The last write of a row is the file's modification time; the recorder ends later,
    // when it has synced and, publishing, had everything acknowledged.
    struct stat info
    { };
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return false;
    const qint64 lastRowNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    QFile recording(file);
    if (!recording.open(QIODevice::ReadOnly))
        return false;
    const Recording::ReadResult read = Recording::readRecords(recording.readAll());
    if (!read.ok() || read.records.size() < 2) {
        std::fprintf(stderr, "bench_publish: %s: %s\n", qPrintable(file), qPrintable(read.error));
        return false;
    }
    run.rows = read.records.size();
    // Paced, the rows' own stamps show whether the recorder kept up; flooded, lines come in
    // bulk and share stamps, so it is the time from the first line to the last row.
    if (load.rate > 0)
        run.filePerS = double(run.rows - 1) * 1e6
            / double(std::max<qint64>(
                1, read.records.back().elapsedUs - read.records.front().elapsedUs));
    else
        run.filePerS = double(run.rows) * 1e9 / double(std::max<qint64>(1, lastRowNs - firstNs));
    run.endWaitMs = double(endNs - lastRowNs) / 1e6;
    run.cpuUs = cpuS * 1e6 / double(run.rows);

    if (subscriber) {
        // Everything was acknowledged before the recorder ended; the subscriber's copy may
        // still be on its way.
        subscriber->waitFor(
            [&](const QList<MqttSubscriber::Message> &m) { return m.size() >= run.rows; }, 30000);
        QSet<QByteArray> seqs;
        qint64 first = std::numeric_limits<qint64>::max();
        qint64 last = 0;
        for (const MqttSubscriber::Message &message : subscriber->messages()) {
            if (message.topic != topic)
                continue;
            const qsizetype end = message.payload.indexOf(',');
            seqs.insert(message.payload.mid(7, end - 7));
            first = std::min(first, message.arrivedNs);
            last = std::max(last, message.arrivedNs);
        }
        run.published = seqs.size();
        if (run.published > 1)
            run.publishedPerS = double(run.published - 1) * 1e9 / double(last - first);
        if (run.published != run.rows)
            std::fprintf(stderr, "bench_publish: %lld rows but %lld published\n",
                         qlonglong(run.rows), qlonglong(run.published));
    }
    return true;
}

// Stops a publishing recorder just after its last packet; the seconds until its last will.
bool willOnce(int port, const QByteArray &bench, const QString &file, MqttSubscriber &readings,
              MqttSubscriber &status, double &seconds)
{
    int master = -1;
    int slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("bench_publish: openpty");
        return false;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    QList<QByteArray> arguments{Recorder,
                                "--port",
                                name,
                                "--publish",
                                "mqtt://127.0.0.1:" + QByteArray::number(port) + '/' + bench,
                                QFile::encodeName(file)};
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     QFile::encodeName(file + QStringLiteral(".log")).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, Recorder, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_publish: cannot start %s: %s\n", Recorder,
                     std::strerror(spawned));
        return false;
    }
    const QByteArray topic = "quelmaro/" + bench + "/status";
    const auto said = [&](const QByteArray &payload, qint64 afterNs) {
        return [=](const QList<MqttSubscriber::Message> &messages) {
            for (const MqttSubscriber::Message &message : messages) {
                if (message.topic == topic && message.payload == payload
                    && message.arrivedNs >= afterNs)
                    return true;
            }
            return false;
        };
    };
    bool ok = waitForHeader(file, child) && status.waitFor(said("online", 0), 10000);
    if (ok) {
        readings.clear();
        const QByteArray line = counterLine(1);
        ok = ::write(master, line.constData(), size_t(line.size())) == line.size()
            && readings.waitFor(
                [](const QList<MqttSubscriber::Message> &m) { return !m.isEmpty(); }, 10000);
    }
    if (ok) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const qint64 stoppedNs = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        ::kill(child, SIGSTOP);
        ok = status.waitFor(said("offline", stoppedNs), 60000);
        for (const MqttSubscriber::Message &message : status.messages()) {
            if (ok && said("offline", stoppedNs)({message}))
                seconds = double(message.arrivedNs - stoppedNs) / 1e9;
        }
        if (!ok)
            std::fprintf(stderr, "bench_publish: no last will within 60 s\n");
    } else {
        std::fprintf(stderr, "bench_publish: the recorder did not publish; see %s.log\n",
                     qPrintable(file));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(master);
    ::close(slave);
    return ok;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double minimum(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int rate = 1000;
    int seconds = 5;
    int flood = 20000;
    int runs = 3;
    int willRuns = 3;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--rate") && hasValue)
            rate = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds") && hasValue)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--flood") && hasValue)
            flood = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && hasValue)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--will-runs") && hasValue)
            willRuns = std::max(0, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "Usage: bench_publish [--rate N] [--seconds S] [--flood N] "
                         "[--runs K] [--will-runs K]\n");
            return 2;
        }
    }
    runs = std::max(runs, 3);
    rate = std::max(rate, 1);
    seconds = std::max(seconds, 1);
    flood = std::max(flood, 1000);

    QTemporaryDir folder;
    if (!folder.isValid() || !QDir(folder.path()).mkdir(QStringLiteral("broker"))) {
        std::fprintf(stderr, "bench_publish: no temporary folder\n");
        return 1;
    }
    MqttBroker broker(folder.filePath(QStringLiteral("broker")));
    if (!broker.start()) {
        std::fprintf(stderr, "bench_publish: %s\n", qPrintable(broker.error()));
        return 1;
    }
    MqttSubscriber subscriber("bench_publish-" + QByteArray::number(::getpid()));
    if (!subscriber.subscribe(broker.port(), "quelmaro/+/reading")) {
        std::fprintf(stderr, "bench_publish: %s\n", qPrintable(subscriber.error()));
        return 1;
    }

    const QByteArray paced = QByteArray::number(rate) + "/s";
    const std::vector<Load> loads{{paced.constData(), rate * seconds, rate}, {"flood", flood, 0}};
    std::vector<double> pacedPlain;
    std::vector<double> pacedPublished;
    int file = 0;
    for (const Load &load : loads) {
        for (const bool publish : {false, true}) {
            std::vector<double> filePerS;
            std::vector<double> publishedPerS;
            std::vector<double> cpuUs;
            for (int i = 0; i < runs; ++i) {
                ++file;
                const QByteArray bench = "bench" + QByteArray::number(file);
                const QString url = publish ? QStringLiteral("mqtt://127.0.0.1:%1/%2")
                                                  .arg(broker.port())
                                                  .arg(QString::fromLatin1(bench))
                                            : QString();
                Run run;
                if (!runOnce(load, url, "quelmaro/" + bench + "/reading",
                             folder.filePath(QStringLiteral("run-%1.csv").arg(file)),
                             publish ? &subscriber : nullptr, run))
                    return 1;
                std::printf("%s %s run %d: %lld rows, %.0f rows/s in the file", load.name,
                            publish ? "publish" : "plain", i + 1, qlonglong(run.rows),
                            run.filePerS);
                if (publish)
                    std::printf(", %lld published, %.0f/s at the subscriber",
                                qlonglong(run.published), run.publishedPerS);
                std::printf(", cpu %.1f us/reading, end %.0f ms after the last row\n", run.cpuUs,
                            run.endWaitMs);
                std::fflush(stdout);
                filePerS.push_back(run.filePerS);
                publishedPerS.push_back(run.publishedPerS);
                cpuUs.push_back(run.cpuUs);
            }
            std::printf("%s %s file_per_s min=%.0f median=%.0f", load.name,
                        publish ? "publish" : "plain", minimum(filePerS), median(filePerS));
            if (publish)
                std::printf(" published_per_s min=%.0f median=%.0f", minimum(publishedPerS),
                            median(publishedPerS));
            std::printf(" cpu_us min=%.1f median=%.1f\n", minimum(cpuUs), median(cpuUs));
            if (load.rate > 0)
                (publish ? pacedPublished : pacedPlain) = filePerS;
        }
    }
    const double change = (median(pacedPublished) - median(pacedPlain)) / median(pacedPlain);
    std::printf("goal: publishing lowers the rate at %d/s by no more than 10%%: %s "
                "(median %+.1f %%, worst run %+.1f %%)\n",
                rate, change >= -0.10 ? "met" : "NOT met", 100 * change,
                100 * (minimum(pacedPublished) - median(pacedPlain)) / median(pacedPlain));

    if (willRuns > 0) {
        MqttSubscriber status("bench_publish-status-" + QByteArray::number(::getpid()), false);
        if (!status.subscribe(broker.port(), "quelmaro/+/status")) {
            std::fprintf(stderr, "bench_publish: %s\n", qPrintable(status.error()));
            return 1;
        }
        std::vector<double> offline;
        for (int i = 0; i < willRuns; ++i) {
            const QByteArray bench = "will" + QByteArray::number(i + 1);
            double seconds = 0;
            if (!willOnce(broker.port(), bench,
                          folder.filePath(QStringLiteral("will-%1.csv").arg(i + 1)), subscriber,
                          status, seconds))
                return 1;
            std::printf("will run %d: offline %.2f s after the recorder's last packet\n", i + 1,
                        seconds);
            std::fflush(stdout);
            offline.push_back(seconds);
        }
        std::printf("will offline_s min=%.2f median=%.2f max=%.2f (keepalive 10 s)\n",
                    minimum(offline), median(offline),
                    *std::max_element(offline.begin(), offline.end()));
    }
    broker.stop();
    return 0;
}
