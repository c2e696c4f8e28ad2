#include "RecordWriter.h"

#include "FileLock.h"
#include "SafeFile.h"

#include <QFile>

#include <algorithm>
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

bool readAt(int fd, qint64 offset, QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n
            = ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Where the line that ends last before `end` ends (just after its LF), looking back at most
// `limit` bytes; -1 when there is none.
qint64 lastLineEnd(int fd, qint64 end, qint64 limit)
{
    const qint64 stop = std::max<qint64>(0, end - limit);
    QByteArray block;
    while (end > stop) {
        const qint64 start = std::max<qint64>(stop, end - 65536);
        block.resize(qsizetype(end - start));
        if (!readAt(fd, start, block))
            return -1;
        if (const qsizetype at = block.lastIndexOf('\n'); at >= 0)
            return start + at + 1;
        end = start;
    }
    return -1;
}

} // namespace

RecordWriter::~RecordWriter()
{
    if (m_ownsFd && m_fd >= 0)
        ::close(m_fd);
}

void RecordWriter::reset()
{
    if (m_ownsFd && m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_ownsFd = false;
    m_regular = false;
    m_appended = false;
    m_pending.clear();
    m_rowEnds.clear();
    m_headerPending = false;
    m_headerRestarted = false;
    m_rowsWritten = 0;
    m_cutBytes = 0;
    m_rowsEnd = 0;
    m_bytesWritten = 0;
    m_unsynced = false;
    m_lastSyncUs.reset();
    m_syncs = 0;
    m_errorNumber = 0;
    m_error.clear();
}

bool RecordWriter::open(const QString &path, Mode mode)
{
    reset();
    if (path.isEmpty() || path == u"-") {
        m_fd = STDOUT_FILENO;
        m_ownsFd = false;
        m_name = QStringLiteral("standard output");
        struct stat info
        { };
        m_regular = ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode);
        if (m_regular && !lock(m_name))
            return false;
    } else if (!openFile(path, mode)) {
        if (m_ownsFd && m_fd >= 0)
            ::close(m_fd); // nothing of it is used
        m_fd = -1;
        m_ownsFd = false;
        return false;
    }
    if (!m_appended) {
        addRow(headerRow());
        m_headerPending = true;
    }
    return writePending();
}

bool RecordWriter::openFile(const QString &path, Mode mode)
{
    m_name = path;
    // Never O_TRUNC: a file another writer holds is not emptied before its lock is asked for.
    // Read and write: what is there is checked before appending and after a shrink.
    int flags = O_RDWR | O_CREAT | O_APPEND;
    if (mode == Mode::Create)
        flags |= O_EXCL;
    FileError refused;
    const int fd = openRegularFile(path, flags, 0666, FollowLinks::Trusted, refused);
    if (fd < 0) {
        m_errorNumber = refused.number;
        m_error = QStringLiteral("cannot open %1: %2").arg(path, refused.text());
        return false;
    }
    m_fd = fd;
    m_ownsFd = true;
    m_regular = true;
    if (!lock(path))
        return false;
    if (mode == Mode::Replace && ::ftruncate(fd, 0) != 0)
        return fail(QStringLiteral("cannot empty %1").arg(path), errno);
    struct stat info
    { };
    if (::fstat(fd, &info) != 0)
        return fail(QStringLiteral("cannot open %1").arg(path), errno);
    m_rowsEnd = info.st_size;
    if (mode == Mode::Append && info.st_size > 0)
        return checkExisting(fd, path);
    return true;
}

bool RecordWriter::lock(const QString &name)
{
    // One writer at a time: a second one's rows would land between the first one's, or be
    // lost when it replaced the file.
    pid_t holder = 0;
    const int error = lockForWriting(m_fd, &holder);
    if (error == 0)
        return true;
    if (error != EWOULDBLOCK)
        return fail(QStringLiteral("cannot lock %1").arg(name), error);
    m_errorNumber = error;
    m_error = holder > 0 ? QStringLiteral("%1 is being written by another program (process %2)")
                               .arg(name)
                               .arg(holder)
                         : QStringLiteral("%1 is being written by another program").arg(name);
    return false;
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
    QByteArray last(1, '\0');
    errno = 0;
    if (!readAt(fd, m_rowsEnd - 1, last))
        return fail(QStringLiteral("cannot read %1").arg(path), errno ? errno : EIO);
    if (last != "\n" && !cutIncompleteRow(fd, path))
        return false;
    m_appended = true;
    return true;
}

