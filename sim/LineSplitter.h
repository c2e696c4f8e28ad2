#pragma once

// Cuts the bytes that arrive on the line into command lines. A line ends in CR, LF or CR LF;
// since an empty line means nothing, CR LF is simply a line followed by an empty one.

#include <QByteArray>
#include <QList>

class LineSplitter
{
public:
    // Longer input without an end of line is handed on as a line of its own, so a client that
    // never sends a terminator cannot make the buffer grow without bound.
    static constexpr qsizetype MaxLineLength = 256;

    // The complete, non-empty lines that the bytes finish, without their terminators.
    QList<QByteArray> feed(const QByteArray &bytes);
    const QByteArray &pending() const { return m_pending; }

private:
    QByteArray m_pending;
};
