#pragma once

// The recorder program quelmaro-rec as its tests drive it: started as a process, ended by the
// test one way or another, and the record file it writes read back as it grows. Header only:
// the including test names the program with QUELMARO_REC_PATH.

#include "RecordFile.h"
#include "WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

#include <functional>

namespace RecorderTesting {

#ifdef QUELMARO_REC_PATH
inline const QString recorderProgram = QStringLiteral(QUELMARO_REC_PATH);
#endif

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool setContents(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// The records of a file that is still being written; those of complete rows only.
inline QList<Recording::Record> recordsSoFar(const QString &path)
{
    Recording::RecordReader reader;
    reader.feed(contents(path));
    return reader.takeRecords();
}

inline QString describe(const QList<Recording::Record> &records)
{
    QStringList rows;
    for (const Recording::Record &r : records)
        rows << QString::fromUtf8(Recording::formatRow(r)).trimmed();
    return rows.join(u'\n');
}

// A file is there with its header once the port is open: what the master writes from then on
// is recorded.
inline bool waitForHeader(const QString &path)
{
    return waitUntil([&] { return contents(path).startsWith(Recording::headerRow()); });
}

inline bool waitForRecords(const QString &path, qsizetype count, int timeoutMs = 5000)
{
    return waitUntil([&] { return recordsSoFar(path).size() >= count; }, timeoutMs);
}

// An event line, as the recorder writes one off a terminal: its time, then the program's name.
inline bool isEventLine(const QString &line)
{
    static const QRegularExpression event(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) quelmaro-rec: "));
    return event.match(line).hasMatch();
}

// The lines of `text` that are events (or, with `events` false, all the others), each with
// its LF.
inline QString eventLines(const QString &text, bool events = true)
{
    QString kept;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size(); // after the last LF: empty, or cut short
        if ((!last || !lines[i].isEmpty()) && isEventLine(lines[i]) == events)
            kept += lines[i] + (last ? QString() : QStringLiteral("\n"));
    }
    return kept;
}

// libfaketime's library for programs with threads (Debian's package faketime); empty when it
// is not installed.
inline QString fakeTimeLibrary()
{
    const QDir lib(QStringLiteral("/usr/lib"));
    for (const QString &folder : lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = lib.filePath(folder + QStringLiteral("/faketime/libfaketimeMT.so.1"));
        if (QFile::exists(path))
            return path;
    }
    return {};
}

// The program under test, ended by the test one way or another.
class RecorderProcess
{
public:
    explicit RecorderProcess(const QString &program) { m_process.setProgram(program); }
#ifdef QUELMARO_REC_PATH
    RecorderProcess() : RecorderProcess(recorderProgram) { }
#endif
    ~RecorderProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process()
    {
        return m_process;
    }

    // The program's wall clock starts at `moment` ("2026-12-26 23:59:58", local time in
    // `timeZone`) and runs on from there; its monotonic clock is left alone. False, with the
    // reason, when libfaketime is not installed.
    bool fakeTime(const QString &moment, const QString &timeZone, QString *error)
    {
        const QString library = fakeTimeLibrary();
        if (library.isEmpty()) {
            *error = QStringLiteral("libfaketime is missing: install the package faketime "
                                    "(scripts/install-deps)");
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), library);
        environment.insert(QStringLiteral("FAKETIME"), u'@' + moment);
        environment.insert(QStringLiteral("FAKETIME_DONT_RESET"), QStringLiteral("1"));
        environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        // Its fix for old C libraries makes timed waits on the monotonic clock (QThread::wait
        // at the end of publishing) time out at once.
        environment.insert(QStringLiteral("FAKETIME_FORCE_MONOTONIC_FIX"), QStringLiteral("0"));
        environment.insert(QStringLiteral("TZ"), timeZone);
        // libfaketime reaches the C library's condition variables by versioned symbol, past
        // ThreadSanitizer, which then misses every wait's synchronisation (QThread::wait at
        // the end of publishing) and reports the worker's deletion after it as races. Under
        // it the sanitizer keeps quiet; the same code runs under it without libfaketime in
        // the other cases.
        if (environment.contains(QStringLiteral("TSAN_OPTIONS")))
            environment.insert(QStringLiteral("TSAN_OPTIONS"),
                               environment.value(QStringLiteral("TSAN_OPTIONS"))
                                   + QStringLiteral(":report_bugs=0"));
        m_process.setProcessEnvironment(environment);
        return true;
    }

    bool start(const QStringList &arguments)
    {
        m_process.setArguments(arguments);
        m_process.start();
        return m_process.waitForStarted(5000);
    }
    // Runs to its own end.
    bool run(const QStringList &arguments, int timeoutMs = 5000)
    {
        return start(arguments) && finish(timeoutMs);
    }
    bool finish(int timeoutMs = 5000)
    {
        if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            return false;
        m_output += m_process.readAllStandardOutput();
        m_errors += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit;
    }
    // SIGTERM, then its end; the exit code, -1 when it did not end normally in time.
    int terminate(int timeoutMs = 5000)
    {
        m_process.terminate();
        return finish(timeoutMs) ? m_process.exitCode() : -1;
    }
    int exitCode() const
    {
        return m_process.exitCode();
    }
    bool running() const
    {
        return m_process.state() != QProcess::NotRunning;
    }

    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    QString errors()
    {
        m_errors += m_process.readAllStandardError();
        return QString::fromUtf8(m_errors);
    }
    // Standard error without the event lines, and those alone.
    QString messages()
    {
        return eventLines(errors(), false);
    }
    QString events()
    {
        return eventLines(errors());
    }

private:
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_errors;
};

} // namespace RecorderTesting