bool RecordWriter::cutIncompleteRow(int fd, const QString &path)
{
    const auto refuse = [&] {
        m_errorNumber = EINVAL;
        m_error = QStringLiteral("%1 does not end with a whole row; nothing appended").arg(path);
        return false;
    };
    // A row is never longer than the reader takes, so its LF is no further back than that.
    const qint64 limit = RecordReader::MaxRowBytes + 1;
    const qint64 end = lastLineEnd(fd, m_rowsEnd, limit);
    if (end <= 0)
        return refuse();
    // The line before the cut must be a whole row of its own: an LF inside quotes ends none.
    const qint64 start = lastLineEnd(fd, end - 1, limit);
    if (start < 0 && end - 1 > limit)
        return refuse();
    if (start > 0) {
        QByteArray line(qsizetype(end - start), Qt::Uninitialized);
        if (!readAt(fd, start, line))
            return refuse();
        RecordReader reader;
        reader.feed(headerRow() + line);
        if (!reader.finish() || reader.takeRecords().size() != 1)
            return refuse();
    }
    if (::ftruncate(fd, off_t(end)) != 0)
        return fail(QStringLiteral("cannot cut the incomplete last row off %1").arg(path), errno);
    m_cutBytes = m_rowsEnd - end;
    m_rowsEnd = end;
    return true;
}

bool RecordWriter::restartIfShrunk()
{
    m_headerRestarted = false;
    struct stat info
    { };
    if (!m_ownsFd || !m_regular || hasError() || hasPending() || ::fstat(m_fd, &info) != 0
        || info.st_size >= m_rowsEnd)
        return false;
    // logrotate's copytruncate empties it; whatever is left of a whole row goes on.
    const qint64 end
        = info.st_size > 0 ? lastLineEnd(m_fd, info.st_size, RecordReader::MaxRowBytes + 1) : 0;
    if (end <= 0 || end < info.st_size) {
        const qint64 keep = std::max<qint64>(0, end);
        if (::ftruncate(m_fd, off_t(keep)) != 0) {
            fail(QStringLiteral("cannot start %1 again").arg(m_name), errno);
            return true; // the next flush says so
        }
    }
    m_rowsEnd = std::max<qint64>(0, end);
    if (m_rowsEnd == 0) {
        addRow(headerRow());
        m_headerPending = true;
        m_headerRestarted = true;
    }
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
    qsizetype done = 0;
    size_t whole = 0; // of m_rowEnds, the rows written
    while (whole < m_rowEnds.size()) {
        // The next write: whole rows, as many as MaxWriteBytes takes; at least one.
        size_t last = whole;
        while (last + 1 < m_rowEnds.size() && m_rowEnds[last + 1] - done <= MaxWriteBytes)
            ++last;
        const qsizetype end = m_rowEnds[last];
        while (done < end) {
            const ssize_t n = ::write(m_fd, data + done, size_t(end - done));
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
            while (whole < m_rowEnds.size() && m_rowEnds[whole] <= done)
                ++whole;
            const qsizetype kept = whole > 0 ? m_rowEnds[whole - 1] : 0;
            // What a short write left of a row goes again, so the file ends on a whole row.
            if (m_ownsFd && m_regular && kept < done)
                ::ftruncate(m_fd, off_t(m_rowsEnd + kept));
            m_rowsEnd += kept;
            countWritten(whole);
            return fail(QStringLiteral("cannot write to %1").arg(m_name), error);
        }
        whole = last + 1;
    }
    m_rowsEnd += done;
    countWritten(whole);
    if (done > 0 && m_regular)
        m_unsynced = true;
    return true;
}

void RecordWriter::countWritten(size_t rows)
{
    m_rowsWritten += qint64(rows) - (m_headerPending && rows > 0 ? 1 : 0);
    m_pending.resize(0); // keeps its capacity for the next rows
    m_rowEnds.clear();
    m_headerPending = false;
}

bool RecordWriter::flush(qint64 nowUs)
{
    const bool wasSynced = !m_unsynced;
    if (!writePending())
        return false;
    if (wasSynced && m_unsynced)
        m_firstUnsyncedUs = nowUs;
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

std::optional<qint64> RecordWriter::syncDeadlineUs() const
{
    const auto due = syncDueUs();
    if (!due)
        return std::nullopt;
    return std::max(*due, m_firstUnsyncedUs + SyncIntervalUs);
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
    return checkLinked();
}

bool RecordWriter::checkLinked()
{
    // Rows written into a file somebody deleted reach no file at all; the writes never say.
    struct stat info
    { };
    if (!m_ownsFd || !m_regular || ::fstat(m_fd, &info) != 0 || info.st_nlink > 0)
        return true;
    m_errorNumber = ENOENT;
    m_error = QStringLiteral("%1 was deleted during the recording; its rows are gone with it")
                  .arg(m_name);
    return false;
}

bool RecordWriter::close(qint64 nowUs)
{
    if (m_fd < 0)
        return !hasError();
    flush(nowUs);
    sync(nowUs);
    if (!hasError())
        checkLinked(); // also when nothing was left to sync
    if (m_ownsFd && ::close(m_fd) != 0 && errno != EINTR)
        fail(QStringLiteral("cannot write to %1").arg(m_name), errno);
    m_fd = -1;
    m_ownsFd = false;
    return !hasError();
}

} // namespace Recording
