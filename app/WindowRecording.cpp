#include "WindowRecording.h"

#include "Application.h"
#include "ComMainForm.h"
#include "ComPort.h"
#include "Exception.h"
#include "Startup.h"

#include <QDateTime>
#include <QProcess>

#include <memory>
#include <utility>

using Recording::Record;
using Recording::RecordKind;
using Recording::RecordWriter;

WindowRecording::WindowRecording(QObject *parent) : QObject(parent)
{
    m_sync.setSingleShot(true);
    connect(&m_sync, &QTimer::timeout, this, &WindowRecording::syncNow);
}

WindowRecording::~WindowRecording()
{
    if (m_writer.isOpen())
        m_writer.close(m_clock.nsecsElapsed() / 1000);
}

bool WindowRecording::open(const QString &path, RecordWriter::Mode mode, QString *error)
{
    m_path = path;
    m_clock.start();
    if (!m_writer.open(path, mode)) {
        if (error)
            *error = m_writer.errorString();
        return false;
    }
    // A window or recorder killed in the middle of a write left part of a row, now cut off.
    if (m_writer.cutBytes() > 0)
        gap(QStringLiteral("incomplete last row cut off (%1 bytes)").arg(m_writer.cutBytes()));
    return true;
}

void WindowRecording::line(QStringView text)
{
    if (!m_writer.isOpen())
        return;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    write(Recording::receivedRecord(text, nowMs, m_offsets.offsetAt(nowMs),
                                    m_clock.nsecsElapsed() / 1000));
}

void WindowRecording::sent(QStringView command)
{
    Record record;
    record.kind = RecordKind::Sent;
    record.text = command.toString();
    write(std::move(record));
}

void WindowRecording::gap(const QString &what)
{
    Record record;
    record.kind = RecordKind::Gap;
    record.text = what;
    write(std::move(record));
}

void WindowRecording::write(Record record)
{
    if (!m_writer.isOpen())
        return;
    if (record.timeMs == 0) {
        record.timeMs = QDateTime::currentMSecsSinceEpoch();
        record.utcOffsetS = m_offsets.offsetAt(record.timeMs);
        record.elapsedUs = m_clock.nsecsElapsed() / 1000;
    }
    // logrotate's copytruncate empties the file under the window; the next row would
    // otherwise go on from the empty file's top without a header.
    if (m_writer.restartIfShrunk()) {
        Record mark;
        mark.kind = RecordKind::Gap;
        mark.text = m_writer.restartGapText();
        mark.timeMs = record.timeMs; // just before the row
        mark.utcOffsetS = record.utcOffsetS;
        mark.elapsedUs = record.elapsedUs;
        m_writer.add(mark);
    }
    m_writer.add(record);
    const qint64 nowUs = m_clock.nsecsElapsed() / 1000;
    if (!m_writer.flush(nowUs)) {
        stop(nowUs);
        return;
    }
    if (const auto due = m_writer.syncDueUs(); due && !m_sync.isActive())
        m_sync.start(int(std::max<qint64>(0, (*due - nowUs + 999) / 1000)));
}

void WindowRecording::syncNow()
{
    const qint64 nowUs = m_clock.nsecsElapsed() / 1000;
    if (m_writer.isOpen() && !m_writer.sync(nowUs))
        stop(nowUs);
}

void WindowRecording::stop(qint64 nowUs)
{
    // Reported once; the file keeps every whole row written before.
    const QString message = m_writer.errorString();
    m_writer.close(nowUs);
    if (OnWriteError)
        OnWriteError(message);
}

void recordWindow(TForm1 &form, WindowRecording &recording, const QString &path,
                  RecordWriter::Mode mode)
{
    QString error;
    if (!recording.open(path, mode, &error)) {
        showWhenRunning(QStringLiteral("The recording was not started: %1").arg(error));
        return;
    }
    recording.OnWriteError = [](const QString &message) {
        Application->ShowException(
            Exception(QStringLiteral("The recording has stopped: %1").arg(message)));
    };
    TComPort &port = *form.ComPort;
    form.OnLineReceived = [&recording](const QString &line) {
        recording.line(line);
    };
    form.sender().OnSent = [&recording](const QString &command) {
        recording.sent(command);
    };

    // The first open at start and the last close at the end are no gap in the readings.
    auto opens = std::make_shared<int>(0);
    auto lost = std::make_shared<bool>(false);
    QObject::connect(&port, &TComPort::opened, &recording, [&recording, opens] {
        if ((*opens)++ > 0)
            recording.gap(QStringLiteral("port opened"));
    });
    QObject::connect(&port, &TComPort::closed, &recording, [&recording, lost, &form] {
        // Without its controls the window is going, and the recording with it.
        if (!std::exchange(*lost, false) && form.openButtonExists())
            recording.gap(QStringLiteral("port closed"));
    });
    QObject::connect(
        &port, &TComPort::failureReported, &recording,
        [&recording, lost](const std::exception &e) {
            const auto *failure = dynamic_cast<const EComPort *>(&e);
            if (failure && failure->Code() == CE_CLEARCOMFAILED) {
                *lost = true;
                recording.gap(QStringLiteral("device lost (errno %1)").arg(failure->WinCode()));
            }
        },
        Qt::DirectConnection);
}

bool startPlotWindow(const QString &path)
{
    const QString program = companionProgram("QUELMARO_PLOT", QStringLiteral("quelmaro-plot"),
                                             QStringLiteral("plot"));
    // After --, a file whose name starts with a dash is still a file.
    if (QProcess::startDetached(program, {QStringLiteral("--"), path}))
        return true;
    showWhenRunning(QStringLiteral("The plot window did not start: %1").arg(program));
    return false;
}
