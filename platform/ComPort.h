#pragma once

// The serial port component. The user-interface thread opens, closes, writes and reads;
// while the port is open an event thread of its own (but see setReadsOnOwnThread) watches
// the device, moves received bytes into the receive queue and raises OnRxChar (and
// bytesWaiting) on itself. OnAfterOpen and OnAfterClose (and opened, closed) are raised on
// the thread that opens or closes, inside Open() and Close().

#include "Exception.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

enum TBaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum TFlowControl { fcHardware, fcSoftware, fcNone, fcCustom };
enum TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum TSyncMethod { smThreadSync, smWindowSync, smNone };

enum TComEvent {
    evRxChar,
    evTxEmpty,
    evRxFlag,
    evRing,
    evBreak,
    evCTS,
    evDSR,
    evError,
    evRLSD,
    evRx80Full
};
using TComEvents = unsigned;
constexpr TComEvents comEvent(TComEvent e)
{
    return 1u << e;
}
constexpr TComEvents allComEvents = (1u << 10) - 1;

// Baud rate of each TBaudRate value; brCustom has none (0).
int baudRateValue(TBaudRate rate);

struct TComParity
{
    TParityBits Bits = prNone;
    bool Check = false;
    bool Replace = false;
    char ReplaceChar = 0;

    bool operator==(const TComParity &) const = default;
};

struct TComFlowControl
{
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = dtrDisable;
    TRTSFlowControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
    char XonChar = 17;
    char XoffChar = 19;

    // The summary of ControlRTS, OutCTSFlow, XonXoffIn and XonXoffOut.
    TFlowControl FlowControl() const;
    // fcCustom leaves the four settings as they are.
    void SetFlowControl(TFlowControl value);

    bool operator==(const TComFlowControl &) const = default;
};

struct TComBuffer
{
    int InputSize = 1024;
    int OutputSize = 1024;

    bool operator==(const TComBuffer &) const = default;
};

struct TComTimeouts
{
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;

    bool operator==(const TComTimeouts &) const = default;
};

// Error codes of the component and of its settings dialog and store.
enum ComErrorCode {
    CE_OPENFAILED = 1,
    CE_WRITEFAILED = 2,
    CE_READFAILED = 3,
    CE_PURGEFAILED = 5,
    CE_SETSTATEFAILED = 7,
    CE_SETTIMEOUTSFAILED = 8,
    CE_SETUPCOMFAILED = 9,
    CE_CLEARCOMFAILED = 10,
    CE_MODEMSTATFAILED = 11,
    CE_ENUMPORTSFAILED = 15,
    CE_STOREFAILED = 16,
    CE_LOADFAILED = 17,
};

// The component's error: code, the system's error number (errno, -1 when none applies)
// and the message, which ends in " (win error code: N)" when a number applies.
class EComPort : public Exception
{
public:
    EComPort(int code, int winCode);
    explicit EComPort(int code) : EComPort(code, -1) { }

    int Code() const { return m_code; }
    int WinCode() const { return m_winCode; }

    static QString CodeText(int code);

private:
    int m_code;
    int m_winCode;
};

class ComPortDevice;

class TComPort : public QObject
{
    Q_OBJECT

public:
    explicit TComPort(QObject *parent = nullptr);
    ~TComPort() override; // closes an open port, with OnAfterClose

    // The port name rule: "COMn" with 1 <= n <= 96; anything else becomes "COM1".
    static QString normalizePortName(const QString &text);

    void Open();
    void Close();
    bool Connected() const { return m_connected; }
    // Counts the opens: tells one open session of the port from the next.
    quint64 openCount() const { return m_session; }
    void SetConnected(bool value) { value ? Open() : Close(); }

    // Writes every byte in one operation; returns the count written or throws code 2.
    int WriteStr(const QByteArray &text);
    // Takes at most `count` bytes already received, as many as InputCount() shows at most;
    // never waits. Throws code 3.
    int ReadStr(QByteArray &text, int count);
    // Bytes waiting in the receive queue, at most Buffer().InputSize of them: more may wait
    // behind those, as in a driver's buffer, and follow as soon as some are read.
    int InputCount() const;

    // A batch holds back the reconfiguration of an open port until the last EndUpdate().
    void BeginUpdate();
    void EndUpdate();

    QString Port() const { return m_port; }
    void SetPort(const QString &text);

