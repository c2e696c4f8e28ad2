#include "LineSplitter.h"

QList<QByteArray> LineSplitter::feed(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!m_pending.isEmpty())
                lines.append(std::exchange(m_pending, {}));
            continue;
        }
        m_pending.append(c);
        if (m_pending.size() >= MaxLineLength)
            lines.append(std::exchange(m_pending, {}));
    }
    return lines;
}
