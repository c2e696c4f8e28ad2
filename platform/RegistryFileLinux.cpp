#include "RegistryFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

HiveFaultHook &FaultHook()
{
    static HiveFaultHook hook;
    return hook;
}

int Fault(HiveWriteStep step)
{
    return FaultHook() ? FaultHook()(step) : 0;
}

int RetryOpen(const QByteArray &path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// mkdir -p, keeping the errno of the level that failed.
int MakeFolder(const QByteArray &folder)
{
    struct stat st;
    if (::stat(folder.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash > 0) {
        if (const int error = MakeFolder(folder.left(slash)))
            return error;
    }
    if (::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

int WriteAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        if (const int error = Fault(HiveWriteStep::Write))
            return error;
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= n;
    }
    return 0;
}

int SyncFolder(const QByteArray &folder)
{
    if (const int error = Fault(HiveWriteStep::SyncFolder))
        return error;
    const int fd = RetryOpen(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Temporary files "<hive>.<random>.tmp" that a writer killed mid-way left behind. Only called
// under the lock, when no other writer can be busy with one.
void RemoveStaleTemps(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : path.left(slash);
    const QByteArray prefix = path.mid(slash + 1) + '.';
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (name.startsWith(prefix) && name.endsWith(".tmp"))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

void SetHiveFaultHook(HiveFaultHook hook)
{
    FaultHook() = std::move(hook);
}

HiveFile::HiveFile(QString path) : m_path(std::move(path)) {}

HiveFile::~HiveFile()
{
    Unlock();
}

int HiveFile::Read(std::optional<QByteArray> &bytes) const
{
    bytes.reset();
    const int fd = RetryOpen(QFile::encodeName(m_path), O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    QByteArray data;
    char buffer[16384];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    if (error == 0)
        bytes = std::move(data);
    return error;
}

int HiveFile::Lock()
{
    if (m_lockFd >= 0)
        return 0;
    const QByteArray path = QFile::encodeName(m_path);
    if (const int error = MakeFolder(QFile::encodeName(QFileInfo(m_path).absolutePath())))
        return error;
    // Read-only is enough for flock, and lets a user lock a file another user created.
    const int fd = RetryOpen(path + ".lock", O_RDONLY | O_CREAT, 0666);
    if (fd < 0)
        return errno;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            return error;
        }
    }
    m_lockFd = fd;
    RemoveStaleTemps(path);
    return 0;
}

void HiveFile::Unlock()
{
    if (m_lockFd >= 0) {
        ::close(m_lockFd); // releases the flock
        m_lockFd = -1;
    }
}

int HiveFile::Replace(QByteArrayView bytes)
{
    const QByteArray path = QFile::encodeName(m_path);
    const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());

    struct stat old;
    const bool exists = ::stat(path.constData(), &old) == 0;
    if (exists) {
        const int probe = RetryOpen(path, O_WRONLY);
        if (probe < 0)
            return errno;
        ::close(probe);
    }

    if (const int error = Fault(HiveWriteStep::OpenTemp))
        return error;
    // Not mkstemp: its mode 0600 would replace the file's own mode, and the umask should count.
    QByteArray temp;
    int fd = -1;
    do {
        temp = path + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        fd = RetryOpen(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0)
        return errno;

    int error = 0;
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0)
        error = errno;
    if (!error)
        error = WriteAll(fd, bytes);
    if (!error)
        error = Fault(HiveWriteStep::Sync);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (!error)
        error = Fault(HiveWriteStep::Close);
    if (::close(fd) != 0 && !error)
        error = errno; // a late write error shows up here on some file systems
    if (!error)
        error = Fault(HiveWriteStep::Rename);
    if (!error && ::rename(temp.constData(), path.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.constData());
        return error;
    }
    return SyncFolder(folder);
}
