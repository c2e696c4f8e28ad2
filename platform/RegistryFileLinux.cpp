#include "RegistryFile.h"

#include "Eintr.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

HiveFaultHook &faultHook()
{
    static HiveFaultHook hook;
    return hook;
}

int fault(HiveWriteStep step)
{
    return faultHook() ? faultHook()(step) : 0;
}

int retryOpen(const QByteArray &path, int flags, mode_t mode = 0)
{
    return retryOnEintr([&] { return ::open(path.constData(), flags | O_CLOEXEC, mode); });
}

// mkdir -p, keeping the errno of the level that failed.
int makeFolder(const QByteArray &folder)
{
    struct stat st;
    if (::stat(folder.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash > 0) {
        if (const int error = makeFolder(folder.left(slash)))
            return error;
    }
    if (::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

int writeAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        if (const int error = fault(HiveWriteStep::Write))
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

int syncFolder(const QByteArray &folder)
{
    if (const int error = fault(HiveWriteStep::SyncFolder))
        return error;
    const int fd = retryOpen(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The file a write replaces: the path with its symbolic links followed, so that a link keeps
// pointing at the new file. A link whose target does not exist yet gives that target. Only
// links of this user's or root's are followed, else EACCES: another user's link could point a
// store run as root at any file of the system, and it would be made or replaced.
int resolveLinks(const QByteArray &path, QByteArray &target)
{
    QByteArray current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (::lstat(current.constData(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            target = current;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = current;
            return 0;
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            return EACCES;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(current.constData(), buffer, sizeof buffer);
        if (n < 0)
            return errno;
        if (size_t(n) >= sizeof buffer)
            return ENAMETOOLONG;
        const QByteArray link(buffer, n);
        current = link.startsWith('/') ? link : folderOf(current) + '/' + link;
    }
    return ELOOP;
}

// Hives and lock files are regular files: 0, else EISDIR for a folder, EINVAL for the rest.
int regularFile(const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

// Whether this user may replace the file: its folder, and the file itself when it exists,
// must be writable. Only asks; opening the file to write would wake whoever watches it.
int writeAccess(const QByteArray &target, bool exists)
{
    if (::faccessat(AT_FDCWD, folderOf(target).constData(), W_OK, AT_EACCESS) != 0)
        return errno;
    if (exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        return errno;
    return 0;
}

// Temporary files are ".<hive>.quelmaro-XXXXXX.tmp" next to the file they replace, XXXXXX
// being letters and digits; nothing else in the folder is taken for one.
constexpr qsizetype TempRandom = 6;

QByteArray tempPrefix(const QByteArray &target)
{
    return folderOf(target) + "/." + nameOf(target) + ".quelmaro-";
}

bool isTempOf(QByteArrayView entry, QByteArrayView name)
{
    const QByteArray prefix = '.' + name.toByteArray() + ".quelmaro-";
    if (entry.size() != prefix.size() + TempRandom + 4 || !entry.startsWith(prefix)
        || !entry.endsWith(".tmp"))
        return false;
    const QByteArrayView random = entry.sliced(prefix.size(), TempRandom);
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

QByteArray randomLetters()
{
    static constexpr char Letters[]
        = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QByteArray out(TempRandom, '0');
    for (char &c : out)
        c = Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
    return out;
}

// The temporary files that a writer killed mid-way left behind. Only called under the lock,
// when no other writer can be busy with one.
void removeStaleTemps(const QByteArray &path)
{
    QByteArray target;
    if (resolveLinks(path, target) != 0)
        return;
    const QByteArray name = nameOf(target);
    DIR *dir = ::opendir(folderOf(target).constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (isTempOf(QByteArrayView(entry->d_name), name))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// The file that replacing `path` writes, and its status when it exists.
int findTarget(const QString &path, QByteArray &target, std::optional<struct stat> &old)
{
    old.reset();
    if (const int error = resolveLinks(QFile::encodeName(path), target))
        return error;
    struct stat st;
    if (::lstat(target.constData(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    old = st;
    return regularFile(st);
}

} // namespace

void setHiveFaultHook(HiveFaultHook hook)
{
    faultHook() = std::move(hook);
}

HiveFile::HiveFile(QString path) : m_path(std::move(path)) { }

HiveFile::~HiveFile()
{
    unlock();
}

int HiveFile::read(std::optional<QByteArray> &bytes) const
{
    bytes.reset();
    QByteArray target;
    if (const int error = resolveLinks(QFile::encodeName(m_path), target))
        return error;
    // No link that appeared since is followed, and a FIFO does not wait for a writer.
    const int fd = retryOpen(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    struct stat st;
    int error = ::fstat(fd, &st) == 0 ? regularFile(st) : errno;
    if (!error && st.st_size > MaxHiveSize)
        error = EFBIG;
    QByteArray data;
    if (!error)
        data.reserve(qsizetype(st.st_size));
    char buffer[16384];
    while (!error) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        else if (n == 0)
            break;
        else if (data.size() + n > MaxHiveSize) // grown since
            error = EFBIG;
        else
            data.append(buffer, n);
    }
    ::close(fd);
    if (error == 0)
        bytes = std::move(data);
    return error;
}

int HiveFile::lock()
{
    if (m_lockFd >= 0)
        return 0;
    const QByteArray path = QFile::encodeName(m_path);
    if (const int error = makeFolder(QFile::encodeName(QFileInfo(m_path).absolutePath())))
        return error;
    // Read-only is enough for flock, and lets a user lock a file another user created. Never
    // through a link, which could make a file anywhere, and without waiting for a FIFO.
    const int fd = retryOpen(path + ".lock", O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0)
        return errno;
    struct stat st;
    if (const int error = ::fstat(fd, &st) == 0 ? regularFile(st) : errno) {
        ::close(fd);
        return error;
    }
    if (retryOnEintr([&] { return ::flock(fd, LOCK_EX); }) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    m_lockFd = fd;
    removeStaleTemps(path);
    return 0;
}

void HiveFile::unlock()
{
    if (m_lockFd >= 0) {
        ::close(m_lockFd); // releases the flock
        m_lockFd = -1;
    }
}

int HiveFile::checkWritable() const
{
    QByteArray target;
    std::optional<struct stat> old;
    if (const int error = findTarget(m_path, target, old))
        return error;
    return writeAccess(target, old.has_value());
}

int HiveFile::replace(QByteArrayView bytes)
{
    if (bytes.size() > MaxHiveSize)
        return EFBIG; // it could not be read again
    QByteArray target;
    std::optional<struct stat> old;
    if (const int error = findTarget(m_path, target, old))
        return error;
    if (const int error = writeAccess(target, old.has_value()))
        return error;
    const QByteArray folder = folderOf(target);

    if (const int error = fault(HiveWriteStep::OpenTemp))
        return error;
    // Not mkstemp: its mode 0600 would replace the file's own mode, and the umask should count.
    const QByteArray prefix = tempPrefix(target);
    QByteArray temp;
    int fd = -1;
    do {
        temp = prefix + randomLetters() + ".tmp";
        fd = retryOpen(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0)
        return errno;

    int error = 0;
    // Root storing into a user's folder leaves the file the user's.
    if (old && ::geteuid() == 0 && ::fchown(fd, old->st_uid, old->st_gid) != 0)
        error = errno;
    if (!error && old && ::fchmod(fd, old->st_mode & 07777) != 0)
        error = errno;
    if (!error)
        error = writeAll(fd, bytes);
    if (!error)
        error = fault(HiveWriteStep::Sync);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (!error)
        error = fault(HiveWriteStep::Close);
    if (::close(fd) != 0 && !error)
        error = errno; // a late write error shows up here on some file systems
    if (!error)
        error = fault(HiveWriteStep::Rename);
    if (!error && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.constData());
        return error;
    }
    return syncFolder(folder);
}
