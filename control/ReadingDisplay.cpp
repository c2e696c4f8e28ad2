#include "ReadingDisplay.h"

#include "AnsiText.h"
#include "Application.h"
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

RxHandOver::RxHandOver(TComPort &port, std::function<void()> handler, QObject *parent)
    : QObject(parent), m_port(&port), m_handler(std::move(handler))
{
    port.OnRxChar = [this](TComPort *sender, int) { Notify(sender->OpenCount()); };
}

RxHandOver::~RxHandOver()
{
    if (m_port) // a port destroyed first has taken its notification with it
        m_port->OnRxChar = nullptr;
}

void RxHandOver::Notify(quint64 session)
{
    // One pending delivery is enough: the handler reads everything that is waiting.
    if (!m_posted.exchange(true))
        QMetaObject::invokeMethod(
            this, [this, session] { Deliver(session); }, Qt::QueuedConnection);
}

void RxHandOver::Deliver(quint64 session)
{
    m_posted = false;
    if (!m_port || !m_port->Connected())
        return;
    if (session != m_port->OpenCount()) {
        // Raised before the port was closed and opened again: that one is dropped, but what
        // the new session has received must not wait for its next character.
        if (m_port->InputCount() > 0)
            Notify(m_port->OpenCount());
        return;
    }
    if (m_running) {
        // An error box of the running handling spins the event loop; come back after it.
        m_again = true;
        return;
    }
    m_running = true;
    Application->Dispatch(m_handler);
    m_running = false;
    if (m_again) {
        m_again = false;
        Notify(session);
    }
}
