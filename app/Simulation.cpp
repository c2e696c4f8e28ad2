#include "Simulation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString SimulatedCounter::program()
{
    const QString fromEnv = qEnvironmentVariable("QUELMARO_SIM");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString &candidate : {here.filePath(QStringLiteral("quelmaro-sim")),
                                     here.filePath(QStringLiteral("../sim/quelmaro-sim"))}) {
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QStringLiteral("quelmaro-sim"); // from PATH
}

bool SimulatedCounter::start(QString *error)
{
    if (!m_launcher.start(program())) {
        *error = m_launcher.errorString();
        return false;
    }
    qputenv("QUELMARO_COM2", m_launcher.devicePath().toLocal8Bit());
    return true;
}
