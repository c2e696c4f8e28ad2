#include "ComPort.h"

#include "ComPortDevice.h"
#include "Logging.h"
#include "PortMap.h"

#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace {

QString messageOf(int code, int winCode)
{
    QString text = EComPort::CodeText(code);
    if (winCode != -1)
        text += QStringLiteral(" (win error code: %1)").arg(winCode);
    return text;
}

bool timeoutsValid(const TComTimeouts &t)
{
    return t.ReadInterval >= -1 && t.ReadTotalMultiplier >= 0 && t.ReadTotalConstant >= 0
        && t.WriteTotalMultiplier >= 0 && t.WriteTotalConstant >= 0;
}

// A device that has gone away: a flush that fails so must not keep the port open, and a
// write that fails so has reported the loss.
bool deviceGoneError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

} // namespace

int baudRateValue(TBaudRate rate)
{
    static constexpr int Rates[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                    14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    const int i = static_cast<int>(rate);
    return i >= 0 && i < int(std::size(Rates)) ? Rates[i] : 0;
}

TFlowControl TComFlowControl::FlowControl() const
{
    if (ControlRTS == rtsHandshake && OutCTSFlow && !XonXoffIn && !XonXoffOut)
        return fcHardware;
    if (ControlRTS == rtsDisable && !OutCTSFlow && XonXoffIn && XonXoffOut)
        return fcSoftware;
    if (ControlRTS == rtsDisable && !OutCTSFlow && !XonXoffIn && !XonXoffOut)
        return fcNone;
    return fcCustom;
}

void TComFlowControl::SetFlowControl(TFlowControl value)
{
    switch (value) {
    case fcHardware:
        ControlRTS = rtsHandshake;
        OutCTSFlow = true;
        XonXoffIn = XonXoffOut = false;
        break;
    case fcSoftware:
        ControlRTS = rtsDisable;
        OutCTSFlow = false;
        XonXoffIn = XonXoffOut = true;
        break;
    case fcNone:
        ControlRTS = rtsDisable;
        OutCTSFlow = false;
        XonXoffIn = XonXoffOut = false;
        break;
    case fcCustom:
        break;
    }
}

EComPort::EComPort(int code, int winCode)
    : Exception(messageOf(code, winCode)), m_code(code), m_winCode(winCode)
{ }

QString EComPort::CodeText(int code)
{
    switch (code) {
    case CE_OPENFAILED:
        return QStringLiteral("Unable to open com port");
    case CE_WRITEFAILED:
        return QStringLiteral("WriteFile function failed");
    case CE_READFAILED:
        return QStringLiteral("ReadFile function failed");
    case CE_PURGEFAILED:
        return QStringLiteral("PurgeComm function failed");
    case CE_SETSTATEFAILED:
        return QStringLiteral("SetCommState function failed");
    case CE_SETTIMEOUTSFAILED:
        return QStringLiteral("SetCommTimeouts failed");
    case CE_SETUPCOMFAILED:
        return QStringLiteral("SetupComm function failed");
    case CE_CLEARCOMFAILED:
        return QStringLiteral("ClearCommError function failed");
    case CE_MODEMSTATFAILED:
        return QStringLiteral("GetCommModemStatus function failed");
    case CE_ENUMPORTSFAILED:
        return QStringLiteral("EnumPorts function failed");
    case CE_STOREFAILED:
        return QStringLiteral("Failed to store settings");
    case CE_LOADFAILED:
        return QStringLiteral("Failed to load settings");
    default:
        return QString();
    }
}

TComPort::TComPort(QObject *parent) : QObject(parent) { }

TComPort::~TComPort()
{
    // Nothing may leave a destructor; a failing close handler is shown like any other.
    try {
        closeSession(true);
    } catch (const std::exception &e) {
        reportFailure(e);
    } catch (...) {
    }
}

QString TComPort::normalizePortName(const QString &text)
{
    const QString digits = text.left(3).toUpper() == QLatin1String("COM") ? text.mid(3) : text;
    bool ok = false;
    int number = digits.toInt(&ok, 10);
    if (!ok || number < 1 || number > 96)
        number = 1;
    return QStringLiteral("COM%1").arg(number);
}

QString TComPort::devicePath() const
{
    return portDevicePath(m_port);
}

void TComPort::Open()
{
    if (m_connected)
        return;
    if (OnBeforeOpen)
        OnBeforeOpen(this);

    auto device = std::make_unique<ComPortDevice>(m_buffer.InputSize, m_discardNull);
    qCDebug(lcPort).noquote() << "opening" << m_port << "as" << devicePath();
    if (int error = device->Open(QFile::encodeName(devicePath()))) {
        qCDebug(lcPort).noquote() << "open of" << devicePath() << "failed:" << error;
        throw EComPort(CE_OPENFAILED, error);
    }
    m_device = std::move(device);
    m_connected = true;

    // Inside a batch the settings wait for its end; until then the line is at least raw, so
    // nothing is echoed or translated should that end fail.
    try {
        if (m_updateCount == 0)
            ApplySettings();
        else if (int error = m_device->setRaw(m_flowControl))
            throw EComPort(CE_SETSTATEFAILED, error);
    } catch (...) {
        m_device.reset();
        m_connected = false;
        throw;
    }
    m_device->flushInput(); // stale input from before the open; a failure costs nothing

    const quint64 session = ++m_session;
    m_lossReported = false;
    ComPortDevice::Handlers handlers;
    handlers.received = [this](int count) {
        onReceived(count);
    };
    handlers.lost = [this, session](int error) {
        // The event thread never waits for the user-interface thread: post and go.
        QMetaObject::invokeMethod(
            this,
            [this, session, error] {
                if (m_connected && m_session == session)
                    deviceLost(error);
            },
            Qt::QueuedConnection);
    };
    const auto thread
        = m_readsOnOwnThread ? ComPortDevice::Thread::Owner : ComPortDevice::Thread::Own;
    if (int error = m_device->start(std::move(handlers), thread)) {
        m_device.reset();
        m_connected = false;
        throw EComPort(CE_OPENFAILED, error);
    }

    qCDebug(lcPort).noquote() << m_port << "open, session" << m_session;
    emit opened();
    if (OnAfterOpen)
        OnAfterOpen(this);

    if (m_device) { // the handler may have closed the port again
        int lines = 0;
        if (int error = m_device->modemLines(&lines))
            throw EComPort(CE_MODEMSTATFAILED, error);
    }
}

void TComPort::Close()
{
    closeSession(false);
}

void TComPort::closeSession(bool purgeMayFail)
{
    if (!m_connected)
        return;
    if (OnBeforeClose)
        OnBeforeClose(this);
    if (!m_connected)
        return;

    // What was written goes out first, within a write's time limit for what is still queued
    // (a port without one gets the default); what is stuck then is dropped, or close() could
    // wait out the driver's closing time.
    TComTimeouts limit = m_timeouts;
    if (limit.WriteTotalMultiplier == 0 && limit.WriteTotalConstant == 0)
        limit = TComTimeouts();
    const int error = m_device->finishLine(limit.WriteTotalMultiplier, limit.WriteTotalConstant);
    if (error && !purgeMayFail && !m_device->gone() && !deviceGoneError(error))
        throw EComPort(CE_PURGEFAILED, error);

    if (m_device->delivering()) {
        // Closed by the handling of what the device has just read, inside its read: it is
        // released now and deleted once that read has returned.
        m_device->shutDown();
        m_retired.push_back(std::move(m_device));
        QMetaObject::invokeMethod(
            this, [this] { m_retired.clear(); }, Qt::QueuedConnection);
    }
    m_device.reset(); // ends the event thread, drops the queue, releases the device
    m_connected = false;
    qCDebug(lcPort).noquote() << m_port << "closed";
    emit closed();
    if (OnAfterClose)
        OnAfterClose(this);
}

void TComPort::onReceived(int count)
{
    try {
        if (OnRxChar)
            OnRxChar(this, count);
        emit bytesWaiting(count);
    } catch (...) {
        // The event thread must live on; the failure is reported on the port's thread.
        auto failure = std::current_exception();
        QMetaObject::invokeMethod(
            this,
            [this, failure] {
                reportFailures([&] { std::rethrow_exception(failure); },
                               [this](const std::exception &e) { reportFailure(e); });
            },
            Qt::QueuedConnection);
    }
}

void TComPort::reportFailure(const std::exception &error)
{
    emit failureReported(error);
    if (OnFailure)
        OnFailure(this, error);
}

void TComPort::deviceLost(int error)
{
    qCDebug(lcPort).noquote() << m_port << "lost its device:" << error;
    if (!m_lossReported)
        reportFailure(EComPort(CE_CLEARCOMFAILED, error));
    // Nothing may leave the event loop: a failing close is reported like the loss.
    reportFailures([this] { Close(); }, [this](const std::exception &e) { reportFailure(e); });
}

int TComPort::WriteStr(const QByteArray &text)
{
    // A closed port has no device, and the system refuses a write to none.
    if (!m_device)
        throw EComPort(CE_WRITEFAILED, EBADF);
    const qint64 limitMs
        = qint64(m_timeouts.WriteTotalMultiplier) * text.size() + m_timeouts.WriteTotalConstant;
    qCDebug(lcPortData).noquote() << "write" << text.size() << traceBytes(text);
    if (int error = m_device->write(text.constData(), text.size(), limitMs)) {
        // The event thread sees the same loss; one event, one box.
        if (deviceGoneError(error) || m_device->gone())
            m_lossReported = true;
        throw EComPort(CE_WRITEFAILED, error);
    }
    return int(text.size());
}

int TComPort::ReadStr(QByteArray &text, int count)
{
    if (!m_device)
        throw EComPort(CE_READFAILED, EBADF);
    return int(m_device->take(text, count));
}

int TComPort::InputCount() const
{
    return m_device ? int(m_device->waiting()) : 0;
}

void TComPort::BeginUpdate()
{
    ++m_updateCount;
}

void TComPort::EndUpdate()
{
    if (m_updateCount == 0)
        return;
    if (--m_updateCount == 0 && m_connected)
        ApplySettings();
}

void TComPort::ApplySettings()
{
    if (int error = m_device->setQueueSizes(m_buffer.InputSize, m_buffer.OutputSize))
        throw EComPort(CE_SETUPCOMFAILED, error);

    ComLineSettings line;
    line.baudRate = m_baudRate == brCustom ? m_customBaudRate : baudRateValue(m_baudRate);
    line.dataBits = m_dataBits;
    line.stopBits = m_stopBits;
    line.parity = m_parity;
    line.flowControl = m_flowControl;
    line.discardNull = m_discardNull;
    qCDebug(lcPort).noquote()
        << QStringLiteral("%1 line: %2 baud, %3 data bits, parity %4, stop bits %5, flow %6")
               .arg(m_port)
               .arg(line.baudRate)
               .arg(5 + int(m_dataBits))
               .arg(int(m_parity.Bits)) // TParityBits: none, odd, even, mark, space
               .arg(int(m_stopBits)) // TStopBits: 1, 1.5, 2
               .arg(int(m_flowControl.FlowControl())); // TFlowControl
    if (int error = m_device->setLine(line))
        throw EComPort(CE_SETSTATEFAILED, error);

    // Reads never wait whatever the read limits say; the write limit is taken per write.
    if (!timeoutsValid(m_timeouts))
        throw EComPort(CE_SETTIMEOUTSFAILED, EINVAL);
}

void TComPort::settingsChanged()
{
    if (m_connected && m_updateCount == 0)
        ApplySettings();
}

void TComPort::SetPort(const QString &text)
{
    const QString name = normalizePortName(text);
    if (name == m_port)
        return;
    m_port = name;
    if (m_connected) {
        Close();
        Open();
    }
}

namespace {

template <class T> bool assign(T &member, const T &value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

} // namespace

void TComPort::SetBaudRate(TBaudRate value)
{
    if (assign(m_baudRate, value))
        settingsChanged();
}

void TComPort::SetCustomBaudRate(int value)
{
    if (assign(m_customBaudRate, value))
        settingsChanged();
}

void TComPort::SetDataBits(TDataBits value)
{
    if (assign(m_dataBits, value))
        settingsChanged();
}

void TComPort::SetStopBits(TStopBits value)
{
    if (assign(m_stopBits, value))
        settingsChanged();
}

void TComPort::SetParity(const TComParity &value)
{
    if (assign(m_parity, value))
        settingsChanged();
}

void TComPort::SetParityBits(TParityBits value)
{
    TComParity parity = m_parity;
    parity.Bits = value;
    SetParity(parity);
}

void TComPort::SetFlowControl(const TComFlowControl &value)
{
    if (assign(m_flowControl, value))
        settingsChanged();
}

void TComPort::SetFlowControlSummary(TFlowControl value)
{
    m_flowControl.SetFlowControl(value);
    settingsChanged();
}

void TComPort::SetDiscardNull(bool value)
{
    if (assign(m_discardNull, value))
        settingsChanged();
}

void TComPort::SetEventChar(char value)
{
    if (assign(m_eventChar, value))
        settingsChanged();
}

void TComPort::SetBuffer(const TComBuffer &value)
{
    if (assign(m_buffer, value))
        settingsChanged();
}

void TComPort::SetTimeouts(const TComTimeouts &value)
{
    if (assign(m_timeouts, value))
        settingsChanged();
}

ComPortBatch::~ComPortBatch()
{
    if (!m_port)
        return;
    try {
        m_port->EndUpdate();
    } catch (...) {
    }
}

void ComPortBatch::end()
{
    TComPort *port = std::exchange(m_port, nullptr);
    if (port)
        port->EndUpdate();
}
