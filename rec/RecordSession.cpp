#include "RecordSession.h"

#include "AnsiText.h"
#include "ComPortHandOver.h"
#include "PublishPayload.h"
#include "RecLogging.h"
#include "StatisticsReport.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <grp.h>
#include <sys/stat.h>

namespace Recorder {

using Recording::Record;
using Recording::RecordKind;

namespace {

// The port receives in bigger gulps than the window's: a flood costs fewer hand-overs.
constexpr int InputQueueBytes = 65536;

ScheduleSettings scheduleSettings(const RecordOptions &options, const Clock &clock)
{
    ScheduleSettings settings;
    if (options.start)
        settings.startMs = startMoment(*options.start, clock.wallMs());
    settings.intervalUs = options.intervalUs;
    settings.poll = options.poll.has_value();
    settings.durationUs = options.durationUs;
    settings.count = options.count;
    return settings;
}

Recording::RecordWriter::Mode writerMode(const RecordOptions &options)
{
    if (options.append)
        return Recording::RecordWriter::Mode::Append;
    if (options.force)
        return Recording::RecordWriter::Mode::Replace;
    return Recording::RecordWriter::Mode::Create;
}

bool deviceGoneError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

// What would let this user open the device: the dialout group only helps where the device
// belongs to a group that may read and write it.
QString accessHint(const QString &devicePath)
{
    struct stat st = {};
    if (devicePath.isEmpty() || ::stat(QFile::encodeName(devicePath).constData(), &st) != 0)
        return {};
    const bool groupMay = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    const group *owner = ::getgrgid(st.st_gid);
    const QString groupName
        = owner ? QString::fromLocal8Bit(owner->gr_name) : QString::number(st.st_gid);
    if (groupMay)
        // Serial devices belong to the group dialout; the usual cause, and its cure.
        return QStringLiteral(". Add yourself to the %1 group (sudo adduser $USER %1) and log "
                              "in again.")
            .arg(groupName);
    return QStringLiteral(" (mode %1, group %2: no group may use it; a udev rule or the "
                          "administrator must give it to one, such as dialout)")
        .arg(QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'), groupName);
}

// "cannot open COM2 (/dev/ttyS1): Permission denied"
QString portError(const QString &port, const std::exception &error, const QString &devicePath = {})
{
    const auto *failure = dynamic_cast<const EComPort *>(&error);
    if (!failure)
        return QStringLiteral("%1: %2").arg(port, QString::fromUtf8(error.what()));
    const QString system = failure->WinCode() > 0
        ? QString::fromLocal8Bit(std::strerror(failure->WinCode()))
        : QStringLiteral("no error number");
    if (failure->Code() == CE_OPENFAILED && failure->WinCode() == EACCES)
        return QStringLiteral("cannot open %1: %2%3").arg(port, system, accessHint(devicePath));
    if (failure->Code() == CE_OPENFAILED)
        return QStringLiteral("cannot open %1: %2").arg(port, system);
    return QStringLiteral("%1: %2: %3").arg(port, EComPort::CodeText(failure->Code()), system);
}

} // namespace

void WrittenFigures::written(qint64 rows)
{
    const auto count = size_t(std::clamp<qint64>(rows - m_rows, 0, qint64(m_waiting.size())));
    for (size_t i = 0; i < count; ++i) {
        if (m_waiting[i].kind == RecordKind::Reading)
            ++m_readings;
        m_figures.add(m_waiting[i]);
    }
    m_rows = rows;
    m_waiting.clear(); // keeps its capacity for the next rows
}

RecordSession::RecordSession(const RecordOptions &options, const Clock &clock,
                             TerminalStatus &status)
    : m_options(options), m_clock(clock), m_status(status),
      m_schedule(scheduleSettings(options, clock), clock), m_figures(options.statistics)
{
    // This thread only records: reading here too spares a thread wake-up per reading.
    m_port.setReadsOnOwnThread(true);
    m_handOver = std::make_unique<RxHandOver>(m_port, [this] { receive(); });
    connect(
        &m_port, &TComPort::failureReported, this,
        [this](const std::exception &error) { portFailed(error); }, Qt::DirectConnection);
    connect(&m_port, &TComPort::closed, this, [this] { portClosed(); });

    m_tickTimer.setSingleShot(true);
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] { tick(); });
    m_reopenTimer.setInterval(ReopenMs);
    connect(&m_reopenTimer, &QTimer::timeout, this, [this] { reopen(); });
    m_syncTimer.setSingleShot(true);
    // A coarse timer may fire a little early, and the sync would then take three wake-ups.
    m_syncTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_syncTimer, &QTimer::timeout, this, [this] { syncNow(); });
    m_statusTimer.setInterval(StatusMs);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] { drawStatus(); });
}

