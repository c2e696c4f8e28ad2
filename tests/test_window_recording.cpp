// `quelmaro --record`: the window's lines, sends and the port's gaps in a record file.

#include "AnsiText.h"
#include "ComMainForm.h"
#include "ComPort.h"
#include "Controls.h"
#include "MappedPort.h"
#include "Reading.h"
#include "RecordFile.h"
#include "RecorderProcess.h"
#include "SavedEnvironment.h"
#include "Startup.h"
#include "TestApplication.h"
#include "WindowRecording.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using Recording::Record;
using Recording::RecordKind;
using Mode = Recording::RecordWriter::Mode;

namespace {

// An unreadable file, one that readRecords does not accept and one without rows all come back as
// an empty list. The callers compare with non-empty lists or check the size, so a failure here
// still fails the test.
QList<Record> recordsIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto result = Recording::readRecords(file.readAll());
    return result.ok() ? result.records : QList<Record>();
}

// The "<missing>" marker keeps a file that cannot be opened apart from an empty one, whose
// contents are also a valid answer.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The file is truncated first, so a left-over longer file leaves no tail. The QFile closes on
// return, and callers can open the path at once.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// One "kind:content" string per record, with the value in its base unit: "10.000000123 MHz" gives
// "reading:10000000.123Hz". Times are left out, so the expected lists do not depend on the clock.
QStringList describe(const QList<Record> &records)
{
    QStringList out;
    for (const Record &r : records)
        out << Recording::kindName(r.kind) + QLatin1Char(':')
                + (r.kind == RecordKind::Reading ? Recording::formatValue(r.value) + r.unit
                                                 : r.text);
    return out;
}

// Received rows as both programs must agree on them: kind, value, unit and text.
QStringList receivedRows(const QList<Record> &records)
{
    QStringList out;
    for (const Record &r : records) {
        // Sent and gap rows are left out, as they do not come from the received bytes. Passing all
        // four strings to one arg() call keeps a "%1" inside a received text from being replaced
        // in turn.
        if (r.kind == RecordKind::Reading || r.kind == RecordKind::Text)
            out << QStringLiteral("%1|%2|%3|%4")
                       .arg(Recording::kindName(r.kind), Recording::formatValue(r.value), r.unit,
                            r.text);
    }
    return out;
}

// Plays `writes` into the window one write at a time, each read by the window before the
// next goes out, and returns the file's records once the window has gone.
QList<Record> recordThroughWindow(PtyPair &pty, const QString &path,
                                  const QList<QByteArray> &writes)
{
    // Declared outside the form's block, so it outlives the form. It is still alive when the file
    // is read at the end, so the rows must have reached the file without its destructor.
    WindowRecording recording;
    {
        TForm1 form;
        // The recording is attached before show(), which connects the port, so the first line
        // received is already recorded.
        recordWindow(form, recording, path, Mode::Create);
        if (!recording.isOpen())
            return {};
        form.show();
        if (!form.ComPort->Connected())
            return {};
        // The log is compared with all bytes sent so far, not with the last piece: a repeated
        // piece such as "5 Hz\r\n" would otherwise match the old text before the window had read
        // the new one.
        QByteArray sent;
        for (const QByteArray &bytes : writes) {
            sent += bytes;
            if (!pty.write(bytes))
                return {};
            // Kept under the log's limit, so the log shows all that was read.
            if (!QTest::qWaitFor([&] { return form.Memo1->Text().endsWith(ansiToString(sent)); }))
                return {};
        }
    }
    // Read after the form has been destroyed with its port still open. The expected lists of the
    // callers hold no gap row for that, so closing the window must not add one.
    return recordsIn(path);
}

} // namespace

// Drives the window, the recording on its own and the finished programs against pseudo-terminals
// and temporary files, then reads the record file back and compares whole lists of rows. A
// missing, extra or reordered row therefore fails a test. The mapped port is started and stopped
// around each test function and data row, while the directory stays for the whole run.
class TestWindowRecording : public QObject
{
    Q_OBJECT

