// The record file writer: a new file, one replaced, one appended to; what it refuses and
// leaves alone; whole rows only, also when a write fails half-way; a sync at most once a second.

#include "RecordFile.h"
#include "RecordWriter.h"
#include "TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Recording;

namespace {

constexpr qint64 Second = 1'000'000;

Record row(int i)
{
    Record r;
    r.timeMs = 1'780'000'000'000 + i * 100;
    r.utcOffsetS = 3600;
    r.elapsedUs = i * 100'000;
    r.kind = RecordKind::Reading;
    r.value = 10e6 + i * 1e-6;
    r.unit = QStringLiteral("Hz");
    r.text = QStringLiteral("10.00000%1 MHz").arg(i);
    return r;
}

QByteArray rows(int first, int count)
{
    QByteArray bytes;
    for (int i = first; i < first + count; ++i)
        bytes += formatRow(row(i));
    return bytes;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool setContents(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A file size limit of this process while it lives: writes beyond it fail with EFBIG, as a
// full disk fails them with ENOSPC, after a short write up to the limit.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_ok = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    bool isSet() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_ok = false;
};

} // namespace

class RecordWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void newFile();
    void existingFileIsLeftAlone();
    void replace();
    void append();
    void appendToEmptyOrMissing_data();
    void appendToEmptyOrMissing();
    void appendRefuses_data();
    void appendRefuses();
    void appendCutsATornLastRow_data();
    void appendCutsATornLastRow();
    void writesCarryAtMost64KiBOfWholeRows();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
    void failedWriteLeavesWholeRows();
    void syncAtMostOnceASecond();
    void deletedFileIsAnError_data();
    void deletedFileIsAnError();
    void shrunkByAnotherProgram_data();
    void shrunkByAnotherProgram();
    void opensTheNextFileAfresh();
    void cannotCreate();

private:
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    QTemporaryDir m_dir;
};

void RecordWriterTest::newFile()
{
    const QString file = path("new.csv");
    RecordWriter writer;
    QVERIFY2(writer.open(file, RecordWriter::Mode::Create), qPrintable(writer.errorString()));
    QCOMPARE(writer.name(), file);
    QVERIFY(!writer.appended());
    QCOMPARE(contents(file), headerRow()); // the header at once
    for (int i = 0; i < 3; ++i)
        writer.add(row(i));
    QCOMPARE(contents(file), headerRow()); // rows wait for the flush...
    QVERIFY(writer.flush(0));
    QCOMPARE(contents(file), headerRow() + rows(0, 3)); // ...and are in the file after it
    writer.addRow(formatRow(row(3)));
    QVERIFY(writer.close(Second));
    QCOMPARE(contents(file), headerRow() + rows(0, 4));
    QVERIFY(readRecords(contents(file)).ok());
}

void RecordWriterTest::existingFileIsLeftAlone()
{
    const QString file = path("precious.csv");
    QVERIFY(setContents(file, "keep me\n"));
    RecordWriter writer;
    QVERIFY(!writer.open(file, RecordWriter::Mode::Create));
    QCOMPARE(writer.errorNumber(), EEXIST);
    QCOMPARE(writer.errorString(), QStringLiteral("cannot open %1: File exists").arg(file));
    QCOMPARE(contents(file), QByteArray("keep me\n"));
}

void RecordWriterTest::replace()
{
    const QString file = path("old.csv");
    QVERIFY(setContents(file, "an old file, much longer than what replaces it\n"));
    RecordWriter writer;
    QVERIFY(writer.open(file, RecordWriter::Mode::Replace));
    writer.add(row(0));
    QVERIFY(writer.close(0));
    QCOMPARE(contents(file), headerRow() + rows(0, 1));
}

void RecordWriterTest::append()
{
    const QString file = path("run.csv");
    QVERIFY(setContents(file, headerRow() + rows(0, 2)));
    RecordWriter writer;
    QVERIFY2(writer.open(file, RecordWriter::Mode::Append), qPrintable(writer.errorString()));
    QVERIFY(writer.appended());
    writer.add(row(2));
    QVERIFY(writer.close(0));
    QCOMPARE(contents(file), headerRow() + rows(0, 3)); // no second header
    const ReadResult read = readRecords(contents(file));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.records.size(), 3);
}

