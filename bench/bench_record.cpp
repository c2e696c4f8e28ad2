// Records per second through what the recorder does with each line: decode, parse into a
// record, format the row, and write it through the record writer, one write() per row as the
// line completes and a sync at most once a second, into a real file.
//
//     build/bench/bench_record                     # 500000 records, 5 runs, in /tmp
//     build/bench/bench_record --records 100000 --runs 3 --dir /var/tmp
//
// Prints one line per run and then
//     records_per_s min=N median=M records=R runs=K syncs_per_run=S bytes_per_run=B

#include "AnsiText.h"
#include "RecordFile.h"
#include "RecordWriter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int records = 500000;
    int runs = 5;
    QString dir = QStringLiteral("/tmp");
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--records") && hasValue)
            records = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && hasValue)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--dir") && hasValue)
            dir = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr, "Usage: bench_record [--records N] [--runs K] [--dir PATH]\n");
            return 2;
        }
    }
    runs = std::max(runs, 3);
    records = std::max(records, 1000);

    QTemporaryDir folder(dir + QStringLiteral("/bench_record-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "bench_record: no folder in %s\n", qPrintable(dir));
        return 1;
    }
    const QList<QByteArray> lines = counterLines(records);
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!runOnce(lines, folder.filePath(QStringLiteral("run-%1.csv").arg(i)), run))
            return 1;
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
    return 0;
}
