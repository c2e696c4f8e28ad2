#include "LineAssembler.h"

namespace Recorder {

void LineAssembler::feed(QByteArrayView bytes, QList<QByteArray> &lines)
{
    for (const char c : bytes) {
        if (c == '\n')
            continue;
        if (c == '\r') {
            if (!m_pending.isEmpty())
                lines.append(std::exchange(m_pending, {}));
            continue;
        }
        m_pending.append(c);
        if (m_pending.size() >= MaxLineBytes)
            lines.append(std::exchange(m_pending, {}));
    }
}

} // namespace Recorder
