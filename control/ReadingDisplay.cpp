#include "ReadingDisplay.h"

#include "AnsiText.h"
#include "ComPort.h"

TLineBuffer LineBuffer;

std::optional<QString> TLineBuffer::Collect(QStringView part)
{
    std::optional<QString> completed;
    for (QChar c : part) {
        if (AfterCr) {
            AfterCr = false;
            if (c == QLatin1Char('\n'))
                continue;
        }
        if (c == QLatin1Char('\r')) {
            completed = Text;
            Text.clear();
            AfterCr = true;
        } else {
            Text.append(c);
        }
    }
    return completed;
}

void ComPortRxChar(ReadingView &view, TComPort &port)
{
    QByteArray received;
    do {
        port.ReadStr(received, ReadChunk);
        const QString part = AnsiToString(received);

        view.SetLogText(view.LogText() + part);
        if (auto line = LineBuffer.Collect(part))
            view.SetReadout(*line);
        if (view.LogText().size() > LogLimit)
            view.SetLogText(QString());
    } while (!received.isEmpty() && port.InputCount() > 0);
}
