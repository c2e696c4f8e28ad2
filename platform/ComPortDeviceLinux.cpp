#include "ComPortDevice.h"
#include "Logging.h"

#include "ComLineLinux.h"
#include "ComPortHolders.h"
#include "Eintr.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

// Devices without modem lines (pseudo-terminals) answer the line ioctls with these.
bool noModemLines(int error)
{
    return error == ENOTTY || error == EINVAL;
}

int setModemLine(int fd, int line, bool on)
{
    const int r = retryOnEintr([&] { return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line); });
    if (r < 0 && !noModemLines(errno))
        return errno;
    return 0;
}

int flush(int fd, int queue)
{
    const int r = retryOnEintr([&] { return tcflush(fd, queue); });
    return r < 0 ? errno : 0;
}

// The transmitter itself is empty; drivers that do not tell are taken at their queue's word.
bool transmitterEmpty(int fd)
{
    unsigned lsr = 0;
    if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0)
        return true;
    return (lsr & TIOCSER_TEMT) != 0;
}

} // namespace

ComPortDevice::ComPortDevice(int inputSize, bool discardNull)
    : m_discardNull(discardNull), m_inputSize(std::max(inputSize, 1))
{ }

ComPortDevice::~ComPortDevice()
{
    stop();
    release();
}

int ComPortDevice::Open(const QByteArray &path)
{
    const int fd = retryOnEintr(
        [&] { return ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0)
        return errno;

    if (!isatty(fd)) { // a mapped path that is no terminal cannot be a serial line
        ::close(fd);
        return ENOTTY;
    }
    // The lock covers root and this process, which TIOCEXCL does not; it is taken first so a
    // refused open leaves the holder's exclusive mode alone.
    const int r = retryOnEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); });
    if (r < 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return error;
    }
    // Exclusive before looking for other holders, so that no unprivileged one comes in after
    // the look; a holder's own exclusive mode stays when we give way.
    int wasExclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &wasExclusive) < 0 || ioctl(fd, TIOCEXCL) < 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (deviceHeldElsewhere(fd)) {
        if (!wasExclusive)
            ioctl(fd, TIOCNXCL);
        ::close(fd);
        return EBUSY;
    }

    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        const int error = errno;
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return error;
    }
    m_fd = fd;
    m_wakeFd = wakeFd;
    return 0;
}

void ComPortDevice::release()
{
    if (m_fd >= 0) {
        // The flag belongs to the tty and would outlive us while anyone else has it open.
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd); // also drops the lock
        m_fd = -1;
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    m_taken.clear();
    m_takenAt = 0;
    std::lock_guard lock(m_mutex);
    m_arrived.clear();
    m_waiting = 0;
}

int ComPortDevice::setQueueSizes(int inputSize, int outputSize)
{
    // The driver's queues have fixed sizes; the input size is what our receive queue shows.
    if (inputSize < 1 || outputSize < 1)
        return EINVAL;
    m_inputSize = inputSize;
    wake(); // a larger queue may let the thread read again
    return 0;
}

int comLineToTermios2(const ComLineSettings &line, Termios2Line *out)
{
    Termios2Line t{};
    if (line.baudRate <= 0)
        return EINVAL;
    t.baud = static_cast<unsigned>(line.baudRate);
    t.dataBits = 5 + static_cast<int>(line.dataBits);
    switch (line.stopBits) {
    case sbOneStopBit:
        t.twoStopBits = 0;
        break;
    case sbTwoStopBits:
        t.twoStopBits = 1;
        break;
    case sbOne5StopBits:
        // UARTs send 1.5 stop bits only as "two" with five data bits; never fake it with 1.
        if (line.dataBits != dbFive)
            return EINVAL;
        t.twoStopBits = 1;
        break;
    }
    t.parity = static_cast<int>(line.parity.Bits);
    t.parityCheck = line.parity.Check;
    const TComFlowControl &flow = line.flowControl;
    t.rtsCts = flow.ControlRTS == rtsHandshake && flow.OutCTSFlow;
    t.xonXoffOut = flow.XonXoffOut;
    t.xonXoffIn = flow.XonXoffIn;
    t.xonChar = static_cast<unsigned char>(flow.XonChar);
    t.xoffChar = static_cast<unsigned char>(flow.XoffChar);
    *out = t;
    return 0;
}

int ComPortDevice::setLine(const ComLineSettings &line)
{
    Termios2Line t{};
    if (int error = comLineToTermios2(line, &t))
        return error;
    if (int error = termios2Apply(m_fd, &t))
        return error;

    const TComFlowControl &flow = line.flowControl;
    if (int error = setModemLine(m_fd, TIOCM_DTR, flow.ControlDTR != dtrDisable))
        return error;
    // With CRTSCTS the driver drives RTS itself; raising it lets the peer start.
    const bool rts = flow.ControlRTS == rtsEnable || flow.ControlRTS == rtsHandshake;
    if (int error = setModemLine(m_fd, TIOCM_RTS, rts))
        return error;

    m_discardNull = line.discardNull;
    return 0;
}

