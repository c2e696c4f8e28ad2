#pragma once

// Cuts what the counter sends into lines: a CR ends a line, an LF is dropped wherever it is,
// and an empty line is nothing at all.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace Recorder {

class LineAssembler
{
public:
    // A line this long without its CR is handed on as it is, so a device that never ends its
    // lines cannot make the buffer grow without bound.
    static constexpr qsizetype MaxLineBytes = 4096;

    // Appends the lines the bytes complete to `lines`, without their CR.
    void feed(QByteArrayView bytes, QList<QByteArray> &lines);
    // Drops a started line, as after a reconnect.
    void clear() { m_pending.clear(); }
    const QByteArray &pending() const { return m_pending; }

private:
    QByteArray m_pending;
};

} // namespace Recorder