RecordSession::~RecordSession()
{
    closePort(); // the hand-over must not outlive an open port
}

std::optional<int> RecordSession::start()
{
    // The broker before the port: lines that waited in the port while the start waited for
    // the broker would be stamped late.
    if (const auto failed = startPublisher())
        return failed;
    try {
        applyLineOptions(m_port, m_options.line);
        TComBuffer buffer = m_port.Buffer();
        buffer.InputSize = InputQueueBytes;
        m_port.SetBuffer(buffer);
    } catch (const std::exception &e) {
        report(QStringLiteral("cannot set up the port: %1").arg(QString::fromUtf8(e.what())));
        return ExitPort;
    }
    try {
        m_port.Open();
    } catch (const std::exception &e) {
        closePort(); // a failure after the device was opened leaves it open
        report(portError(portDescription(m_port, m_options.line), e, m_port.devicePath()));
        return ExitPort;
    }
    QString reason;
    const auto names = FileNamePattern::parse(m_options.file, &reason);
    if (!names) {
        closePort();
        report(reason);
        return ExitUsage;
    }
    m_names = *names;
    const qint64 now = m_clock.wallMs();
    const QString name = m_names.expand(now, m_offsets.offsetAt(now));
    if (!m_writer.open(name, writerMode(m_options))) {
        closePort();
        QString text = m_writer.errorString();
        if (m_writer.errorNumber() == EEXIST)
            text = QStringLiteral("%1 exists already; nothing recorded (--append adds to it, "
                                  "--force replaces it)")
                       .arg(name);
        else if (m_writer.errorNumber() == EWOULDBLOCK)
            text += QStringLiteral("; nothing recorded");
        report(text);
        return ExitFile;
    }
    m_files << m_writer.name();
    if (m_writer.cutBytes() > 0)
        report(QStringLiteral("%1 ended in an incomplete row, left by a recorder that was "
                              "killed; its %2 bytes are cut off")
                   .arg(name)
                   .arg(m_writer.cutBytes()));
    event(QStringLiteral("recording %1 to %2%3%4")
              .arg(portDescription(m_port, m_options.line), m_writer.name(),
                   m_writer.appended() ? QStringLiteral(", appending") : QString(),
                   m_publisher ? QStringLiteral(", publishing to ") + m_options.publish->url()
                               : QString()));
    if (m_publisher)
        m_publisher->attach(name, m_writer.appended(), m_writer.endOffset(), 0);
    if (m_status.active())
        m_statusTimer.start();
    // Begins now unless --start says otherwise: a line that arrives once the file is there is
    // recorded.
    tick();
    return std::nullopt;
}

std::optional<int> RecordSession::startPublisher()
{
    if (!m_options.publish)
        return std::nullopt;
    m_publisher = std::make_unique<Publisher>(*m_options.publish);
    QString text;
    if (!m_publisher->prepare(&text)) {
        m_publisher.reset();
        report(text);
        return ExitUsage;
    }
    m_publisher->onMessages = [this] {
        reportPublisher();
    };
    const Publisher::Outcome outcome = m_publisher->connectFirst(&text);
    if (outcome == Publisher::Outcome::Refused) {
        m_publisher.reset();
        report(text);
        return ExitBrokerRefused;
    }
    if (outcome == Publisher::Outcome::Away)
        report(text); // the one time a broker away is said outside the status line
    return std::nullopt;
}

void RecordSession::reportPublisher()
{
    if (!m_publisher)
        return;
    for (const QString &text : m_publisher->takeMessages())
        report(text);
    for (const QString &text : m_publisher->takeEvents())
        event(text);
}

void RecordSession::tick()
{
    if (m_finished)
        return;
    if (!m_schedule.begun()) {
        if (m_schedule.waiting()) {
            armTick();
            return;
        }
        begin();
        if (m_finished)
            return;
    }
    if (m_schedule.finished()) {
        finish(ExitDone);
        return;
    }
    if (m_schedule.pollDue())
        send(*m_options.poll);
    armTick();
}

void RecordSession::begin()
{
    m_schedule.begin();
    // Rows of an earlier run come before: where this one joins them is a gap.
    if (m_writer.appended())
        addRecord(RecordKind::Gap,
                  m_writer.cutBytes() > 0
                      ? QStringLiteral("port opened; incomplete last row cut off (%1 bytes)")
                            .arg(m_writer.cutBytes())
                      : QStringLiteral("port opened"));
    sendCommands();
}

