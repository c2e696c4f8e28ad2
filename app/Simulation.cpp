#include "Simulation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <sys/prctl.h>

QString SimulatedCounter::Program()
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

bool SimulatedCounter::Start(QString *error)
{
    m_process.setProgram(Program());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The simulator must not outlive us, even when we are killed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(QIODevice::ReadOnly);
    if (!m_process.waitForStarted(5000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(m_process.program(),
                                                           m_process.errorString());
        return false;
    }
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(5000)) {
            *error = QStringLiteral("%1 printed no device").arg(m_process.program());
            m_process.kill();
            m_process.waitForFinished(1000);
            return false;
        }
    }
    m_device = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    qputenv("QUELMARO_COM2", m_device.toLocal8Bit());
    return true;
}

SimulatedCounter::~SimulatedCounter()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}
