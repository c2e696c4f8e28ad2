#include "TempHive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr char kRegistryDir[] = "QUELMARO_REGISTRY_DIR";
constexpr char kChildMark[] = "QUELMARO_TEST_CHILD";

// The test binary where user 65534 can read and run it; build folders often are not.
QString RunnableCopy()
{
    static QTemporaryDir folder;
    static QString copy;
    if (copy.isEmpty() && folder.isValid()) {
        const QString target = folder.filePath(QStringLiteral("child"));
        if (QFile::copy(QCoreApplication::applicationFilePath(), target)) {
            QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther);
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther);
            copy = target;
        }
    }
    return copy;
}

} // namespace

TempHive::TempHive()
{
    m_saved.set(kRegistryDir, QFile::encodeName(m_dir.path()));
}

QString TempHive::FilePath(const QString &root) const
{
    return m_dir.filePath(root + QStringLiteral(".reg"));
}

QByteArray TempHive::Bytes(const QString &root) const
{
    QFile file(FilePath(root));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TempHive::SetBytes(const QString &root, const QByteArray &bytes) const
{
    QFile file(FilePath(root));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
}

QStringList TempHive::Entries(bool withLocks) const
{
    QStringList names = QDir(m_dir.path())
                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                       QDir::Name);
    if (!withLocks)
        names.removeIf([](const QString &n) { return n.endsWith(QLatin1String(".lock")); });
    return names;
}

std::unique_ptr<QProcess> StartChild(const QStringList &job, bool unprivileged)
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChildMark), QStringLiteral("1"));
    child->setProcessEnvironment(env);
    if (unprivileged && ::geteuid() == 0) {
        child->setProgram(QStringLiteral("setpriv"));
        child->setArguments(QStringList{QStringLiteral("--reuid=65534"),
                                        QStringLiteral("--regid=65534"),
                                        QStringLiteral("--clear-groups"), RunnableCopy()}
                            + job);
    } else {
        child->setProgram(QCoreApplication::applicationFilePath());
        child->setArguments(job);
    }
    child->start();
    return child;
}

ChildResult FinishChild(QProcess &child, int timeoutMs)
{
    ChildResult result;
    result.finished =
        child.waitForFinished(timeoutMs) && child.exitStatus() == QProcess::NormalExit;
    result.exitCode = child.exitCode();
    result.output = child.readAllStandardOutput();
    result.errors = child.readAllStandardError();
    if (!result.finished)
        result.errors += "\n[" + child.errorString().toLocal8Bit() + "]";
    return result;
}

ChildResult RunChild(const QStringList &job, bool unprivileged)
{
    const std::unique_ptr<QProcess> child = StartChild(job, unprivileged);
    return FinishChild(*child);
}

QStringList ChildJob()
{
    if (!qEnvironmentVariableIsSet(kChildMark))
        return {};
    return QCoreApplication::arguments().mid(1);
}

void ExitChild(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}
