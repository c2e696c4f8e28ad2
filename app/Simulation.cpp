#include "Simulation.h"

#include "Application.h"
#include "ComMainForm.h"
#include "Exception.h"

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

bool SimulatedCounter::start(QString *error, int timeoutMs)
{
    if (!m_launcher.start(program(), {}, timeoutMs)) {
        *error = m_launcher.errorString();
        return false;
    }
    qputenv("QUELMARO_COM2", m_launcher.devicePath().toLocal8Bit());
    return true;
}

bool SimulatedCounter::startFor(TForm1 &form, int timeoutMs)
{
    QString error;
    if (start(&error, timeoutMs))
        return true;
    // Without the simulator COM2 is whatever it is on this machine: not to be opened unasked.
    form.keepPortClosedAtShow();
    const QString message = QStringLiteral("The simulator did not start: %1").arg(error);
    const auto showBox = [message] {
        Application->ShowException(Exception(message));
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), showBox, Qt::QueuedConnection);
    return false;
}
