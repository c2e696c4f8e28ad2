#pragma once

// A registry folder of its own for a test, and other programs that store into it.
//
// While a TempHive lives, QUELMARO_REGISTRY_DIR names a fresh temporary folder; then it has its
// earlier value again.
// RunChild() starts this test binary once more to play another program: the test object's
// constructor sees ChildJob() non-empty, does that job instead of running the tests and
// ends with ExitChild().

#include "SavedEnvironment.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class TempHive
{
public:
    TempHive();
    TempHive(const TempHive &) = delete;
    TempHive &operator=(const TempHive &) = delete;

    // False when the folder could not be made; tests fail on that.
    bool isValid() const { return m_dir.isValid(); }
    QString folder() const { return m_dir.path(); }
    // The hive file of a root key, such as "HKEY_LOCAL_MACHINE".
    QString filePath(const QString &root) const;
    // The file's bytes; empty when it does not exist.
    QByteArray bytes(const QString &root) const;
    bool setBytes(const QString &root, const QByteArray &bytes) const;
    // What the folder holds, sorted; lock files only with `withLocks`.
    QStringList entries(bool withLocks = false) const;

private:
    QTemporaryDir m_dir;
    SavedEnvironment m_saved; // after m_dir: restored before the folder goes
};

struct ChildResult
{
    bool finished = false;
    int exitCode = -1;
    QByteArray output; // standard output
    QByteArray errors; // standard error, for failure messages
};

// Starts this binary doing `job`. `unprivileged` runs it as user and group 65534 when this
// process is root (anyone else already lacks root's rights); the binary is copied to a folder
// that user can read.
std::unique_ptr<QProcess> startChild(const QStringList &job, bool unprivileged = false);
ChildResult finishChild(QProcess &child, int timeoutMs = 60000);
ChildResult runChild(const QStringList &job, bool unprivileged = false);

struct ForkResult
{
    bool finished = false; // ended by itself within the time
    int exitCode = -1;
    int signal = 0; // the signal that ended it, if one did
    QByteArray output; // standard output
    qint64 peakGrowthKb = -1; // how far its resident memory grew during the job; -1 if it died
};

// Runs `job` in a forked copy of this process, its result the exit code, and kills it after
// `timeoutMs`. Much quicker than RunChild(), for tests that kill a program at hundreds of
// points. The copy may grow its address space by 1 GiB at most, so a job that runs away with
// memory ends soon instead of taking the machine's.
ForkResult runForked(const std::function<int()> &job, int timeoutMs = 10000);

// The job this process was started for; empty in the test run itself.
QStringList childJob();
[[noreturn]] void exitChild(int code);
