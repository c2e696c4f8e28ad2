#include "ComPortHolders.h"

#include "Eintr.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What /proc/<pid>/fdinfo/<fd> tells of a descriptor.
struct Descriptor
{
    bool forIo = false; // not an O_PATH name, nor ioctl-only access (mode 3)
    int ttyIndex = -1; // a pseudo-terminal master's number
};

Descriptor describe(int fdinfoDir, const char *fd)
{
    Descriptor d;
    const int info = openat(fdinfoDir, fd, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return d; // closed meanwhile
    char text[1024];
    const ssize_t n = retryOnEintr([&] { return ::read(info, text, sizeof text - 1); });
    ::close(info);
    if (n <= 0)
        return d;
    text[n] = '\0';
    if (const char *flags = std::strstr(text, "flags:")) {
        const unsigned long value = std::strtoul(flags + 6, nullptr, 8);
        d.forIo = (value & O_PATH) == 0 && (value & O_ACCMODE) != O_ACCMODE;
    }
    if (const char *index = std::strstr(text, "tty-index:"))
        d.ttyIndex = int(std::strtol(index + 10, nullptr, 10));
    return d;
}

// The number of a pseudo-terminal slave, -1 for any other device.
int ptyIndex(dev_t device)
{
    const unsigned first = UNIX98_PTY_SLAVE_MAJOR;
    const unsigned major = ::major(device);
    if (major < first || major >= first + UNIX98_PTY_MAJOR_COUNT)
        return -1;
    return int((major - first) * 256 + ::minor(device));
}

bool processHolds(long pid, dev_t device, int index)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/fd", pid);
    DIR *fds = opendir(path);
    if (!fds)
        return false;
    // Opened only for a process that has the device or a ptmx open: most have neither.
    int fdinfoDir = -1;
    const auto describeFd = [&](const char *fd) {
        if (fdinfoDir < 0) {
            std::snprintf(path, sizeof path, "/proc/%ld/fdinfo", pid);
            fdinfoDir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        return fdinfoDir < 0 ? Descriptor() : describe(fdinfoDir, fd);
    };
    bool holds = false;
    bool farEnd = false;
    while (const dirent *entry = readdir(fds)) {
        struct stat st;
        if (entry->d_name[0] == '.' || fstatat(dirfd(fds), entry->d_name, &st, 0) != 0
            || !S_ISCHR(st.st_mode))
            continue;
        if (st.st_rdev == device)
            holds = holds || describeFd(entry->d_name).forIo;
        else if (index >= 0 && st.st_rdev == makedev(TTYAUX_MAJOR, 2)) // ptmx
            farEnd = farEnd || describeFd(entry->d_name).ttyIndex == index;
    }
    closedir(fds);
    if (fdinfoDir >= 0)
        ::close(fdinfoDir);
    return holds && !farEnd;
}

} // namespace

bool deviceHeldElsewhere(int fd)
{
    struct stat own;
    if (fstat(fd, &own) != 0 || !S_ISCHR(own.st_mode))
        return false;
    DIR *proc = opendir("/proc");
    if (!proc)
        return false;
    const int index = ptyIndex(own.st_rdev);
    const long self = long(getpid());
    bool held = false;
    while (const dirent *process = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (*end == '\0' && pid > 0 && pid != self && processHolds(pid, own.st_rdev, index)) {
            held = true;
            break;
        }
    }
    closedir(proc);
    return held;
}
