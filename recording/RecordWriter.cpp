#include "RecordWriter.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Recording {

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The first line of an existing file, up to a limit no header comes near.
QByteArray firstLine(int fd)
{
    QByteArray bytes(4096, Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    } while (n < 0 && errno == EINTR);
    bytes.resize(n > 0 ? n : 0);
    const qsizetype end = bytes.indexOf('\n');
    return end < 0 ? bytes : bytes.first(end + 1);
}

bool endsWithLineFeed(int fd, qint64 size)
{
    char last = 0;
    ssize_t n;
    do {
        n = ::pread(fd, &last, 1, off_t(size - 1));
    } while (n < 0 && errno == EINTR);
    return n == 1 && last == '\n';
}

} // namespace

RecordWriter::~RecordWriter()
{
    if (m_ownsFd && m_fd >= 0)
        ::close(m_fd);
}

bool RecordWriter::open(const QString &path, Mode mode)
{
    if (path.isEmpty() || path == u"-") {
        m_fd = STDOUT_FILENO;
        m_ownsFd = false;
        m_name = QStringLiteral("standard output");
        struct stat info
        { };
        m_regular = ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode);
    } else if (!openFile(path, mode)) {
        return false;
    }
    if (!m_appended)
        m_pending = headerRow();
    return writePending();
}

bool RecordWriter::openFile(const QString &path, Mode mode)
{
    m_name = path;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    switch (mode) {
    case Mode::Create:
        flags |= O_EXCL;
        break;
    case Mode::Append:
        flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC; // read to check what is there
        break;
    case Mode::Replace:
        flags |= O_TRUNC;
        break;
    }
    const QByteArray encoded = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(encoded.constData(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(QStringLiteral("cannot open %1").arg(path), errno);
    m_fd = fd;
    m_ownsFd = true;
    struct stat info
    { };
    if (::fstat(fd, &info) != 0)
        return fail(QStringLiteral("cannot open %1").arg(path), errno);
    m_regular = S_ISREG(info.st_mode);
    if (m_regular)
        m_rowsEnd = info.st_size;
    if (mode == Mode::Append && m_regular && info.st_size > 0)
        return checkExisting(fd, path);
    return true;
}

bool RecordWriter::checkExisting(int fd, const QString &path)
{
    RecordReader reader;
    reader.feed(firstLine(fd));
    reader.finish();
    if (reader.hasError()) {
        m_errorNumber = EINVAL;
        m_error = QStringLiteral("%1 is not a recording (%2); nothing appended")
                      .arg(path, reader.errorString());
        return false;
    }
    if (!endsWithLineFeed(fd, m_rowsEnd)) {
        m_errorNumber = EINVAL;
        m_error = QStringLiteral("%1 does not end with a whole row; nothing appended").arg(path);
        return false;
    }
    m_appended = true;
    return true;
}

bool RecordWriter::fail(const QString &what, int error)
{
    if (m_errorNumber == 0) {
        m_errorNumber = error;
        m_error = QStringLiteral("%1: %2").arg(what, systemText(error));
    }
    return false;
}

bool RecordWriter::writePending()
{
    if (hasError())
        return false;
    const char *const data = m_pending.constData();
    const qsizetype size = m_pending.size();
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n > 0) {
            done += n;
            m_bytesWritten += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) { // a descriptor someone made non-blocking
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        const int error = n < 0 ? errno : ENOSPC;
        if (m_ownsFd && m_regular) {
            // What a short write left of a row goes again, so the file ends on a whole row.
            const qsizetype whole = done > 0 ? m_pending.lastIndexOf('\n', done - 1) + 1 : 0;
            if (whole < done && ::ftruncate(m_fd, off_t(m_rowsEnd + whole)) == 0)
                m_rowsEnd += whole;
        }
        m_pending.resize(0);
        return fail(QStringLiteral("cannot write to %1").arg(m_name), error);
    }
    m_rowsEnd += done;
    m_pending.resize(0); // keeps its capacity for the next rows
    if (done > 0 && m_regular)
        m_unsynced = true;
    return true;
}

bool RecordWriter::flush(qint64 nowUs)
{
    if (!writePending())
        return false;
    if (const auto due = syncDueUs(); due && nowUs >= *due)
        return sync(nowUs);
    return true;
}

std::optional<qint64> RecordWriter::syncDueUs() const
{
    if (!m_unsynced || hasError())
        return std::nullopt;
    return m_lastSyncUs ? *m_lastSyncUs + SyncIntervalUs : std::numeric_limits<qint64>::min();
}

bool RecordWriter::sync(qint64 nowUs)
{
    if (hasError())
        return false;
    if (!m_unsynced)
        return true;
    int r;
    do {
        r = ::fdatasync(m_fd);
    } while (r < 0 && errno == EINTR);
    // A file system that cannot sync (EINVAL) has nothing more to give; anything else is lost
    // data and is said so.
    if (r < 0 && errno != EINVAL && errno != EROFS)
        return fail(QStringLiteral("cannot write to %1").arg(m_name), errno);
    m_unsynced = false;
    m_lastSyncUs = nowUs;
    ++m_syncs;
    return true;
}

bool RecordWriter::close(qint64 nowUs)
{
    if (m_fd < 0)
        return !hasError();
    flush(nowUs);
    sync(nowUs);
    if (m_ownsFd && ::close(m_fd) != 0 && errno != EINTR)
        fail(QStringLiteral("cannot write to %1").arg(m_name), errno);
    m_fd = -1;
    m_ownsFd = false;
    return !hasError();
}

} // namespace Recording