void RecordWriterTest::appendToEmptyOrMissing_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("empty file") << true;
    QTest::newRow("no file") << false;
}

void RecordWriterTest::appendToEmptyOrMissing()
{
    QFETCH(bool, exists);
    const QString file = path("start.csv");
    QFile::remove(file);
    if (exists)
        QVERIFY(setContents(file, {}));
    RecordWriter writer;
    QVERIFY(writer.open(file, RecordWriter::Mode::Append));
    QVERIFY(!writer.appended());
    writer.add(row(0));
    QVERIFY(writer.close(0));
    QCOMPARE(contents(file), headerRow() + rows(0, 1));
}

void RecordWriterTest::appendRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    QTest::newRow("another CSV")
        << QByteArray("a,b,c\n1,2,3\n")
        << "%1 is not a recording (line 1: not a recording: the header is not "
           "\"time,elapsed_s,kind,value,unit,text\"); nothing appended";
    QTest::newRow("text") << QByteArray("hello")
                          << "%1 is not a recording (line 1: not a "
                             "recording: the header is not "
                             "\"time,elapsed_s,kind,value,unit,text\"); "
                             "nothing appended";
    // An LF inside quotes ends no row: cutting there would keep half of one.
    QTest::newRow("torn inside quotes")
        << headerRow() + rows(0, 1) + "2026-12-22T09:05:07.123+01:00,1.000000,text,,,\"two\nli"
        << "%1 does not end with a whole row; nothing appended";
}

void RecordWriterTest::appendRefuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const QString file = path("other.csv");
    QVERIFY(setContents(file, bytes));
    RecordWriter writer;
    QVERIFY(!writer.open(file, RecordWriter::Mode::Append));
    QCOMPARE(writer.errorString(), error.arg(file));
    QCOMPARE(contents(file), bytes);
}

void RecordWriterTest::appendCutsATornLastRow_data()
{
    QTest::addColumn<QByteArray>("whole"); // what stays
    QTest::addColumn<QByteArray>("torn"); // after it, cut off
    const QByteArray next = formatRow(row(5));
    QTest::newRow("in the middle of a row") << headerRow() + rows(0, 5) << next.first(20);
    QTest::newRow("its LF alone missing") << headerRow() + rows(0, 5) << next.chopped(1);
    QTest::newRow("after the header") << headerRow() << next.first(1);
    // As a kill cuts a long write: at a page.
    const QByteArray file = headerRow() + rows(0, 200);
    const qsizetype kept = file.lastIndexOf('\n', 4095) + 1;
    QTest::newRow("at a 4 KiB page") << file.first(kept) << file.sliced(kept, 4096 - kept);
}

void RecordWriterTest::appendCutsATornLastRow()
{
    QFETCH(QByteArray, whole);
    QFETCH(QByteArray, torn);
    const QString file = path("torn.csv");
    QVERIFY(setContents(file, whole + torn));
    RecordWriter writer;
    QVERIFY2(writer.open(file, RecordWriter::Mode::Append), qPrintable(writer.errorString()));
    QVERIFY(writer.appended());
    QCOMPARE(writer.cutBytes(), torn.size());
    QCOMPARE(contents(file), whole);
    writer.add(row(9));
    QVERIFY(writer.close(0));
    QCOMPARE(contents(file), whole + formatRow(row(9)));
    const ReadResult read = readRecords(contents(file));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.incompleteBytes, 0);
}

