#include "ComPortHandOver.h"

#include "ComPort.h"
#include "Exception.h"

#include <stdexcept>
#include <thread>

RxHandOver::RxHandOver(TComPort &port, std::function<void()> handler, QObject *parent)
    : QObject(parent), m_port(&port), m_handler(std::move(handler)),
      m_thread(std::this_thread::get_id())
{
    // On the event thread; the port is closed now, so nothing is raised while this connects.
    // A port that reads on this thread (the recorder's) notifies here, but for a flood's
    // reads: that is delivered at once, without a trip through the event queue.
    connect(
        &port, &TComPort::bytesWaiting, this,
        [this, &port] {
            notify(port.openCount(),
                   port.readsOnOwnThread() && std::this_thread::get_id() == m_thread);
        },
        Qt::DirectConnection);
}

void RxHandOver::notify(quint64 session, bool atOnce)
{
    // One delivery covers everything until its handling has ended: the handler reads what
    // is waiting, and what is left then is looked at afterwards.
    if (m_posted.exchange(true))
        return;
    if (atOnce)
        deliver(session);
    else
        QMetaObject::invokeMethod(
            this, [this, session] { deliver(session); }, Qt::QueuedConnection);
}

void RxHandOver::deliver(quint64 session)
{
    if (!m_port || !m_port->Connected()) {
        m_posted = false;
        return;
    }
    if (session != m_port->openCount()) {
        // Raised before the port was closed and opened again: that one is dropped, but what
        // the new session has received must not wait for its next character.
        m_posted = false;
        if (m_port->InputCount() > 0)
            notify(m_port->openCount(), false);
        return;
    }
    if (m_running) {
        // An error box of the running handling spins the event loop; come back after it.
        m_again = true;
        return;
    }
    m_running = true;
    reportFailures(m_handler, [this](const std::exception &e) {
        if (m_port)
            m_port->reportFailure(e);
    });
    m_running = false;
    m_again = false;
    // Whatever arrived during the handling and was not read: the event thread saw a delivery
    // on its way and posted none. Cleared before the look, so that nothing falls in between.
    m_posted = false;
    if (m_port && m_port->Connected() && m_port->InputCount() > 0)
        notify(m_port->openCount(), false); // queued: a flood must not nest deliveries
}
