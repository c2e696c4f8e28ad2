#include "ReadingDisplay.h"

#include "AnsiText.h"
#include "ComPort.h"

TLineBuffer LineBuffer;

std::optional<QString> TLineBuffer::collect(QStringView part)
{
    std::optional<QString> completed;
    for (QChar c : part) {
        if (afterCr) {
            afterCr = false;
            if (c == QLatin1Char('\n'))
                continue;
        }
        if (c == QLatin1Char('\r')) {
            if (!text.isEmpty())
                completed = text.size() > LineLimit ? text.right(LineLimit) : text;
            text.clear();
            afterCr = true;
        } else {
            text.append(c);
        }
    }
    // Trimmed only now and then, so that a chunk costs no copy of the whole bound.
    if (text.size() > 2 * LineLimit)
        text.remove(0, text.size() - LineLimit);
    return completed;
}

void ComPortRxChar(ReadingView &view, TComPort &port)
{
    qsizetype budget = port.InputCount();
    QByteArray received;
    QString part; // one buffer for every chunk
    do {
        port.ReadStr(received, ReadChunk);
        budget -= received.size();
        part.resize(0);
        appendAnsi(part, received);

        view.appendLog(part);
        if (auto line = LineBuffer.collect(part))
            view.setReadout(*line);
        if (view.logLength() > LogLimit)
            view.setLogText(QString());
    } while (!received.isEmpty() && budget > 0 && port.InputCount() > 0);
}
