#include "ReadingDisplay.h"

#include "AnsiText.h"
#include "ComPort.h"

TLineBuffer LineBuffer(LineLimit);

void ComPortRxChar(ReadingView &view, TComPort &port)
{
    qsizetype budget = port.InputCount();
    QByteArray received;
    QString part; // one buffer for every chunk
    QList<QByteArray> lines;
    do {
        port.ReadStr(received, ReadChunk);
        budget -= received.size();
        part.resize(0);
        appendAnsi(part, received);

        view.appendLog(part);
        lines.resize(0);
        LineBuffer.feed(received, lines);
        if (!lines.isEmpty()) {
            QString line;
            for (const QByteArray &bytes : std::as_const(lines)) {
                line = ansiToString(bytes);
                view.lineReceived(line);
            }
            view.setReadout(line);
        }
        if (view.logLength() > LogLimit)
            view.setLogText(QString());
    } while (!received.isEmpty() && budget > 0 && port.InputCount() > 0);
    view.notificationHandled();
}
