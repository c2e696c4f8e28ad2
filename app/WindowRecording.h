#pragma once

// `quelmaro --record FILE.csv`: what the window receives (every line the counter completes,
// also those the readout skips) and what it sends, kept in a record file with their times,
// as quelmaro-rec writes it. Rows reach the file as each line completes; a sync follows
// within a second. A file emptied under the window (copytruncate) starts again with its
// header.

#include "RecordFile.h"
#include "RecordWriter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class WindowRecording : public QObject
{
public:
    explicit WindowRecording(QObject *parent = nullptr);
    ~WindowRecording() override; // syncs and closes

    // False with a message when the file cannot be used (an existing file without
    // append or replace among them).
    bool open(const QString &path, Recording::RecordWriter::Mode mode, QString *error);
    bool isOpen() const { return m_writer.isOpen(); }
    QString path() const { return m_path; }

    void line(QStringView text); // a completed line from the counter
    void sent(QStringView command); // a command as written, without its line end
    void gap(const QString &what); // the device went or came back, the port closed or opened

    // Called once when a write fails; the recording has stopped then.
    std::function<void(const QString &message)> OnWriteError;

private:
    void write(Recording::Record record);
    void syncNow();
    void stop(qint64 nowUs); // after a failed write: closes and reports

    QString m_path;
    QElapsedTimer m_clock;
    Recording::LocalOffsetCache m_offsets;
    Recording::RecordWriter m_writer;
    QTimer m_sync;
};

class TForm1;

// Records what `form` receives and sends into `path`. A file that cannot be used is shown in
// the error box once the window runs, and the window then runs without recording.
void recordWindow(TForm1 &form, WindowRecording &recording, const QString &path,
                  Recording::RecordWriter::Mode mode);

// The plot window on `path`, as a program of its own beside this one; false when it could not
// be started.
bool startPlotWindow(const QString &path);