void RecordSession::armTick()
{
    if (const auto ms = m_schedule.nextEventMs())
        m_tickTimer.start(int(std::min<qint64>(*ms, 1 << 30)));
}

void RecordSession::receive()
{
    QList<QByteArray> lines;
    QByteArray chunk;
    while (m_port.Connected() && m_port.InputCount() > 0) {
        m_port.ReadStr(chunk, m_port.InputCount());
        m_lines.feed(chunk, lines);
    }
    if (lines.isEmpty() || m_finished || !m_schedule.begun())
        return; // before the start nothing is recorded
    const qint64 wallMs = m_clock.wallMs();
    const int offset = m_options.utc ? 0 : m_offsets.offsetAt(wallMs);
    const qint64 elapsedUs = m_schedule.elapsedUs();
    for (const QByteArray &line : std::as_const(lines)) {
        Record record = Recording::receivedRecord(ansiToString(line), wallMs, offset, elapsedUs);
        record.utc = m_options.utc;
        if (record.kind == RecordKind::Reading && !m_schedule.takeReading(elapsedUs))
            continue;
        store(record);
        if (m_finished)
            return;
        if (m_schedule.finished())
            break;
    }
    if (writeRows() && m_schedule.finished())
        finish(ExitDone);
}

void RecordSession::sendCommands()
{
    for (const QString &command : std::as_const(m_options.send))
        send(command);
}

void RecordSession::send(const QString &command)
{
    if (!m_port.Connected() || m_finished)
        return;
    try {
        m_port.WriteStr(stringToAnsi(command) + "\r\n");
    } catch (const std::exception &e) {
        // A device gone during the write is told by the write alone; the close follows.
        const auto *failure = dynamic_cast<const EComPort *>(&e);
        if (failure && deviceGoneError(failure->WinCode())) {
            deviceLost(failure->WinCode());
            return;
        }
        report(portError(QStringLiteral("cannot send %1 to %2")
                             .arg(command, portDescription(m_port, m_options.line)),
                         e));
        return;
    }
    addRecord(RecordKind::Sent, command);
}

void RecordSession::addRecord(RecordKind kind, const QString &text)
{
    if (!m_schedule.begun() || m_finished)
        return;
    Record record;
    stamp(record);
    record.elapsedUs = m_schedule.elapsedUs();
    record.kind = kind;
    record.text = text;
    store(record);
    if (!m_finished)
        writeRows();
}

// Into the file the row's own time names, which is started first when it is another.
void RecordSession::store(const Record &record)
{
    if (m_names.hasFields()) {
        const QString name = m_names.expand(record.timeMs, record.utcOffsetS);
        if (name != m_writer.name() && !switchFile(name, record))
            return;
    }
    if (!std::exchange(m_shrinkChecked, true))
        checkShrunk(record);
    m_writer.add(record);
    m_figures.add(record);
    if (isReceived(record.kind))
        ++m_received;
}

bool RecordSession::switchFile(const QString &name, const Record &next)
{
    // The rows before this one are the old file's: written, synced and closed first, so its
    // publish mark can be made final.
    const QString previous = m_writer.name();
    if (!writeRows())
        return false;
    if (!m_writer.close(m_clock.monotonicUs())) {
        report(m_writer.errorString());
        finish(ExitFile);
        return false;
    }
    m_rowsBefore += m_writer.rowsWritten();
    // A file of that name already there (the clock set back, a name without the date) is
    // added to, never replaced: --force spoke of the file the run began with.
    if (!m_writer.open(name, Recording::RecordWriter::Mode::Append)) {
        report(m_writer.errorString());
        finish(ExitFile);
        return false;
    }
    qCDebug(lcRec).noquote() << "next file" << name << "after" << previous;
    m_files << name;
    m_shrinkChecked = true;
    if (m_writer.cutBytes() > 0)
        report(QStringLiteral("%1 ended in an incomplete row, left by a recorder that was "
                              "killed; its %2 bytes are cut off")
                   .arg(name)
                   .arg(m_writer.cutBytes()));
    if (m_publisher)
        m_publisher->attach(name, m_writer.appended(), m_writer.endOffset(), m_received);
    if (m_writer.appended())
        addGap(next, QStringLiteral("recording goes on here from %1").arg(previous));
    return true;
}

