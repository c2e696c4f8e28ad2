#pragma once

// Received characters go twice to the screen: every character to the data log, and each
// completed line to the readout. ComPortRxChar runs on the user-interface thread; the port's
// RxHandOver brings the notification there from the port's event thread.

#include "LineSplitter.h"

#include <QString>
#include <QStringView>

class TComPort;

constexpr int ReadChunk = 15; // most characters taken from the port per read
constexpr int LogLimit = 950; // a longer log is emptied
constexpr int LineLimit = 4096; // a line without end is handed on at this length

// The data log (whole text) and the readout (caption) as the reading display sees them.
class ReadingView
{
public:
    virtual ~ReadingView() = default;
    virtual QString logText() const = 0;
    virtual void setLogText(const QString &text) = 0;
    virtual void setReadout(const QString &caption) = 0;
    // Every line the counter completes, in order, also those that the readout skips because a
    // newer one came in the same read: the window's record keeps them all.
    virtual void lineReceived(const QString &line) { Q_UNUSED(line); }
    // Adds received characters to the end of the log: setLogText(logText() + part), which a
    // view that keeps its text can do without copying it.
    virtual void appendLog(QStringView part) { setLogText(logText().append(part)); }
    // logText().size(), which such a view knows without copying the text.
    virtual qsizetype logLength() const { return logText().size(); }
    // The notification's characters have all gone to the log and the readout: a view that
    // gathers its changes may show them now.
    virtual void notificationHandled() { }
};

// The line being collected: bytes as they came, until a CR or LF ends the line. It survives
// closing and reopening the port; a line that reaches LineLimit bytes without an end is
// handed on as it is.
using TLineBuffer = Recording::LineSplitter;

extern TLineBuffer LineBuffer;

// Handles one receive notification: reads in chunks of at most ReadChunk until nothing is
// waiting, each chunk going to the log, then to the line, every line it completes to
// lineReceived() and the newest of them to the readout, then the log limit; at the end
// notificationHandled(). It stops once it has read what was waiting when it began: what
// arrives meanwhile is for the next notification, so that a line faster than the window
// cannot keep it here for good.
void ComPortRxChar(ReadingView &view, TComPort &port);