    MappedPty m_com2;
    // Files of earlier tests and data rows remain here, and Mode::Create refuses an existing file.
    // A new test needs a file name of its own or must remove the old file first.
    QTemporaryDir m_dir;

private slots:
    // Runs before each data row too. The error list is shared by the tests, and some of them
    // expect exactly one message, so it has to start empty.
    void init()
    {
        QVERIFY2(m_com2.start(), qPrintable(m_com2.errorString()));
        QVERIFY(m_dir.isValid());
        errors().clear();
    }
    void cleanup() { m_com2.stop(); }

    void recordsLinesSendsAndGaps()
    {
        const QString path = m_dir.filePath(QStringLiteral("window.csv"));
        WindowRecording recording;
        {
            TForm1 form;
            recordWindow(form, recording, path, Mode::Create);
            QVERIFY(recording.isOpen());
            form.show();
            QVERIFY(form.ComPort->Connected());

            QVERIFY(m_com2.pty().write("  10.000000123 MHz\r\nOK D 22.12.2026\r\r\n"));
            // The caption shows the newest line, so waiting for the second line means both were
            // read before the send, which fixes the order of the rows. The doubled CR adds neither
            // text nor a row.
            QTRY_COMPARE(form.Panel1->Caption(), QStringLiteral("OK D 22.12.2026"));
            form.ComboBox1->setEditText(QStringLiteral("F0"));
            form.Button_SendClick();
            // The port gets the command with CR LF, while the record row holds just "F0".
            QCOMPARE(m_com2.pty().read(2000, 4), QByteArray("F0\r\n"));

            form.Button_OpenClick(); // the operator closes
            form.Button_OpenClick(); // and opens again
            QVERIFY(form.ComPort->Connected());
            // With the master side closed, reads on the slave side fail with EIO, which is the
            // errno 5 in the last gap row.
            m_com2.pty().closeMaster(); // the adapter is pulled
            QTRY_VERIFY(!form.ComPort->Connected());
        }
        // The first opening by show() has no row; "port opened" stands for the second one.
        // Destroying the form after the device was lost adds nothing either.
        QCOMPARE(describe(recordsIn(path)),
                 QStringList({"reading:10000000.123Hz", "text:OK D 22.12.2026", "sent:F0",
                              "gap:port closed", "gap:port opened", "gap:device lost (errno 5)"}));
    }

