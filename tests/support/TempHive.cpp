#include "TempHive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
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