int ComPortDevice::setRaw(const TComFlowControl &flow)
{
    // Only the terminal's own processing goes; speed, framing and parity stay as they are.
    termios t{};
    if (tcgetattr(m_fd, &t) != 0)
        return errno;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(m_fd, TCSANOW, &t) != 0 && errno != EINVAL)
        return errno;
    if (int error = setModemLine(m_fd, TIOCM_DTR, flow.ControlDTR != dtrDisable))
        return error;
    return setModemLine(m_fd, TIOCM_RTS,
                        flow.ControlRTS == rtsEnable || flow.ControlRTS == rtsHandshake);
}

int ComPortDevice::flushInput()
{
    return flush(m_fd, TCIFLUSH);
}

int ComPortDevice::finishLine(qint64 msPerChar, qint64 constantMs)
{
    // Only output that could not leave in time is thrown away; stale input always is.
    const bool sent = !m_gone && drainOutput(msPerChar, constantMs);
    const int error = flush(m_fd, sent ? TCIFLUSH : TCIOFLUSH);
    // Closing drops DTR only with HUPCL; the peer must see us go whatever the line says.
    setModemLine(m_fd, TIOCM_DTR, false);
    return error;
}

bool ComPortDevice::drainOutput(qint64 msPerChar, qint64 constantMs)
{
    // Polled rather than tcdrain(): a driver may wait there for as long as a handshake holds
    // its chip's buffer, and a close must end.
    using Clock = std::chrono::steady_clock;
    int pending = 0;
    if (ioctl(m_fd, TIOCOUTQ, &pending) != 0)
        return false;
    const auto deadline
        = Clock::now() + std::chrono::milliseconds(msPerChar * pending + constantMs);
    for (;;) {
        if (pending == 0 && transmitterEmpty(m_fd))
            return true;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(5)));
        if (ioctl(m_fd, TIOCOUTQ, &pending) != 0)
            return false;
    }
}

int ComPortDevice::modemLines(int *lines)
{
    const int r = retryOnEintr([&] { return ioctl(m_fd, TIOCMGET, lines); });
    if (r < 0) {
        *lines = 0;
        return noModemLines(errno) ? 0 : errno;
    }
    return 0;
}

int ComPortDevice::start(Handlers handlers, Thread thread)
{
    m_handlers = std::move(handlers);
    m_stop = false;
    if (thread == Thread::Own)
        return startThread();
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { readHere(); });
    // While the queue is full the notifier is off, and would not see a hang-up either.
    m_hangUpWatch = std::make_unique<QTimer>();
    m_hangUpWatch->setInterval(HangUpWatchMs);
    QObject::connect(m_hangUpWatch.get(), &QTimer::timeout, m_hangUpWatch.get(),
                     [this] { watchHangUp(); });
    return 0;
}

int ComPortDevice::startThread()
{
    try {
        m_thread = std::thread(&ComPortDevice::Run, this);
    } catch (const std::system_error &e) {
        return e.code().value();
    }
    return 0;
}

void ComPortDevice::stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        wakeThread();
        m_thread.join();
    }
    // Once the thread is gone: the notifier takes a flood's hand-back along, should one be
    // on its way. Stopped from inside its own signal, it goes once that has returned.
    if (m_delivering && m_notifier) {
        m_notifier->setEnabled(false);
        m_hangUpWatch->stop();
        m_notifier.release()->deleteLater();
        m_hangUpWatch.release()->deleteLater();
        return;
    }
    m_hangUpWatch.reset();
    m_notifier.reset();
}

void ComPortDevice::wake()
{
    if (m_notifier && !m_thread.joinable()) {
        m_hangUpWatch->stop();
        m_notifier->setEnabled(true);
        return;
    }
    // The flood's thread, or one that has just ended: its hand-back looks again.
    wakeThread();
}

void ComPortDevice::wakeThread()
{
    if (m_wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    retryOnEintr([&] { return ::write(m_wakeFd, &one, sizeof one); });
}

qsizetype ComPortDevice::room() const
{
    return std::max<qsizetype>(limit() - m_waiting.load(), 0);
}

void ComPortDevice::Run()
{
    while (!m_stop) {
        qsizetype free = room();
        if (free == 0) {
            // Full: wait for take() to free half, so that the next reads are large ones.
            // Had it freed that much before the flag was up, it would not wake us.
            m_held = true;
            if (m_waiting.load() <= limit() / 2) {
                m_held = false;
                free = room();
            }
        }
        // A full queue stops asking for input; hang-ups are still reported. A flood's thread
        // ends once the line has been quiet for a while and hands reading back to the
        // notifier, which is made before and deleted after any thread of the device.
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, short(free > 0 ? POLLIN : 0), 0}};
        const int ready = poll(fds, 2, m_notifier && free > 0 ? FloodQuietMs : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            lose(errno);
            return;
        }
        if (ready == 0) {
            QMetaObject::invokeMethod(
                m_notifier.get(), [this] { endFlood(); }, Qt::QueuedConnection);
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            retryOnEintr([&] { return ::read(m_wakeFd, &count, sizeof count); });
        }
        if (m_stop)
            return;

        const short events = fds[1].revents;
        if (events & POLLNVAL) {
            lose(EBADF);
            return;
        }
        if (events & POLLIN) {
            const qsizetype n = readOnce(free);
            if (n < 0)
                return;
            if (n > 0)
                tellReceived();
            continue;
        }
        if (events & (POLLHUP | POLLERR)) {
            lose(EIO);
            return;
        }
    }
}

