#pragma once

// The receive notification, brought from the port's event thread to the thread that owns the
// port. The port session is checked here alone: a delivery raised before the port closed
// (or closed and opened again) never reaches the handler.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <thread>

class TComPort;

// Carries the port's bytesWaiting from the event thread to this object's thread (or, for a
// port that reads on this thread, delivers at once): in order, one handling at
// a time, none after the port has closed. The event thread never waits for it. Notifications
// until a handling has ended are folded into it; what is still waiting then is delivered
// once more.
// What the handler throws goes to the port's OnFailure. The port must not be open when
// the hand-over goes.
class RxHandOver : public QObject
{
public:
    RxHandOver(TComPort &port, std::function<void()> handler, QObject *parent = nullptr);

private:
    // Event thread, or this one with `atOnce` (a port that reads here).
    void notify(quint64 session, bool atOnce);
    void deliver(quint64 session); // user-interface thread

    QPointer<TComPort> m_port;
    std::function<void()> m_handler;
    // Where it was made and delivers: asked on the event thread without calling into Qt.
    std::thread::id m_thread;
    std::atomic<bool> m_posted{false};
    bool m_running = false;
    bool m_again = false;
};
