#include "PtyPair.h"

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

PtyPair::PtyPair()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) < 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        m_master = m_slave = -1;
        return;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    // No tcsetattr on the master: on Linux it reaches the slave's settings, and the slave
    // must stay as a fresh device comes (cooked, echoing) for the program to set it raw.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PtyPair::write(const QByteArray &bytes)
{
    if (m_master < 0)
        return false;
    QElapsedTimer timer;
    timer.start();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (timer.elapsed() > 5000)
            return false;
        pollfd p{m_master, POLLOUT, 0};
        poll(&p, 1, 20);
    }
    return true;
}

QByteArray PtyPair::read(int timeoutMs, int expected)
{
    QByteArray data;
    if (m_master < 0)
        return data;
    QElapsedTimer timer;
    timer.start();
    while (expected < 0 || data.size() < expected) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            break;
        const int wait = expected < 0 && !data.isEmpty() ? int(qMin<qint64>(left, 100)) : int(left);
        pollfd p{m_master, POLLIN, 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break; // time is up, or the quiet time after the first bytes has passed
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            data.append(buffer, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return data;
}

void PtyPair::closeMaster()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

termios PtyPair::slaveTermios() const
{
    termios t{};
    tcgetattr(m_slave, &t);
    return t;
}

bool PtyPair::setSlaveTermios(const termios &t)
{
    return tcsetattr(m_slave, TCSANOW, &t) == 0;
}

void PtyPair::mapAs(int number)
{
    m_mapped.set("QUELMARO_COM" + QByteArray::number(number), QFile::encodeName(m_slavePath));
}