// logrotate's copytruncate copies the file and empties it under the recorder; the next row
// would otherwise go on from the empty file's top without a header.
void RecordSession::checkShrunk(const Record &next)
{
    if (!m_writer.restartIfShrunk())
        return;
    const bool again = m_writer.headerRestarted();
    qCDebug(lcRec).noquote() << m_writer.name() << "shrank to" << m_writer.endOffset();
    report(again ? QStringLiteral("%1 was truncated by another program; started it again "
                                  "with its header")
                       .arg(m_writer.name())
                 : QStringLiteral("%1 was truncated by another program; going on after its "
                                  "last whole row")
                       .arg(m_writer.name()));
    if (m_publisher)
        m_publisher->restartFile(m_writer.endOffset(), m_received);
    addGap(next, m_writer.restartGapText());
}

// A gap row just before `at`, with its time.
void RecordSession::addGap(const Record &at, const QString &text)
{
    Record gap;
    gap.timeMs = at.timeMs;
    gap.utcOffsetS = at.utcOffsetS;
    gap.elapsedUs = at.elapsedUs;
    gap.kind = RecordKind::Gap;
    gap.text = text;
    m_writer.add(gap);
    m_figures.add(gap);
}

bool RecordSession::writeRows()
{
    const qint64 now = m_clock.monotonicUs();
    const bool flushed = m_writer.flush(now);
    m_shrinkChecked = false;
    m_figures.written(rowsWritten());
    if (!flushed) {
        report(m_writer.errorString());
        finish(ExitFile);
        return false;
    }
    if (m_publisher)
        m_publisher->rowsWritten();
    // The timer is for a line that goes quiet; on a faster one the next flush syncs, with no
    // wake-up of its own.
    armSync(now);
    return true;
}

void RecordSession::armSync(qint64 now)
{
    const auto deadline = m_writer.syncDeadlineUs();
    if (!deadline) {
        m_syncTimer.stop();
        m_syncArmedUs.reset();
    } else if (deadline != m_syncArmedUs || !m_syncTimer.isActive()) {
        m_syncArmedUs = deadline;
        m_syncTimer.start(int(std::clamp<qint64>((*deadline - now + 999) / 1000, 0, 1000)));
    }
}

void RecordSession::syncNow()
{
    if (m_finished)
        return;
    const qint64 now = m_clock.monotonicUs();
    if (const auto due = m_writer.syncDueUs(); due && *due > now) {
        armSync(now);
        return;
    }
    if (!m_writer.sync(now)) {
        report(m_writer.errorString());
        finish(ExitFile);
    }
}

void RecordSession::portFailed(const std::exception &error)
{
    const auto *failure = dynamic_cast<const EComPort *>(&error);
    const QString port = portDescription(m_port, m_options.line);
    if (!failure || failure->Code() != CE_CLEARCOMFAILED) {
        report(portError(port, error));
        return;
    }
    deviceLost(failure->WinCode()); // the port closes right after this
}

void RecordSession::deviceLost(int errorNumber)
{
    if (m_lost)
        return;
    m_lost = true;
    const QString port = portDescription(m_port, m_options.line);
    qCDebug(lcRec).noquote() << port << "lost, errno" << errorNumber;
    addRecord(RecordKind::Gap,
              errorNumber > 0 ? QStringLiteral("device lost (errno %1)").arg(errorNumber)
                              : QStringLiteral("device lost"));
    event(QStringLiteral("%1 lost: %2%3")
              .arg(port,
                   errorNumber > 0 ? QString::fromLocal8Bit(std::strerror(errorNumber))
                                   : QStringLiteral("no error number"),
                   m_options.reconnect ? QStringLiteral("; reopening it every second") : QString()),
          true);
}

void RecordSession::portClosed()
{
    if (m_closing || m_finished)
        return;
    if (!m_lost)
        addRecord(RecordKind::Gap, QStringLiteral("port closed"));
    m_lost = false;
    if (!m_options.reconnect) {
        // Not from inside the port's own close.
        QTimer::singleShot(0, this, [this] { finish(ExitDeviceLost); });
        return;
    }
    m_reconnecting = true;
    m_lines.clear();
    m_reopenTimer.start();
}

void RecordSession::reopen()
{
    if (m_finished || m_port.Connected())
        return;
    try {
        m_port.Open();
    } catch (const std::exception &e) {
        qCDebug(lcRec).noquote() << "reopening" << portDescription(m_port, m_options.line)
                                 << "failed:" << e.what();
        closePort(); // not there yet; the next second tries again
        return;
    }
    qCDebug(lcRec).noquote() << portDescription(m_port, m_options.line) << "back";
    m_reopenTimer.stop();
    m_reconnecting = false;
    addRecord(RecordKind::Gap, QStringLiteral("device back"));
    event(QStringLiteral("%1 back").arg(portDescription(m_port, m_options.line)), true);
    if (m_schedule.begun())
        sendCommands();
}

