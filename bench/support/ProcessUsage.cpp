#include "ProcessUsage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

Usage Usage::operator-(const Usage &other) const
{
    return {userS - other.userS, systemS - other.systemS, voluntary - other.voluntary,
            involuntary - other.involuntary};
}

Usage usageOf(const rusage &usage)
{
    return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6,
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6, usage.ru_nvcsw,
            usage.ru_nivcsw};
}

namespace {

Usage usageNow(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usageOf(usage);
}

} // namespace

Usage selfUsage()
{
    return usageNow(RUSAGE_SELF);
}

Usage threadUsage()
{
    return usageNow(RUSAGE_THREAD);
}

std::optional<Ended> waitForExit(pid_t child, int timeoutMs)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
        pollfd ready{pidfd, POLLIN, 0};
        int n = 0;
        while ((n = ::poll(&ready, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        if (n == 0)
            return std::nullopt;
    }
    // Without a pidfd (or once it said the child ended) wait4 blocks until it has.
    Ended ended;
    rusage usage{};
    pid_t waited = -1;
    while ((waited = ::wait4(child, &ended.status, 0, &usage)) < 0 && errno == EINTR) {
    }
    if (waited != child)
        return std::nullopt;
    ended.usage = usageOf(usage);
    return ended;
}

long long onCpuNs(pid_t pid)
{
    long long total = 0;
    std::error_code error;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (FILE *f = std::fopen((task.path() / "schedstat").c_str(), "r")) {
            long long onCpu = 0;
            if (std::fscanf(f, "%lld", &onCpu) == 1)
                total += onCpu;
            std::fclose(f);
        }
    }
    return total;
}

bool onPath(const char *program)
{
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= folders.size()) {
        std::size_t to = folders.find(':', from);
        if (to == std::string::npos)
            to = folders.size();
        const std::string folder = to > from ? folders.substr(from, to - from) : ".";
        if (::access((folder + '/' + program).c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

bool waitForFileStart(const char *path, std::string_view start, pid_t child, int timeoutMs)
{
    std::vector<char> head(start.size());
    for (int waited = 0; waited < timeoutMs; ++waited) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t got = ::read(fd, head.data(), head.size());
            ::close(fd);
            if (got == ssize_t(head.size()) && std::string_view(head.data(), head.size()) == start)
                return true;
        }
        if (::waitpid(child, nullptr, WNOHANG) == child)
            return false;
        ::usleep(1000);
    }
    return false;
}

} // namespace Bench