    TBaudRate BaudRate() const { return m_baudRate; }
    void SetBaudRate(TBaudRate value);
    int CustomBaudRate() const { return m_customBaudRate; }
    void SetCustomBaudRate(int value);
    TDataBits DataBits() const { return m_dataBits; }
    void SetDataBits(TDataBits value);
    TStopBits StopBits() const { return m_stopBits; }
    void SetStopBits(TStopBits value);
    const TComParity &Parity() const { return m_parity; }
    void SetParity(const TComParity &value);
    void SetParityBits(TParityBits value);
    const TComFlowControl &FlowControl() const { return m_flowControl; }
    void SetFlowControl(const TComFlowControl &value);
    // Setting the summary always reconfigures an open port, even when nothing differs.
    void SetFlowControlSummary(TFlowControl value);
    bool DiscardNull() const { return m_discardNull; }
    void SetDiscardNull(bool value);
    char EventChar() const { return m_eventChar; }
    void SetEventChar(char value);
    TComEvents Events() const { return m_events; }
    void SetEvents(TComEvents value) { m_events = value; }
    TSyncMethod SyncMethod() const { return m_syncMethod; }
    void SetSyncMethod(TSyncMethod value) { m_syncMethod = value; }
    const TComBuffer &Buffer() const { return m_buffer; }
    void SetBuffer(const TComBuffer &value);
    const TComTimeouts &Timeouts() const { return m_timeouts; }
    void SetTimeouts(const TComTimeouts &value);

    // The device path the current port name reaches (see PortMap.h).
    QString devicePath() const;

    // Reads on the thread that opens the port while the line is calm: OnRxChar and
    // bytesWaiting come on that thread then, one thread wake-up a read instead of two. A
    // flood (a read of half its buffer or more) starts the event thread until the line is quiet
    // again, and they come on that one meanwhile. For a program whose thread does nothing
    // that takes long (the recorder); the window keeps the event thread. On that thread a
    // listener of bytesWaiting (RxHandOver's handler) may close the port. Set while the port
    // is closed; takes effect at the next Open().
    void setReadsOnOwnThread(bool value) { m_readsOnOwnThread = value; }
    bool readsOnOwnThread() const { return m_readsOnOwnThread; }

    std::function<void(TComPort *)> OnBeforeOpen;
    std::function<void(TComPort *)> OnAfterOpen;
    std::function<void(TComPort *)> OnBeforeClose;
    std::function<void(TComPort *)> OnAfterClose;
    // Raised on the event thread; Count is the number of bytes waiting, at least 1.
    // It must not close the port: Close() waits for that thread to end. Set it while the
    // port is closed; the event thread reads it without a lock.
    std::function<void(TComPort *, int)> OnRxChar;

    // Where a failure goes that no caller is there to catch: the device vanishing, a close
    // in the destructor, an OnRxChar handler that threw. Called on the port's own thread.
    // The program installs one that shows the error box; without one it is dropped.
    std::function<void(TComPort *, const std::exception &)> OnFailure;
    // Hands a failure to failureReported and OnFailure; used by the port's helpers as well.
    void reportFailure(const std::exception &error);

signals:
    // The OnX handlers above are one each, for the window's own handlers and the error box.
    // Everything else that listens (the record, the recorder, the benchmark) connects here;
    // each signal comes on the same thread as its handler.
    void opened(); // inside Open(), just before OnAfterOpen
    void closed(); // inside Close(), just before OnAfterClose
    // On the event thread, beside OnRxChar: connect with Qt::DirectConnection (or a queued
    // connection), and only while the port is closed. It must not close the port.
    void bytesWaiting(int count);
    // Before OnFailure, so a listener has noted a loss before the error box shows. Connect
    // directly: the exception lives for the call only.
    void failureReported(const std::exception &error);

private:
    void ApplySettings(); // queue sizes, line settings, time limits (codes 9, 7, 8)
    void settingsChanged(); // reconfigure an open port unless a batch is running
    void deviceLost(int error);
    void closeSession(bool purgeMayFail);
    void onReceived(int count); // event thread

    QString m_port = QStringLiteral("COM1");
    TBaudRate m_baudRate = br9600;
    int m_customBaudRate = 9600;
    TDataBits m_dataBits = dbEight;
    TStopBits m_stopBits = sbOneStopBit;
    TComParity m_parity;
    TComFlowControl m_flowControl;
    bool m_discardNull = false;
    char m_eventChar = 0;
    TComEvents m_events = allComEvents;
    TSyncMethod m_syncMethod = smThreadSync;
    TComBuffer m_buffer;
    TComTimeouts m_timeouts;

    bool m_connected = false;
    int m_updateCount = 0;
    quint64 m_session = 0; // counts opens, so a late report from an old session is ignored
    bool m_lossReported = false; // a failure of this session already told of the loss
    bool m_readsOnOwnThread = false;
    std::unique_ptr<ComPortDevice> m_device;
    std::vector<std::unique_ptr<ComPortDevice>> m_retired; // closed while delivering
};

// One settings batch of a port: BeginUpdate() now, EndUpdate() at End() or, when the batch
// is left by an exception, when it goes. The first failure is the one that counts: an end
// that fails while another failure is on its way is dropped.
class ComPortBatch
{
public:
    explicit ComPortBatch(TComPort &port) : m_port(&port) { port.BeginUpdate(); }
    ~ComPortBatch();
    ComPortBatch(const ComPortBatch &) = delete;
    ComPortBatch &operator=(const ComPortBatch &) = delete;

    // Ends the batch now; throws what EndUpdate() throws.
    void end();

private:
    TComPort *m_port;
};
