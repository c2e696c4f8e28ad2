#pragma once

// The opened serial device of one open session of TComPort, and its event thread.
//
// The event thread polls the device and a wake-up eventfd. What it reads goes into the
// receive queue. The queue shows at most the input size, as a driver's queue of that size
// would; behind that it holds up to ReadAhead bytes (or the input size, if larger), so that
// a burst costs a few large reads rather than one per chunk taken. When the whole queue is
// full the thread stops asking for input and the driver holds the sender back until take()
// has made room again. After each read it calls `received` with the count shown; when the
// device has gone it calls `lost` once and ends. Neither call waits for any other thread.
//
// take() and waiting() belong to one thread, the one that reads (TComPort's). take() moves
// the whole queue over at once, under the lock, and hands it out from there: a chunk costs
// no lock, and waiting() none at all.
//
// Started with Thread::Owner there is no event thread while the line is calm: a socket
// notifier on the thread that starts the device reads, and `received` and `lost` come on that
// thread. That costs one thread wake-up a read instead of two, for a program whose thread has
// nothing else that takes long. A read of half its buffer or more is a flood: the event thread
// starts then, reads while the owner handles, and ends once the line has been quiet for
// FloodQuietMs, handing reading back; `received` and `lost` come on it meanwhile.
//
// Every operation returns 0 or an errno value; TComPort turns them into EComPort.

#include "ComPort.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSocketNotifier;
class QTimer;

struct ComLineSettings
{
    int baudRate = 9600; // bits per second
    TDataBits dataBits = dbEight;
    TStopBits stopBits = sbOneStopBit;
    TComParity parity;
    TComFlowControl flowControl;
    bool discardNull = false;
};

class ComPortDevice
{
public:
    struct Handlers
    {
        std::function<void(int count)> received; // on the event thread
        std::function<void(int error)> lost; // on the event thread, once
    };
    enum class Thread { Own, Owner };

    // Bytes the queue holds at least, whatever the input size.
    static constexpr qsizetype ReadAhead = 64 * 1024;

    ComPortDevice(int inputSize, bool discardNull);
    ~ComPortDevice(); // stops the thread and releases the device
    ComPortDevice(const ComPortDevice &) = delete;
    ComPortDevice &operator=(const ComPortDevice &) = delete;

    // Opens the path exclusively; a holder elsewhere (or in this process) gives EBUSY, and
    // so does another process that has it open, as far as /proc lets us see.
    int Open(const QByteArray &path);

    int setQueueSizes(int inputSize, int outputSize);
    int setLine(const ComLineSettings &line);
    // Raw mode and the modem lines alone, for an open whose line settings come later.
    int setRaw(const TComFlowControl &flow);
    int flushInput();
    // Before the close: waits until the output has left, at most `msPerChar` per character
    // still queued plus `constantMs`, then drops unread input, and unsent output only when
    // the wait gave up; lowers DTR. Returns what a failing flush gave.
    int finishLine(qint64 msPerChar, qint64 constantMs);
    int modemLines(int *lines);

    int start(Handlers handlers, Thread thread = Thread::Own);
    // Ends the event thread and waits for it. Not to be called from the event thread, nor
    // (with Thread::Owner) from `received`.
    void stop();

    // Writes every byte; gives up with ETIMEDOUT after `limitMs` (0: no limit).
    int write(const char *data, qsizetype size, qint64 limitMs);
    // Moves at most `max` of the bytes waiting() shows into `out`; never waits.
    qsizetype take(QByteArray &out, qsizetype max);
    // Bytes received and not taken, as far as the input size shows them.
    qsizetype waiting() const;

    // True once the event thread has seen the device go away.
    bool gone() const { return m_gone.load(); }
    // Thread::Owner: inside `received`, on the owner's thread. A close from there stops and
    // releases the device at once (shutDown) and deletes it only once `received` has returned.
    bool delivering() const { return m_delivering; }
    void shutDown()
    {
        stop();
        release();
    }

private:
    void Run();
    // One read into the queue: the bytes read (0: none there), or -1 once the device has
    // gone (`lost` has been called then).
    qsizetype readOnce(qsizetype free);
    void tellReceived(); // `received` with what waiting() shows, if anything
    static constexpr qsizetype ReadSize = 4096; // a read asks for this much at most
    static constexpr qsizetype FloodReadSize = ReadSize / 2; // a read this large: a flood
    int startThread();
    void wakeThread();
    void readHere(); // Thread::Owner: the notifier saw input
    void holdHere(); // Thread::Owner: the queue is full
    void endFlood(); // Thread::Owner: the flood's thread has ended
    void watchHangUp(); // Thread::Owner, while the queue is full
    void lose(int error); // the device has gone: gone() and `lost`
    bool drainOutput(qint64 msPerChar, qint64 constantMs); // true when all has left
    void wake();
    void release();
    // What the queue holds at most.
    qsizetype limit() const { return std::max(m_inputSize.load(), ReadAhead); }
    qsizetype room() const;

    int m_fd = -1;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::unique_ptr<QSocketNotifier> m_notifier; // Thread::Owner instead of m_thread
    std::unique_ptr<QTimer> m_hangUpWatch;
    bool m_delivering = false;
    static constexpr int HangUpWatchMs = 200;
    static constexpr int FloodQuietMs = 500;
    Handlers m_handlers;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_discardNull;

    std::atomic<qsizetype> m_inputSize; // what waiting() shows at most
    // Received and not taken: m_arrived plus what is left of m_taken. Raised under the lock
    // after the bytes are in, so a reader that sees a count finds the bytes.
    std::atomic<qsizetype> m_waiting{0};
    // The event thread has stopped asking for input; take() wakes it once half is free.
    std::atomic<bool> m_held{false};

    std::mutex m_mutex; // guards m_arrived
    QByteArray m_arrived; // filled by the event thread

    // The reading thread's own: the block last moved over from m_arrived, and how much of it
    // has been handed out.
    QByteArray m_taken;
    qsizetype m_takenAt = 0;
};
