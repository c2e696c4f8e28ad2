#include "Simulation.h"

#include "ComMainForm.h"
#include "Startup.h"

QString SimulatedCounter::program()
{
    return companionProgram("QUELMARO_SIM", QStringLiteral("quelmaro-sim"), QStringLiteral("sim"));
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
    showWhenRunning(QStringLiteral("The simulator did not start: %1").arg(error));
    return false;
}