// Each write() is one packet on a SOCK_SEQPACKET socket, so its size shows on the far end.
void RecordWriterTest::writesCarryAtMost64KiBOfWholeRows()
{
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    QList<QByteArray> packets;
    std::thread reader([&] {
        QByteArray packet(1 << 20, Qt::Uninitialized);
        ssize_t n;
        while ((n = ::recv(pair[1], packet.data(), size_t(packet.size()), MSG_TRUNC)) > 0)
            packets << packet.first(std::min<qsizetype>(n, packet.size()));
    });
    const int savedOutput = ::dup(STDOUT_FILENO);
    QVERIFY(savedOutput >= 0);
    QVERIFY(::dup2(pair[0], STDOUT_FILENO) == STDOUT_FILENO);
    ::close(pair[0]);
    QByteArray expected = headerRow();
    bool flushed = false;
    QString error;
    {
        RecordWriter writer;
        if (writer.open(QStringLiteral("-"), RecordWriter::Mode::Create)) {
            for (int i = 0; i < 10000; ++i) { // about 700 KB in one batch, as a flood brings
                writer.add(row(i));
                expected += formatRow(row(i));
            }
            writer.addRow(QByteArray(100000, 'x') + '\n'); // a row longer than a write
            expected += QByteArray(100000, 'x') + '\n';
            flushed = writer.flush(0);
        }
        error = writer.errorString();
    }
    ::dup2(savedOutput, STDOUT_FILENO); // the far end sees the end of the rows
    ::close(savedOutput);
    reader.join();
    ::close(pair[1]);
    QVERIFY2(flushed, qPrintable(error));
    QByteArray received;
    for (const QByteArray &packet : std::as_const(packets)) {
        QVERIFY(packet.endsWith('\n'));
        QVERIFY2(packet.size() <= RecordWriter::MaxWriteBytes || packet.count('\n') == 1,
                 qPrintable(QString::number(packet.size())));
        received += packet;
    }
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
    QVERIFY(packets.size() > 10);
}

void RecordWriterTest::onlyRegularFiles_data()
{
    QTest::addColumn<QString>("name"); // absolute, or "fifo" for one made in the folder
    QTest::addColumn<RecordWriter::Mode>("mode");
    QTest::addColumn<QString>("reason");

    const QString device = QStringLiteral("a device, not a regular file");
    const QString fifo = QStringLiteral("a FIFO, not a regular file");
    QTest::newRow("full device") << "/dev/full" << RecordWriter::Mode::Replace << device;
    QTest::newRow("null device") << "/dev/null" << RecordWriter::Mode::Append << device;
    QTest::newRow("FIFO") << "fifo" << RecordWriter::Mode::Create << fifo;
    QTest::newRow("FIFO, append") << "fifo" << RecordWriter::Mode::Append << fifo;
    QTest::newRow("FIFO, replace") << "fifo" << RecordWriter::Mode::Replace << fifo;
    QTest::newRow("folder") << "/tmp/" << RecordWriter::Mode::Append
                            << QStringLiteral("a folder, not a file");
}

// Refused at once: a FIFO would hold open() until a reader comes, and swallow the rows.
void RecordWriterTest::onlyRegularFiles()
{
    QFETCH(QString, name);
    QFETCH(RecordWriter::Mode, mode);
    QFETCH(QString, reason);
    if (name == u"fifo") {
        name = path("rows.fifo");
        QFile::remove(name);
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0644), 0);
    }
    RecordWriter writer;
    QVERIFY(!writer.open(name, mode));
    QVERIFY(!writer.isOpen());
    QCOMPARE(writer.errorString(), QStringLiteral("cannot open %1: %2").arg(name, reason));
    writer.add(row(0));
    QVERIFY(!writer.flush(0)); // failed for good
    QVERIFY(!writer.close(0));
}

void RecordWriterTest::failedWriteLeavesWholeRows()
{
    const QString file = path("limited.csv");
    const QByteArray expected = headerRow() + rows(0, 2);
    RecordWriter writer;
    {
        // Room for the header, two rows and half of the third.
        const FileSizeLimit limit(rlim_t(expected.size() + formatRow(row(2)).size() / 2));
        QVERIFY(limit.isSet());
        QVERIFY(writer.open(file, RecordWriter::Mode::Create));
        for (int i = 0; i < 5; ++i)
            writer.add(row(i));
        QVERIFY(!writer.flush(0));
    }
    QCOMPARE(writer.errorNumber(), EFBIG);
    QCOMPARE(writer.errorString(), QStringLiteral("cannot write to %1: File too large").arg(file));
    QCOMPARE(contents(file), expected); // the half row is gone again
    QVERIFY(!writer.close(0));
}