void RecordSession::closePort()
{
    m_closing = true;
    reportFailures(
        [this] { m_port.Close(); },
        [this](const std::exception &e) {
            report(portError(portDescription(m_port, m_options.line), e, m_port.devicePath()));
        });
    m_closing = false;
}

void RecordSession::finish(int code)
{
    if (m_finished)
        return;
    m_finished = true;
    m_tickTimer.stop();
    m_reopenTimer.stop();
    m_syncTimer.stop();
    m_statusTimer.stop();
    closePort();
    const bool failedBefore = m_writer.hasError();
    if (!m_writer.close(m_clock.monotonicUs()) && !failedBefore)
        report(m_writer.errorString());
    m_figures.written(rowsWritten());
    if (m_writer.hasError())
        code = ExitFile;
    m_status.clear();
    if (m_publisher) {
        m_publisher->finish(); // what the broker has not acknowledged yet gets a last chance
        reportPublisher();
    }
    printSummary();
    m_exitCode = code;
    if (onFinished)
        onFinished(code);
}

void RecordSession::drawStatus()
{
    if (!m_status.active() || m_finished)
        return;
    StatusFigures figures;
    figures.elapsedUs = m_schedule.elapsedUs();
    figures.readings = m_schedule.readings();
    const RunFigures &run = m_figures.figures();
    const Recording::RunningStats &current = run.current();
    if (current.count() > 0) {
        figures.last = current.last();
        figures.unit = run.unit();
        figures.mean = current.mean();
        figures.stddev = current.stddev();
        figures.allanDeviation = run.allanDeviation();
        // sigma_y at tau0 against the nominal, or the mean until there is one.
        const auto nominal = Recording::hasNominal(run.unit())
            ? m_options.statistics.nominal.forUnit(run.unit()).value_or(current.mean())
            : 0.0;
        if (figures.allanDeviation && nominal != 0)
            figures.sigmaY = *figures.allanDeviation / std::fabs(nominal);
    }
    figures.skipped = m_schedule.skipped();
    figures.gaps = run.gaps();
    figures.progress = m_schedule.progress();
    if (!m_schedule.begun()) {
        figures.state = QStringLiteral("waiting, %1 to the start")
                            .arg(elapsedText(m_schedule.msUntilStart() * 1000));
    } else if (m_reconnecting) {
        figures.state = QStringLiteral("reconnecting");
    }
    if (m_publisher)
        figures.publish = m_publisher->statusText();
    m_status.show(statusText(figures));
}

void RecordSession::report(const QString &text)
{
    m_status.message(QStringLiteral("quelmaro-rec: ") + text);
}

void RecordSession::event(const QString &text, bool onTerminal)
{
    if (m_status.active()) {
        // The status line shows the rest.
        if (onTerminal)
            report(text);
        return;
    }
    Record now;
    stamp(now);
    m_status.message(eventLine(text, now.timeMs, now.utcOffsetS, now.utc));
}

void RecordSession::stamp(Record &record)
{
    record.timeMs = m_clock.wallMs();
    record.utc = m_options.utc;
    record.utcOffsetS = m_options.utc ? 0 : m_offsets.offsetAt(record.timeMs);
}

void RecordSession::printSummary()
{
    // What reached the file: after a failed write, rows it dropped are not counted.
    const RunFigures &run = m_figures.figures();
    const std::vector<Recording::SeriesStatistics> statistics = run.statistics();
    QString text = QStringLiteral("Recorded %1 reading%2 in %3 to %4; %5 skipped, %6 gap%7.\n")
                       .arg(m_figures.readings())
                       .arg(m_figures.readings() == 1 ? "" : "s")
                       .arg(elapsedText(m_schedule.elapsedUs()),
                            m_files.size() > 1 ? QStringLiteral("%1 files, %2 to %3")
                                                     .arg(m_files.size())
                                                     .arg(m_files.first(), m_files.last())
                                               : m_files.value(0, m_writer.name()))
                       .arg(m_schedule.skipped())
                       .arg(run.gaps())
                       .arg(run.gaps() == 1 ? "" : "s");
    text += Recording::statisticsTable(statistics);
    if (m_publisher)
        text += m_publisher->summary() + u'\n';
    m_status.message(text.chopped(text.endsWith(u'\n') ? 1 : 0));
}

} // namespace Recorder
