#include "MappedPort.h"

#include "ComPort.h"
#include "ErrorRecorder.h"
#include "PortConnection.h"
#include "ReadingDisplay.h"

bool MappedPty::start()
{
    stop();
    m_environment.emplace();
    if (!m_environment->isValid()) {
        m_error = QStringLiteral("no environment: %1").arg(m_environment->errorString());
        return false;
    }
    m_pty = std::make_unique<PtyPair>();
    if (!m_pty->isOpen()) {
        m_error = QStringLiteral("no pseudo-terminal: %1").arg(m_pty->error());
        return false;
    }
    m_pty->mapAs(2);
    LineBuffer.clear();
    errors().clear();
    m_error.clear();
    return true;
}

PtyPair &MappedPty::mapAnother(int number)
{
    m_others.push_back(std::make_unique<PtyPair>());
    if (m_others.back()->isOpen())
        m_others.back()->mapAs(number);
    return *m_others.back();
}

void MappedPty::stop()
{
    // Mappings are undone in the reverse order of their making, the environment's last.
    while (!m_others.empty())
        m_others.pop_back();
    m_pty.reset();
    m_environment.reset();
}

MappedPort::MappedPort() = default;

MappedPort::~MappedPort()
{
    stop();
}

bool MappedPort::start(Settings settings, State state)
{
    stop();
    if (!m_line.start()) {
        m_error = m_line.errorString();
        return false;
    }
    m_port = std::make_unique<TComPort>();
    errors().watch(*m_port);
    if (settings == DesignSettings)
        applyDesignSettings(*m_port);
    else
        m_port->SetPort(QStringLiteral("COM2"));
    if (state == Opened) {
        try {
            m_port->Open();
        } catch (const EComPort &e) {
            m_error = QStringLiteral("COM2 does not open: %1").arg(e.Message());
            return false;
        }
    }
    errors().clear();
    m_error.clear();
    return true;
}

void MappedPort::stop()
{
    m_port.reset();
    m_line.stop();
}