    // The readout shows the newest line of a read; the record keeps every line, in order,
    // however the counter's bytes were cut into writes.
    void everyLineWhateverTheChunking_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QStringList>("rows");
        using W = QList<QByteArray>;
        QTest::newRow("four lines in one write")
            << W{"A\r\nB\r\nC\r\nD\r\n"} << QStringList({"text:A", "text:B", "text:C", "text:D"});
        QTest::newRow("eight readings, four in one write")
            << W{"1 Hz\r\n", "2 Hz\r\n", "3 Hz\r\n4 Hz\r\n5 Hz\r\n6 Hz\r\n", "7 Hz\r\n", "8 Hz\r\n"}
            << QStringList({"reading:1Hz", "reading:2Hz", "reading:3Hz", "reading:4Hz",
                            "reading:5Hz", "reading:6Hz", "reading:7Hz", "reading:8Hz"});
        // The first two pieces join to "10.000000123 MHz". Its CR ends one write and its LF starts
        // the next, which must count as one line end and not add an empty row.
        QTest::newRow("lines split across writes")
            << W{"  10.0000", "00123 MHz\r", "\n  12.5 kHz\r\n  7", " Hz\r\n"}
            << QStringList({"reading:10000000.123Hz", "reading:12500Hz", "reading:7Hz"});
        // Three lines of 20 bytes, 60 in all. The last digits differ, so a lost, repeated or
        // swapped line shows in the comparison.
        QTest::newRow("more than one read's worth in one write")
            << W{"  10.000000123 MHz\r\n  10.000000124 MHz\r\n  10.000000125 MHz\r\n"}
            << QStringList(
                   {"reading:10000000.123Hz", "reading:10000000.124Hz", "reading:10000000.125Hz"});
    }

    void everyLineWhateverTheChunking()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QStringList, rows);
        // The data row's name becomes the file name. Names must therefore stay unique and usable
        // as file names, or Mode::Create finds an earlier row's file.
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".csv");
        // When the port, the recording or a wait fails, recordThroughWindow returns an empty list,
        // which shows up here as a mismatch.
        QCOMPARE(describe(recordThroughWindow(m_com2.pty(), path, writes)), rows);
    }

    // The same bytes into the window and into quelmaro-rec give the same rows.
    void windowAndRecorderAgree()
    {
        // Mixed line ends: bare LF, CR LF, CR CR LF, LF CR and a CR LF cut between writes. Blank
        // lines give no row, which leaves 2+1+1+2+1+2+1+1 = 11 rows, counting a cut line where it
        // began. "T   1.0" and "001 ms" join to "1.0001 ms". The literal with \xB0 is split
        // because a hex escape takes in all hex digits that follow, and the C would become part of
        // it.
        const QList<QByteArray> writes{"x\nyz 5 Hz\r\n",
                                       "\n3.000 Hz\r\n",
                                       "OK D 22.12.2026\r\r\n",
                                       "LF CR\n\r 1.5 kHz\r",
                                       "\n23.4 \xB0"
                                       "C \x8A\r\n",
                                       "A\r\nB\r\n\n  T   1.0",
                                       "001 ms\r\n",
                                       "\"quoted\", 2\r\n"};

        const QList<Record> window
            = recordThroughWindow(m_com2.pty(), m_dir.filePath(QStringLiteral("w.csv")), writes);
        QVERIFY(!window.isEmpty());

        // The recorder gets a pseudo-terminal of its own, so the two programs do not compete for
        // the same bytes.
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        const QString recorded = m_dir.filePath(QStringLiteral("r.csv"));
        RecorderTesting::RecorderProcess recorder;
        QVERIFY(recorder.start({QStringLiteral("--port"), pty.slavePath(), recorded}));
        // The header in the file shows that the recorder has started work; the writes wait for it.
        QVERIFY2(RecorderTesting::waitForHeader(recorded), qPrintable(recorder.errors()));
        for (const QByteArray &bytes : writes) {
            QVERIFY(pty.write(bytes));
            QTest::qWait(20); // each write a read of its own, as far as the recorder goes
        }
        // Waits for as many records as the window wrote. Stopping the recorder earlier could cut
        // the comparison short.
        QVERIFY(RecorderTesting::waitForRecords(recorded, window.size()));
        QCOMPARE(recorder.terminate(), 0);

        const QStringList expected = receivedRows(window);
        // A fixed count as well as the comparison: two programs that dropped the same line would
        // still agree with each other.
        QCOMPARE(expected.size(), 11);
        QCOMPARE(receivedRows(recordsIn(recorded)), expected);
        // A bare LF ends a line, so "x" stands alone. A text row has value 0 and an empty unit.
        QVERIFY2(expected.contains(QStringLiteral("text|0||x")), qPrintable(expected.join('\n')));
        QVERIFY(expected.contains(QStringLiteral("reading|3|Hz|3.000 Hz")));
    }

    void fileThatCannotBeUsedIsShownAndTheWindowRuns()
    {
        // The file exists before the recording starts, and Mode::Create must refuse it instead of
        // emptying it.
        const QString path = m_dir.filePath(QStringLiteral("existing.csv"));
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me\n");
        existing.close();

        WindowRecording recording;
        TForm1 form;
        recordWindow(form, recording, path, Mode::Create);
        QVERIFY(!recording.isOpen());
        form.show();
        QTRY_COMPARE(errors().texts().size(), 1);
        QVERIFY2(errors().texts()[0].startsWith(QStringLiteral("The recording was not started")),
                 qPrintable(errors().texts()[0]));
        // A refused recording must not keep the port closed: the window connects and shows
        // readings as usual.
        QVERIFY(form.ComPort->Connected());
        QVERIFY(m_com2.pty().write("12 Hz\r\n"));
        QTRY_COMPARE(form.Panel1->Caption(), QStringLiteral("12 Hz"));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep me\n"));
    }

    void appendAddsRowsWithoutASecondHeader()
    {
        const QString path = m_dir.filePath(QStringLiteral("twice.csv"));
        // The first pass makes the file, the second adds to it. Form and recording are destroyed
        // at the end of each pass, so the file is closed before Append opens it.
        for (const Mode mode : {Mode::Create, Mode::Append}) {
            WindowRecording recording;
            TForm1 form;
            recordWindow(form, recording, path, mode);
            QVERIFY(recording.isOpen());
            form.show();
            QVERIFY(m_com2.pty().write("5 Hz\r\n"));
            QTRY_COMPARE(form.Panel1->Caption(), QStringLiteral("5 Hz"));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count("time,elapsed_s"), 1);
        // Two sessions follow each other without a gap row when the last row is whole.
        QCOMPARE(describe(recordsIn(path)), QStringList({"reading:5Hz", "reading:5Hz"}));
    }

    void refusedFileIsShownAndTheWindowRuns_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Mode>("mode");
        QTest::newRow("FIFO") << "fifo" << Mode::Create;
        QTest::newRow("FIFO, append") << "fifo" << Mode::Append;
        QTest::newRow("written by another program") << "locked" << Mode::Append;
        // Replace has to find the lock before it empties the file; the contents are compared
        // afterwards.
        QTest::newRow("written by another program, replace") << "locked" << Mode::Replace;
        QTest::newRow("another user's link") << "link" << Mode::Replace;
    }

    // Nothing that would hold the window in open() (a FIFO), take rows another writer's rows
    // would mix with, or write where another user's link points (as root).
    void refusedFileIsShownAndTheWindowRuns()
    {
        QFETCH(QString, kind);
        QFETCH(Mode, mode);
        QString path = m_dir.filePath(QStringLiteral("refused.csv"));
        // The previous data row may have left a FIFO or a file under this name. The result is
        // ignored, as the first row finds nothing to remove.
        QFile::remove(path);
        // A header alone is a valid record file, so Append has no reason to refuse it for its
        // contents.
        const QByteArray before = Recording::headerRow();
        QString expected;
        int holder = -1;
        QTemporaryDir mine;
        QVERIFY(mine.isValid());
        const QString target = mine.filePath(QStringLiteral("root.csv"));
        if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
            expected = QStringLiteral("cannot open %1: a FIFO, not a regular file.");
        } else if (kind == u"locked") {
            QVERIFY(writeFile(path, before));
            // This process holds it, through another open file, as another program would.
            holder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(holder >= 0);
            // flock() locks belong to the open file, not to the process, so a second open within
            // this process conflicts as well. That is why the expected message names this
            // process's own id.
            QCOMPARE(::flock(holder, LOCK_EX), 0);
            expected = QStringLiteral("%1 is being written by another program (process ")
                + QString::number(::getpid()) + u')';
        } else {
            // Giving files to another user needs root, so without it this data row is skipped, not
            // failed.
            if (::geteuid() != 0)
                QSKIP("planting another user's link takes root");
            QVERIFY(writeFile(target, before));
            const QString theirs = m_dir.filePath(QStringLiteral("theirs"));
            QVERIFY(QDir().mkpath(theirs));
            path = theirs + QStringLiteral("/refused.csv");
            QVERIFY(QFile::link(target, path));
            QCOMPARE(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
            // lchown() changes the link itself; chown() would follow it and hand over the target,
            // and the link would still be root's.
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            expected = QStringLiteral("cannot open %1: a symbolic link of user 65534 on the way "
                                      "(only your own links and root's are followed)");
        }
        {
            WindowRecording recording;
            TForm1 form;
            recordWindow(form, recording, path, mode);
            QVERIFY(!recording.isOpen());
            form.show();
            QTRY_COMPARE(errors().texts().size(), 1);
            QCOMPARE(errors().texts()[0],
                     QStringLiteral("The recording was not started: ") + expected.arg(path));
            QVERIFY(form.ComPort->Connected());
        }
        // The holder is set for the locked case alone. Reading the path for a FIFO would block in
        // open(), as no writer is there.
        if (holder >= 0) {
            ::close(holder);
            QCOMPARE(contents(path), before);
        }
        // Read by its own path in the other directory, to show that Replace did not empty the file
        // behind the link.
        if (kind == u"link")
            QCOMPARE(contents(target), before);
    }

    // The rows of a deleted file reach no file: the recording stops within a second and says
    // why, once.
    void deletedFileStopsTheRecording()
    {
        const QString path = m_dir.filePath(QStringLiteral("deleted.csv"));
        QFile::remove(path);
        WindowRecording recording;
        QString error;
        QVERIFY2(recording.open(path, Mode::Create, &error), qPrintable(error));
        QStringList stopped;
        recording.OnWriteError = [&](const QString &message) {
            stopped << message;
        };
        recording.line(u"1 Hz");
        // On Unix an open file can still be written after its name is removed, so writing "2 Hz"
        // need not fail. The deletion has to be noticed in another way.
        QVERIFY(QFile::remove(path));
        recording.line(u"2 Hz");
        // The wait runs the event loop, and three seconds leave room for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 3000);
        QCOMPARE(stopped[0],
                 QStringLiteral("%1 was deleted during the recording; its rows are gone with it")
                     .arg(path));
        QVERIFY(!recording.isOpen());
    }

    // logrotate's copytruncate copies the file and empties it: the next row starts it again
    // with its header and a gap row; cut short instead, it goes on after the last whole row.
    void truncatedByAnotherProgram_data()
    {
        QTest::addColumn<bool>("emptied"); // else cut in the middle of its second row
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("emptied") << true
                                 << QStringList({"gap:file truncated by another program; started "
                                                 "again",
                                                 "reading:3Hz"});
        QTest::newRow("cut short") << false
                                   << QStringList({"reading:1Hz",
                                                   "gap:file truncated by another program; going "
                                                   "on",
                                                   "reading:3Hz"});
    }

    void truncatedByAnotherProgram()
    {
        QFETCH(bool, emptied);
        QFETCH(QStringList, rows);
        const QString path = m_dir.filePath(QStringLiteral("rotated.csv"));
        QFile::remove(path);
        WindowRecording recording;
        QString error;
        QVERIFY2(recording.open(path, Mode::Create, &error), qPrintable(error));
        recording.line(u"1 Hz");
        recording.line(u"2 Hz");
        const QByteArray before = contents(path);
        // Offset of the second row: one past the line end that follows "1 Hz". Cutting at
        // secondRow + 10 leaves the header, the first row and 10 bytes of the second.
        const qint64 secondRow = before.indexOf("\n", before.indexOf("1 Hz")) + 1;
        QVERIFY(QFile::resize(path, emptied ? 0 : secondRow + 10));
        // No events run between the cut and the check, so line() itself has to notice the shorter
        // file before it writes.
        recording.line(u"3 Hz");
        const QByteArray after = contents(path);
        QVERIFY(after.startsWith(Recording::headerRow()));
        // Writing on at the old offset, past the new end, would make the file system fill the
        // space between with zero bytes.
        QVERIFY(!after.contains('\0'));
        // "2 Hz" is in neither list: its row went with the cut, and its 10 left-over bytes must be
        // removed too.
        QCOMPARE(describe(recordsIn(path)), rows);
    }

    // A window or recorder killed in the middle of a write left part of a row: cut off, and
    // said so in a gap row, before the new rows.
    void appendCutsATornLastRow()
    {
        const QString path = m_dir.filePath(QStringLiteral("torn.csv"));
        Record before = Recording::receivedRecord(u"7 Hz", 1'780'000'000'000, 3600, 0);
        const QByteArray whole = Recording::headerRow() + Recording::formatRow(before);
        // The first 25 bytes of a row, without its line end. The gap row reports this same number,
        // so the two change together.
        const QByteArray torn = Recording::formatRow(before).first(25);
        QVERIFY(writeFile(path, whole + torn));
        {
            // The block closes the recording before the file is read back.
            WindowRecording recording;
            QString error;
            QVERIFY2(recording.open(path, Mode::Append, &error), qPrintable(error));
            recording.line(u"8 Hz");
        }
        QCOMPARE(describe(recordsIn(path)),
                 QStringList(
                     {"reading:7Hz", "gap:incomplete last row cut off (25 bytes)", "reading:8Hz"}));
    }

    // The program itself against the simulated counter, ended as the operator's session ends.
    void programRecordsTheSimulator()
    {
        const QString path = m_dir.filePath(QStringLiteral("simulated.csv"));
        QProcess program;
        // Starts from the current environment, so the program still finds what it needs to run.
        // The offscreen platform lets it open its window without a display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUELMARO_SIM"), QStringLiteral(QUELMARO_SIM_PATH));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUELMARO_PATH),
                      {QStringLiteral("--simulate"), QStringLiteral("--record"), path});
        QVERIFY(program.waitForStarted());
        // The simulator sends a reading twice a second.
        QTRY_VERIFY_WITH_TIMEOUT(describe(recordsIn(path)).count() >= 2, 5000);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(5000));
        // SIGTERM by default kills a process, which would be CrashExit. NormalExit with code 0
        // shows that the program caught the signal and ended by itself.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // Read again, since more rows may have come between the wait and the end. Neither the
        // start nor the shutdown may add a gap row, as each record must be a reading.
        const QList<Record> records = recordsIn(path);
        QVERIFY(records.size() >= 2);
        for (const Record &r : records) {
            QCOMPARE(r.kind, RecordKind::Reading);
            QCOMPARE(r.unit, QStringLiteral("Hz"));
            // Allows less than 100 Hz either side of 10 MHz, so the simulated readings may vary.
            QVERIFY2(qAbs(r.value - 1e7) < 100, qPrintable(QString::number(r.value, 'f', 3)));
        }
    }

    // --plot hands the record file on after --: a name with a leading dash stays a file.
    void plotWindowGetsTheFileAsAFile()
    {
        const QString noted = m_dir.filePath(QStringLiteral("plot-arguments"));
        const QString standIn = m_dir.filePath(QStringLiteral("fake-plot"));
        // The script writes one argument per line to a temporary file and then renames it. The
        // rename within one directory is a single step, so the noted file is complete as soon as
        // it exists.
        QVERIFY(writeFile(standIn,
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0-arguments.tmp\"\n"
                          "mv \"$0-arguments.tmp\" \""
                              + QFile::encodeName(noted) + "\"\n"));
        QVERIFY(
            QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        SavedEnvironment environment;
        environment.set("QUELMARO_PLOT", QFile::encodeName(standIn));
        QVERIFY(startPlotWindow(QStringLiteral("-odd.csv")));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(noted), 5000);
        // The separator comes first, so "-odd.csv" after it cannot be taken for an option.
        QCOMPARE(contents(noted), QByteArray("--\n-odd.csv\n"));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode"); // -1: runs
        QTest::newRow("record") << QStringList{"--record", "a.csv"} << -1;
        QTest::newRow("record=") << QStringList{"--record=a.csv", "--plot"} << -1;
        QTest::newRow("append") << QStringList{"--record", "a.csv", "--append"} << -1;
        QTest::newRow("no file") << QStringList{"--record"} << 2;
        // --append and --plot need --record, and --append excludes --force; each of these is a
        // usage error.
        QTest::newRow("append alone") << QStringList{"--append"} << 2;
        QTest::newRow("plot alone") << QStringList{"--plot"} << 2;
        QTest::newRow("both") << QStringList{"--record", "a.csv", "--append", "--force"} << 2;
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        const StartupCommandLine line = parseStartup(args);
        // Folds the outcome into one number: the usage exit code for an error, -1 for anything
        // else. The record path is then checked for the rows that run, all of which name a.csv.
        QCOMPARE(line.action == Cli::Action::Error ? Cli::ExitUsage : -1, exitCode);
        if (exitCode == -1)
            QCOMPARE(line.options.recordPath, QStringLiteral("a.csv"));
    }
};

// A Q_OBJECT class defined in a .cpp file needs moc's output compiled with it, so the .moc include
// has to stay after the class.
QUELMARO_TEST_MAIN(TestWindowRecording)

#include "test_window_recording.moc"
