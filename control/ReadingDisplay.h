#pragma once

// Received characters go twice to the screen: every character to the data log, and each
// completed line to the readout. ComPortRxChar runs on the user-interface thread; the port's
// RxHandOver brings the notification there from the port's event thread.

#include <QString>
#include <QStringView>

#include <optional>

class TComPort;

constexpr int ReadChunk = 15; // most characters taken from the port per read
constexpr int LogLimit = 950; // a longer log is emptied
constexpr int LineLimit = 4096; // a longer line keeps its last characters only

// The data log (whole text) and the readout (caption) as the reading display sees them.
class ReadingView
{
public:
    virtual ~ReadingView() = default;
    virtual QString logText() const = 0;
    virtual void setLogText(const QString &text) = 0;
    virtual void setReadout(const QString &caption) = 0;
    // Adds received characters to the end of the log: setLogText(logText() + part), which a
    // view that keeps its text can do without copying it.
    virtual void appendLog(QStringView part) { setLogText(logText().append(part)); }
    // logText().size(), which such a view knows without copying the text.
    virtual qsizetype logLength() const { return logText().size(); }
};

// The line being collected. It survives closing and reopening the port. A line without end
// would grow without bound: the text holds at most twice LineLimit characters and a
// completed line keeps its last LineLimit.
struct TLineBuffer
{
    QString text;
    bool afterCr = false; // the last character seen ended a line; an LF now belongs to it

    // Adds received characters; returns the last non-empty line they completed, without its
    // ending. An empty line (the second CR of CR CR LF) completes nothing.
    std::optional<QString> collect(QStringView part);
    void clear() { *this = {}; }
};

extern TLineBuffer LineBuffer;

// Handles one receive notification: reads in chunks of at most ReadChunk until nothing is
// waiting, each chunk going to the log, the line and the readout, then the log limit. It
// stops once it has read what was waiting when it began: what arrives meanwhile is for the
// next notification, so that a line faster than the window cannot keep it here for good.
void ComPortRxChar(ReadingView &view, TComPort &port);
