#pragma once

// One run of the recorder: the port, the record file and the schedule, on the thread that
// runs the event loop. Received lines become rows as soon as they are complete; the port that
// vanishes is reopened every second (a gap row each way) unless --no-reconnect ends the run.
// With --publish the rows written also go to the broker (Publisher), which is asked first.
// Every row goes into the file its own time names (FileNamePattern): one whose name differs
// from the open file's closes that one first. A file that another program made shorter is
// noticed before the next row and started again, with a gap row that says so.
// Every way out goes through finish(): rows written and synced, the port closed, the summary.
// Off a terminal, where no status line is drawn, each event is a line with its time on
// standard error (event()), so a journal tells what happened and when.

#include "Clock.h"
#include "ComPort.h"
#include "FileNamePattern.h"
#include "LineSplitter.h"
#include "Publisher.h"
#include "RecOptions.h"
#include "RecordFile.h"
#include "RecordWriter.h"
#include "RunFigures.h"
#include "Schedule.h"
#include "StatusLine.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RxHandOver;

namespace Recorder {

// Exit codes of the program.
enum ExitCode {
    ExitDone = 0,
    ExitUsage = 2,
    ExitPort = 3,
    ExitFile = 4,
    ExitDeviceLost = 5,
    ExitBrokerRefused = 6, // the broker refused the first connection
};

// The run's figures of what reached the file: each record waits here until the writer has
// written its row, so rows a failed write dropped are never counted in the summary.
class WrittenFigures
{
public:
    explicit WrittenFigures(Recording::StatisticsOptions options)
        : m_figures(std::move(options)) { }
    void add(const Recording::Record &record) { m_waiting.push_back(record); }
    // The writer has written `rows` rows in all: as many of the waiting ones are in the file,
    // the others are gone.
    void written(qint64 rows);

    const RunFigures &figures() const { return m_figures; }
    qint64 readings() const { return m_readings; }

private:
    RunFigures m_figures;
    std::vector<Recording::Record> m_waiting;
    qint64 m_rows = 0; // counted so far
    qint64 m_readings = 0;
};

class RecordSession : public QObject
{
public:
    static constexpr int ReopenMs = 1000;
    static constexpr int StatusMs = 250; // drawn by its timer alone: four times a second

    RecordSession(const RecordOptions &options, const Clock &clock, TerminalStatus &status);
    ~RecordSession() override;

    // Sets up and opens the port, then the file, and goes on from the event loop. An exit
    // code when either could not be opened; the reason is on standard error by then.
    std::optional<int> start();
    // Ends the run once; onFinished hears the exit code.
    void finish(int code);
    bool isFinished() const { return m_finished; }
    int exitCode() const { return m_exitCode; }
    std::function<void(int)> onFinished;

private:
    void receive();
    void tick();
    void begin();
    void armTick();
    void sendCommands();
    void send(const QString &command);
    void addRecord(Recording::RecordKind kind, const QString &text);
    void store(const Recording::Record &record);
    bool switchFile(const QString &name, const Recording::Record &next);
    void checkShrunk(const Recording::Record &next);
    void addGap(const Recording::Record &at, const QString &text);
    qint64 rowsWritten() const { return m_rowsBefore + m_writer.rowsWritten(); }
    bool writeRows();
    void armSync(qint64 now); // the sync timer, for the deadline of what is written
    void syncNow();
    void portFailed(const std::exception &error);
    void deviceLost(int errorNumber);
    void portClosed();
    void reopen();
    void closePort();
    void drawStatus();
    void report(const QString &text);
    void event(const QString &text, bool onTerminal = false);
    void stamp(Recording::Record &record);
    void reportPublisher();
    std::optional<int> startPublisher();
    void printSummary();

    RecordOptions m_options;
    const Clock &m_clock;
    TerminalStatus &m_status;
    Schedule m_schedule;
    TComPort m_port;
    std::unique_ptr<RxHandOver> m_handOver; // after the port: goes first, the port closed
    Recording::RecordWriter m_writer;
    FileNamePattern m_names;
    QStringList m_files; // written in this run, in order
    qint64 m_rowsBefore = 0; // rows written into the files before the open one
    qint64 m_received = 0; // received rows written in this run: the publisher's seq goes on
    bool m_shrinkChecked = false; // since the last rows were written
    Recording::LocalOffsetCache m_offsets;
    Recording::LineSplitter m_lines;
    WrittenFigures m_figures;
    QTimer m_tickTimer;
    QTimer m_reopenTimer;
    QTimer m_syncTimer;
    std::optional<qint64> m_syncArmedUs; // the deadline m_syncTimer was started for
    QTimer m_statusTimer;
    std::unique_ptr<Publisher> m_publisher;
    bool m_closing = false; // our own close, not one to reconnect after
    bool m_lost = false; // the loss has its gap row already
    bool m_reconnecting = false;
    bool m_finished = false;
    int m_exitCode = ExitDone;
};

} // namespace Recorder