qsizetype ComPortDevice::readOnce(qsizetype free)
{
    char buffer[ReadSize];
    const ssize_t got = ::read(m_fd, buffer, std::min<qsizetype>(free, sizeof buffer));
    if (got <= 0) {
        // VMIN 1: nothing read is a hang-up, not an idle line.
        const int error = got == 0 ? EIO : errno;
        if (got < 0 && (error == EAGAIN || error == EINTR))
            return 0;
        lose(error);
        return -1;
    }
    qCDebug(lcPortData).noquote() << "read" << got << traceBytes({buffer, got});
    const qsizetype n
        = m_discardNull ? std::remove(buffer, buffer + got, '\0') - buffer : qsizetype(got);
    if (n > 0) {
        std::lock_guard lock(m_mutex);
        m_arrived.append(buffer, n);
        m_waiting += n;
    }
    return got;
}

void ComPortDevice::tellReceived()
{
    const qsizetype shown = waiting();
    if (shown > 0 && m_handlers.received)
        m_handlers.received(int(shown));
}

void ComPortDevice::readHere()
{
    const qsizetype n = room() > 0 ? readOnce(room()) : 0;
    if (n < 0) {
        m_notifier->setEnabled(false); // gone: the close follows from `lost`
        return;
    }
    if (n >= FloodReadSize && startThread() == 0) {
        // A read of half the buffer or more is a flood (a terminal's gives 4095 of the 4096
        // asked for when more waits): it gets a thread, which reads while this one handles,
        // until the line is quiet again.
        m_notifier->setEnabled(false);
        m_hangUpWatch->stop();
    } else if (room() == 0) {
        holdHere();
    }
    if (n > 0) {
        m_delivering = true;
        tellReceived();
        m_delivering = false;
    }
}

void ComPortDevice::holdHere()
{
    // Full: no more reads until take() has freed half, so that the next ones are large.
    m_held = true;
    m_notifier->setEnabled(false);
    m_hangUpWatch->start();
}

void ComPortDevice::endFlood()
{
    m_thread.join(); // it has ended, or is about to
    if (m_gone)
        return;
    // take() may have freed room while the thread was ending; it woke nobody then.
    if (room() == 0) {
        holdHere();
        return;
    }
    m_held = false;
    m_notifier->setEnabled(true);
}

void ComPortDevice::watchHangUp()
{
    pollfd fd = {m_fd, 0, 0}; // a hang-up is reported whatever is asked for
    if (poll(&fd, 1, 0) <= 0 || !(fd.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return;
    m_hangUpWatch->stop();
    lose(fd.revents & POLLNVAL ? EBADF : EIO);
}

void ComPortDevice::lose(int error)
{
    m_gone = true;
    if (m_handlers.lost)
        m_handlers.lost(error);
}

int ComPortDevice::write(const char *data, qsizetype size, qint64 limitMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return errno;

        qint64 waitMs = 50;
        if (limitMs > 0) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                      .count();
            if (left <= 0)
                return ETIMEDOUT;
            waitMs = std::min<qint64>(left, waitMs);
        }
        // A full pty may not report POLLOUT although small writes go through again, so the
        // wait is short and the write is tried anyway. A hang-up shows at the next write.
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, int(waitMs)) < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}

qsizetype ComPortDevice::take(QByteArray &out, qsizetype max)
{
    const qsizetype n = std::clamp<qsizetype>(max, 0, waiting());
    out.resize(n);
    if (n == 0)
        return 0;
    char *to = out.data();
    qsizetype copied = std::min(n, m_taken.size() - m_takenAt);
    std::memcpy(to, m_taken.constData() + m_takenAt, size_t(copied));
    m_takenAt += copied;
    if (copied < n) {
        // The block is used up: the next one is whatever has arrived since, all of it. The
        // used block goes back to the event thread, which fills it without allocating.
        {
            std::lock_guard lock(m_mutex);
            m_taken.resize(0);
            m_taken.swap(m_arrived);
        }
        m_takenAt = n - copied; // waiting() counted these, so they have arrived
        std::memcpy(to + copied, m_taken.constData(), size_t(m_takenAt));
    }
    const qsizetype left = m_waiting.fetch_sub(n) - n;
    if (left <= limit() / 2 && m_held.load() && m_held.exchange(false))
        wake(); // the thread had stopped reading
    return n;
}

qsizetype ComPortDevice::waiting() const
{
    return std::min(m_waiting.load(), m_inputSize.load());
}
