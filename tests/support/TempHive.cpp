#include "TempHive.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char RegistryDir[] = "QUELMARO_REGISTRY_DIR";
constexpr char ChildMark[] = "QUELMARO_TEST_CHILD";

// The test binary where user 65534 can read and run it; build folders often are not.
QString runnableCopy()
{
    static QTemporaryDir folder;
    static QString copy;
    if (copy.isEmpty() && folder.isValid()) {
        const QString target = folder.filePath(QStringLiteral("child"));
        if (QFile::copy(QCoreApplication::applicationFilePath(), target)) {
            QFile::setPermissions(folder.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther);
            QFile::setPermissions(target,
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther);
            copy = target;
        }
    }
    return copy;
}

// A number from /proc/self/status, such as "VmRSS" in kB; -1 when missing.
qint64 statusKb(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The forked copy's side: at most 1 GiB more address space, the peak of resident memory
// reset, the job, then how far that peak rose into `growthKb`.
[[noreturn]] void runForkedJob(const std::function<int()> &job, qint64 *growthKb)
{
    rlimit limit{};
    const qint64 vmKb = statusKb("VmSize");
    limit.rlim_cur = limit.rlim_max = rlim_t(vmKb + (1 << 20)) * 1024;
    if (vmKb >= 0)
        ::setrlimit(RLIMIT_AS, &limit);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5"); // the high-water mark starts again at the current size
    clear.close();
    const qint64 startKb = statusKb("VmRSS");
    int code = 100;
    try {
        code = job();
    } catch (...) {
        std::fprintf(stderr, "forked job threw\n");
    }
    const qint64 peakKb = statusKb("VmHWM");
    if (startKb >= 0 && peakKb >= 0)
        *growthKb = peakKb - startKb;
    exitChild(code);
}

} // namespace

TempHive::TempHive()
{
    m_saved.set(RegistryDir, QFile::encodeName(m_dir.path()));
}

QString TempHive::filePath(const QString &root) const
{
    return m_dir.filePath(root + QStringLiteral(".reg"));
}

QByteArray TempHive::bytes(const QString &root) const
{
    QFile file(filePath(root));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TempHive::setBytes(const QString &root, const QByteArray &bytes) const
{
    QFile file(filePath(root));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
}

QStringList TempHive::entries(bool withLocks) const
{
    QStringList names
        = QDir(m_dir.path())
              .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    if (!withLocks)
        names.removeIf([](const QString &n) { return n.endsWith(QLatin1String(".lock")); });
    return names;
}

std::unique_ptr<QProcess> startChild(const QStringList &job, bool unprivileged)
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(ChildMark), QStringLiteral("1"));
    child->setProcessEnvironment(env);
    if (unprivileged && ::geteuid() == 0) {
        child->setProgram(QStringLiteral("setpriv"));
        child->setArguments(QStringList{QStringLiteral("--reuid=65534"),
                                        QStringLiteral("--regid=65534"),
                                        QStringLiteral("--clear-groups"), runnableCopy()}
                            + job);
    } else {
        child->setProgram(QCoreApplication::applicationFilePath());
        child->setArguments(job);
    }
    child->start();
    return child;
}

ChildResult finishChild(QProcess &child, int timeoutMs)
{
    ChildResult result;
    result.finished
        = child.waitForFinished(timeoutMs) && child.exitStatus() == QProcess::NormalExit;
    result.exitCode = child.exitCode();
    result.output = child.readAllStandardOutput();
    result.errors = child.readAllStandardError();
    if (!result.finished)
        result.errors += "\n[" + child.errorString().toLocal8Bit() + "]";
    return result;
}

ChildResult runChild(const QStringList &job, bool unprivileged)
{
    const std::unique_ptr<QProcess> child = startChild(job, unprivileged);
    return finishChild(*child);
}

QStringList childJob()
{
    if (!qEnvironmentVariableIsSet(ChildMark))
        return {};
    return QCoreApplication::arguments().mid(1);
}

void exitChild(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

ForkResult runForked(const std::function<int()> &job, int timeoutMs)
{
    ForkResult result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    void *shared = ::mmap(nullptr, sizeof(qint64), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    auto *growthKb = static_cast<qint64 *>(shared);
    *growthKb = -1;
    std::fflush(stdout); // or the copy writes this process's pending output again
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        runForkedJob(job, growthKb);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::munmap(shared, sizeof(qint64));
        return result;
    }

    const QDeadlineTimer deadline(timeoutMs);
    bool timedOut = false;
    for (;;) { // its output, until it closes
        pollfd fd{out[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = true;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buffer, n);
    }
    ::close(out[0]);
    int status = 0;
    while (!timedOut && ::waitpid(pid, &status, WNOHANG) != pid) {
        timedOut = deadline.hasExpired();
        ::usleep(1000);
    }
    if (timedOut) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else {
        result.finished = WIFEXITED(status);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.peakGrowthKb = result.finished ? *growthKb : -1;
    }
    ::munmap(shared, sizeof(qint64));
    return result;
}