void RecordWriterTest::syncAtMostOnceASecond()
{
    RecordWriter writer;
    QVERIFY(writer.open(path("sync.csv"), RecordWriter::Mode::Create));
    QVERIFY(writer.syncDueUs().has_value()); // the header is not synced yet
    writer.add(row(0));
    QVERIFY(writer.flush(10 * Second));
    QCOMPARE(writer.syncCount(), 1); // the first sync at once
    QVERIFY(!writer.syncDueUs());

    writer.add(row(1));
    QVERIFY(writer.flush(10 * Second + 400'000));
    QCOMPARE(writer.syncCount(), 1); // within the second: waits
    QCOMPARE(writer.syncDueUs().value_or(-1), 11 * Second);
    // At the latest a second after the row it covers: the backstop for a line gone quiet.
    QCOMPARE(writer.syncDeadlineUs().value_or(-1), 11 * Second + 400'000);
    writer.add(row(2));
    QVERIFY(writer.flush(11 * Second - 1));
    QCOMPARE(writer.syncCount(), 1);
    QCOMPARE(writer.syncDeadlineUs().value_or(-1), 11 * Second + 400'000); // still row 1's
    QVERIFY(writer.flush(11 * Second)); // nothing new, but the due sync
    QCOMPARE(writer.syncCount(), 2);

    QVERIFY(writer.flush(20 * Second)); // nothing written, nothing to sync
    QCOMPARE(writer.syncCount(), 2);
    QVERIFY(writer.sync(20 * Second));
    QCOMPARE(writer.syncCount(), 2);

    QVERIFY(!writer.syncDeadlineUs());

    writer.add(row(3));
    QVERIFY(writer.flush(11 * Second + 500'000));
    QCOMPARE(writer.syncCount(), 2);
    // Never before the sync may come: the last one was at 11 s.
    QCOMPARE(writer.syncDeadlineUs().value_or(-1), 12 * Second + 500'000);
    QVERIFY(writer.close(11 * Second + 600'000)); // the end syncs whatever the time
    QCOMPARE(writer.syncCount(), 3);
}

void RecordWriterTest::deletedFileIsAnError_data()
{
    QTest::addColumn<bool>("rowsAfter"); // rows written after the delete, else only the close
    QTest::newRow("at the next sync") << true;
    QTest::newRow("at the close") << false;
}

// Rows written into a deleted file reach no file, and write() never says so.
void RecordWriterTest::deletedFileIsAnError()
{
    QFETCH(bool, rowsAfter);
    const QString file = path("deleted.csv");
    RecordWriter writer;
    QVERIFY(writer.open(file, RecordWriter::Mode::Replace));
    writer.add(row(0));
    QVERIFY(writer.flush(0));
    QVERIFY(QFile::remove(file));
    if (rowsAfter) {
        writer.add(row(1));
        QVERIFY(writer.flush(Second / 2)); // written, not synced yet
        writer.add(row(2));
        QVERIFY(!writer.flush(2 * Second)); // the sync
        QCOMPARE(writer.errorNumber(), ENOENT);
    }
    QVERIFY(!writer.close(3 * Second));
    QCOMPARE(
        writer.errorString(),
        QStringLiteral("%1 was deleted during the recording; its rows are gone with it").arg(file));
}

void RecordWriterTest::shrunkByAnotherProgram_data()
{
    QTest::addColumn<int>("mode"); // RecordWriter::Mode
    QTest::addColumn<qsizetype>("keep"); // bytes the other program leaves; -1: it leaves all
    QTest::addColumn<bool>("asked"); // restartIfShrunk() before the next row
    QTest::addColumn<QByteArray>("expected"); // with the next row written

    const QByteArray whole = headerRow() + rows(0, 5);
    const QByteArray next = formatRow(row(5));
    const int create = int(RecordWriter::Mode::Create);
    QTest::newRow("emptied, a new file") << create << qsizetype(0) << true << headerRow() + next;
    QTest::newRow("emptied, a replaced file")
        << int(RecordWriter::Mode::Replace) << qsizetype(0) << true << headerRow() + next;
    QTest::newRow("emptied, an appended file")
        << int(RecordWriter::Mode::Append) << qsizetype(0) << true << headerRow() + next;
    // Not asked, the row still lands at the new end: no hole of NULs before it.
    QTest::newRow("emptied, not asked") << create << qsizetype(0) << false << next;
    const qsizetype three = (headerRow() + rows(0, 3)).size();
    QTest::newRow("cut inside a row") << create << three + 10 << true << whole.first(three) + next;
    QTest::newRow("cut at a row's end") << create << three << true << whole.first(three) + next;
    QTest::newRow("cut inside the header") << create << qsizetype(10) << true << headerRow() + next;
    QTest::newRow("not shrunk") << create << qsizetype(-1) << true << whole + next;
}

// logrotate's copytruncate: the file is copied, then emptied by another program, while the
// writer holds it open.
void RecordWriterTest::shrunkByAnotherProgram()
{
    QFETCH(int, mode);
    QFETCH(qsizetype, keep);
    QFETCH(bool, asked);
    QFETCH(QByteArray, expected);
    const QString file = path("rotated.csv");
    QFile::remove(file);
    if (mode != int(RecordWriter::Mode::Create))
        QVERIFY(setContents(file, headerRow() + rows(0, 2)));
    RecordWriter writer;
    QVERIFY2(writer.open(file, RecordWriter::Mode(mode)), qPrintable(writer.errorString()));
    const int first = writer.appended() ? 2 : 0;
    for (int i = first; i < 5; ++i)
        writer.add(row(i));
    QVERIFY(writer.flush(0));
    QCOMPARE(contents(file), headerRow() + rows(0, 5));
    QCOMPARE(writer.endOffset(), contents(file).size());
    if (keep >= 0)
        QCOMPARE(::truncate(QFile::encodeName(file).constData(), off_t(keep)), 0);

    if (asked) {
        QCOMPARE(writer.restartIfShrunk(), keep >= 0);
        QCOMPARE(writer.headerRestarted(), expected.startsWith(headerRow() + formatRow(row(5))));
        QVERIFY(!writer.restartIfShrunk()); // once per shrink
    }
    writer.add(row(5));
    QVERIFY(writer.close(Second));
    QCOMPARE(contents(file), expected);
    QVERIFY(!contents(file).contains('\0'));
}

void RecordWriterTest::opensTheNextFileAfresh()
{
    RecordWriter writer;
    QVERIFY(writer.open(path("first.csv"), RecordWriter::Mode::Create));
    writer.add(row(0));
    writer.add(row(1));
    QVERIFY(writer.close(0));
    QCOMPARE(writer.rowsWritten(), 2);
    QVERIFY(setContents(path("second.csv"), headerRow() + rows(7, 1)));
    QVERIFY2(writer.open(path("second.csv"), RecordWriter::Mode::Append),
             qPrintable(writer.errorString()));
    QVERIFY(writer.appended());
    QCOMPARE(writer.rowsWritten(), 0);
    QCOMPARE(writer.name(), path("second.csv"));
    writer.add(row(2));
    QVERIFY(writer.close(0));
    QCOMPARE(writer.rowsWritten(), 1);
    QCOMPARE(contents(path("first.csv")), headerRow() + rows(0, 2));
    QCOMPARE(contents(path("second.csv")), headerRow() + rows(7, 1) + rows(2, 1));
}

void RecordWriterTest::cannotCreate()
{
    RecordWriter writer;
    const QString file = path("no/such/folder.csv");
    QVERIFY(!writer.open(file, RecordWriter::Mode::Create));
    QCOMPARE(writer.errorString(),
             QStringLiteral("cannot open %1: No such file or directory").arg(file));
}

QUELMARO_CORE_TEST_MAIN(RecordWriterTest)
#include "test_record_writer.moc"
