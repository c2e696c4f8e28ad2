#include "IsolatedEnvironment.h"

#include "TempHive.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

constexpr int LastPortNumber = 96;

} // namespace

IsolatedEnvironment::IsolatedEnvironment()
{
    // Without the folder, a path that cannot be written keeps the user's own folder out of reach.
    m_saved.set("XDG_CONFIG_HOME",
                m_folder.isValid() ? QFile::encodeName(m_folder.path())
                                   : QByteArray("/nonexistent/quelmaro-test-config"));
    m_saved.unset("QUELMARO_REGISTRY_DIR");
    for (int n = 1; n <= LastPortNumber; ++n)
        m_saved.unset("QUELMARO_COM" + QByteArray::number(n));
}

bool IsolatedEnvironment::writeConfigFile(const QString &name, const QByteArray &bytes) const
{
    const QString folder = m_folder.filePath(QStringLiteral("quelmaro"));
    if (!isValid() || !QDir().mkpath(folder))
        return false;
    QFile file(folder + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
}

IsolatedTestRun::IsolatedTestRun()
{
    if (childJob().isEmpty())
        m_environment.emplace();
}

bool IsolatedTestRun::isReady() const
{
    if (!m_environment || m_environment->isValid())
        return true;
    std::fprintf(stderr, "FAIL: no temporary configuration folder for the tests: %s\n",
                 qPrintable(m_environment->errorString()));
    return false;
}
