// The serial port component against pseudo-terminals: orders of effects, exclusive open,
// bytes on the wire, time limits, receive notifications, settings and their batches, and a
// device that goes away while open.
//
// Run again as a child ("hold <how> <path>") it plays another program that has the device open
// before the port opens it (see holdDevice).

#include "ComLineLinux.h"
#include "ComPort.h"
#include "ComPortDevice.h"
#include "PtyPair.h"
#include "TempHive.h"
#include "TestHelpers.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Counts the CPU time of the whole process, so work on a port's event thread shows up here as well
// as work on the calling thread. Tests take the difference around a wait to tell sleeping from
// polling.
qint64 processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // Whole milliseconds, rounded down: 1 s and 250999999 ns give 1250.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Position equals value, from 0 to 255, so mid(1) of the result is the same sequence without its
// NUL and has 255 bytes.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// Writes each notification with the port's Connected state at that moment.
void journal(TComPort &port, QStringList &log)
{
    // The collector behind errors() is shared by the tests. Those that compare its texts rely on
    // the port being watched here and on init() having emptied it.
    errors().watch(port);
    // The inner lambda outlives this call, because the port keeps it as a handler. It therefore
    // holds the log by reference, which makes the log's lifetime the caller's duty, and holds the
    // label as a pointer, which is fine for string literals.
    auto note = [&log](const char *what) {
        return [&log, what](TComPort *sender) {
            log << QStringLiteral("%1 %2").arg(what).arg(sender->Connected());
        };
    };
    // Handlers are assigned, so recording starts at this call. A test that calls journal() after
    // Open() finds the events of the next close or open at the start of its log.
    port.OnBeforeOpen = note("BeforeOpen");
    port.OnAfterOpen = note("AfterOpen");
    port.OnBeforeClose = note("BeforeClose");
    port.OnAfterClose = note("AfterClose");
}

// The child's job: have a device open as another program would, print "held <path>" and keep
// it until standard input ends. "io", "path" and "ioctl" open the given path for reading and
// writing, as a name only, or for ioctl alone (access mode 3); "far-end" makes a
// pseudo-terminal and keeps both its sides open.
int holdDevice(const QStringList &job)
{
    // The exit code tells the parent what went wrong: 2 for a malformed job, 3 for a device that
    // could not be opened, 0 once the hold ended normally. The parent checks for 0 after it closes
    // the child's standard input.
    if (job.size() != 3 || job[0] != QLatin1String("hold"))
        return 2;
    QByteArray path = QFile::encodeName(job[2]);
    if (job[1] == QLatin1String("far-end")) {
        int master = -1, slave = -1;
        char name[256] = {};
        // The path given in the job is not used here. Both descriptors stay open until the process
        // exits, and the slave's name replaces the path, so the parent learns from the printed
        // line which device to open.
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return 3;
        path = name;
    } else {
        // O_NOCTTY keeps the opened terminal from becoming the child's controlling terminal.
        int flags = O_RDWR | O_NOCTTY;
        if (job[1] == QLatin1String("path"))
            flags = O_PATH;
        else if (job[1] == QLatin1String("ioctl"))
            flags = O_ACCMODE | O_NOCTTY;
        // The descriptor is tested but not stored: it stays open until the process exits, and that
        // is the hold itself. Closing it here would leave nothing for the port to collide with.
        if (::open(path.constData(), flags | O_CLOEXEC) < 0)
            return 3;
    }
    std::printf("held %s\n", path.constData());
    // Standard output is a pipe to the parent and so is fully buffered. Without the flush the line
    // would stay in the child while the parent waits for it.
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0 || errno == EINTR) {
    }
    return 0;
}

// The input flags that the line settings drive: IXON and IXOFF for software flow control, INPCK
// for the parity check. lineSettings() masks c_iflag with them and checks the raw-mode bits
// separately.
constexpr tcflag_t InputFlags = IXON | IXOFF | INPCK;
// A pseudo-terminal holds CS8 without PARENB whatever it is asked; these it keeps.
constexpr tcflag_t PtyKeeps = CSTOPB | PARODD | CMSPAR | CRTSCTS;

} // namespace

// Every test maps COM2 (and COM3 where needed) to a fresh pseudo-terminal.
#define OPEN_PTY(pty, number) \
    PtyPair pty; \
    QVERIFY2(pty.isOpen(), qPrintable(pty.error())); \
    pty.mapAs(number)

// Runs a real TComPort on the slave side of a pseudo-terminal while the test plays the device on
// the master side. Slots ending in _data supply the rows for the slot of the same name. Failures
// arrive in two ways: thrown to the caller, caught with failureOf(), or reported by the port on
// its own, gathered by errors().
class TestComPort : public QObject
{
    Q_OBJECT

public:
    // The child's job is handled during construction, before a test slot can run: a process
    // started with a job holds the device and hands its result to exitChild().
    TestComPort()
    {
        if (const QStringList job = childJob(); !job.isEmpty())
            exitChild(holdDevice(job));
    }

private slots:
    // Qt Test calls this before each test function and again before each data row, so the texts a
    // row compares are its own.
    void init() { errors().clear(); }

    void errorMessages_data();
    void errorMessages();
    void portNameRule_data();
    void portNameRule();
    void flowControlSummaryRead_data();
    void flowControlSummaryRead();
    void flowControlSummaryWrite_data();
    void flowControlSummaryWrite();

    void openAndCloseOrders();
    void newPortNameReopens();
    void listenersBesideTheHandlers();
    void traceOfTheWire();
    void destroyingAnOpenPortClosesIt();
    void openFailures_data();
    void openFailures();
    void openedFirstByAnotherProgram_data();
    void openedFirstByAnotherProgram();
    void failedSettingsLeaveThePortClosed();
    void closedPortRefuses_data();
    void closedPortRefuses();

    void bytesGoOutUnchanged_data();
    void bytesGoOutUnchanged();
    void bytesComeInUnchanged_data();
    void bytesComeInUnchanged();
    void blockedWriteTimesOut();
    void closeRightAfterWriteSendsEverything_data();
    void closeRightAfterWriteSendsEverything();
    void readTakesAtMostCountAndNeverWaits();
    void oneNotificationPerArrivalNoneAfterClose_data();
    void oneNotificationPerArrivalNoneAfterClose();
    void floodOnTheOpeningThreadGetsTheEventThread();
    void fullReceiveQueueHoldsTheSenderBack_data();
    void fullReceiveQueueHoldsTheSenderBack();
    void burstIsQueuedThenTheSenderIsHeldBack_data();
    void burstIsQueuedThenTheSenderIsHeldBack();

    void lineSettings_data();
    void lineSettings();
    void failingReconfigureKeepsPortOpen_data();
    void failingReconfigureKeepsPortOpen();
    void batchReconfiguresOnceAtItsEnd();

    void deviceGoneIsReportedOnceAndCloses_data();
    void deviceGoneIsReportedOnceAndCloses();
    void deviceGoneDuringWriteIsOneFailure();
};

void TestComPort::errorMessages_data()
{
    // The winCode column holds Linux errno values, and the message prints that number unchanged:
    // ENOENT appears as 2, EINVAL as 22.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("winCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("1 not found") << 1 << ENOENT << "Unable to open com port (win error code: 2)";
    QTest::newRow("2") << 2 << EBADF << "WriteFile function failed (win error code: 9)";
    QTest::newRow("3") << 3 << EBADF << "ReadFile function failed (win error code: 9)";
    QTest::newRow("5") << 5 << EIO << "PurgeComm function failed (win error code: 5)";
    QTest::newRow("7") << 7 << EINVAL << "SetCommState function failed (win error code: 22)";
    QTest::newRow("8") << 8 << EINVAL << "SetCommTimeouts failed (win error code: 22)";
    QTest::newRow("9") << 9 << EINVAL << "SetupComm function failed (win error code: 22)";
    QTest::newRow("10") << 10 << EIO << "ClearCommError function failed (win error code: 5)";
    QTest::newRow("11") << 11 << EIO << "GetCommModemStatus function failed (win error code: 5)";
    // Zero is still a number to print. Together with the next two rows this fixes the rule that
    // -1, and not 0, leaves the bracketed part out.
    QTest::newRow("15") << 15 << 0 << "EnumPorts function failed (win error code: 0)";
    QTest::newRow("16 without number") << 16 << -1 << "Failed to store settings";
    QTest::newRow("17 without number") << 17 << -1 << "Failed to load settings";
}

void TestComPort::errorMessages()
{
    QFETCH(int, code);
    QFETCH(int, winCode);
    QFETCH(QString, message);
    const EComPort e(code, winCode);
    QCOMPARE(e.Message(), message);
    // what() has to carry the same text as Message(), encoded as UTF-8, so that a handler that
    // sees a plain std::exception shows the same words.
    QCOMPARE(QString::fromUtf8(e.what()), message);
    QCOMPARE(e.Code(), code);
    QCOMPARE(e.WinCode(), winCode);
}

void TestComPort::portNameRule_data()
{
    // The rule behind the rows: an optional COM prefix in whichever case, then a number from 1 to
    // 96, gives COM plus that number, and other text gives COM1. A number out of range is not
    // clamped to the nearest end: COM97 becomes COM1, not COM96.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::newRow("COM2 stays") << "COM2"
                                << "COM2";
    QTest::newRow("lower case") << "com3"
                                << "COM3";
    QTest::newRow("mixed case") << "Com12"
                                << "COM12";
    QTest::newRow("number alone") << "7"
                                  << "COM7";
    QTest::newRow("highest") << "COM96"
                             << "COM96";
    QTest::newRow("zero") << "COM0"
                          << "COM1";
    QTest::newRow("above 96") << "COM97"
                              << "COM1";
    QTest::newRow("negative") << "-5"
                              << "COM1";
    QTest::newRow("no number") << "COMX"
                               << "COM1";
    QTest::newRow("prefix only") << "COM"
                                 << "COM1";
    QTest::newRow("other text") << "X"
                                << "COM1";
    QTest::newRow("empty") << ""
                           << "COM1";
}

void TestComPort::portNameRule()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QCOMPARE(TComPort::normalizePortName(text), name);

    TComPort port;
    QCOMPARE(port.Port(), QStringLiteral("COM1"));
    // Moves the port off its default first. Otherwise the rows that expect COM1 would also pass if
    // SetPort() ignored the text altogether.
    port.SetPort(QStringLiteral("COM5"));
    port.SetPort(text);
    QCOMPARE(port.Port(), name);
}

void TestComPort::flowControlSummaryRead_data()
{
    QTest::addColumn<int>("rts");
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("xonIn");
    QTest::addColumn<bool>("xonOut");
    QTest::addColumn<int>("summary");
    // A summary other than custom needs an exact match of the four fields. Hardware is RTS
    // handshake with CTS and no XON either way, software is RTS disabled without CTS and XON both
    // ways, none is RTS disabled and the rest off. One field out of line, as in the rows from "RTS
    // raised" on, gives fcCustom.
    QTest::newRow("hardware") << int(rtsHandshake) << true << false << false << int(fcHardware);
    QTest::newRow("software") << int(rtsDisable) << false << true << true << int(fcSoftware);
    QTest::newRow("none") << int(rtsDisable) << false << false << false << int(fcNone);
    QTest::newRow("RTS raised") << int(rtsEnable) << false << false << false << int(fcCustom);
    QTest::newRow("handshake without CTS")
        << int(rtsHandshake) << false << false << false << int(fcCustom);
    QTest::newRow("hardware plus XON in")
        << int(rtsHandshake) << true << true << false << int(fcCustom);
    QTest::newRow("XON out only") << int(rtsDisable) << false << false << true << int(fcCustom);
    QTest::newRow("software with CTS") << int(rtsDisable) << true << true << true << int(fcCustom);
}

void TestComPort::flowControlSummaryRead()
{
    QFETCH(int, rts);
    QFETCH(bool, cts);
    QFETCH(bool, xonIn);
    QFETCH(bool, xonOut);
    QFETCH(int, summary);
    TComFlowControl flow;
    flow.ControlRTS = TRTSFlowControl(rts);
    flow.OutCTSFlow = cts;
    flow.XonXoffIn = xonIn;
    flow.XonXoffOut = xonOut;
    flow.OutDSRFlow = true; // not part of the summary
    QCOMPARE(int(flow.FlowControl()), summary);
}

void TestComPort::flowControlSummaryWrite_data()
{
    QTest::addColumn<int>("summary");
    QTest::addColumn<int>("rts");
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("xonIn");
    QTest::addColumn<bool>("xonOut");
    // Every row starts from RTS toggling, CTS flow and XON in only.
    QTest::newRow("hardware") << int(fcHardware) << int(rtsHandshake) << true << false << false;
    QTest::newRow("software") << int(fcSoftware) << int(rtsDisable) << false << true << true;
    QTest::newRow("none") << int(fcNone) << int(rtsDisable) << false << false << false;
    QTest::newRow("custom changes nothing")
        << int(fcCustom) << int(rtsToggle) << true << true << false;
}

void TestComPort::flowControlSummaryWrite()
{
    QFETCH(int, summary);
    QFETCH(int, rts);
    QFETCH(bool, cts);
    QFETCH(bool, xonIn);
    QFETCH(bool, xonOut);
    // The starting mix matches none of the named summaries, so it reads back as fcCustom. That is
    // why the final comparison of the summary also holds for the row that changes nothing. For
    // software, the trace is: RTS goes from toggle to disable, CTS goes off, XON in stays and XON
    // out is added.
    TComFlowControl flow;
    flow.ControlRTS = rtsToggle;
    flow.OutCTSFlow = true;
    flow.XonXoffIn = true;
    flow.OutDSRFlow = true;
    flow.ControlDTR = dtrEnable;
    flow.SetFlowControl(TFlowControl(summary));
    QCOMPARE(int(flow.ControlRTS), rts);
    QCOMPARE(flow.OutCTSFlow, cts);
    QCOMPARE(flow.XonXoffIn, xonIn);
    QCOMPARE(flow.XonXoffOut, xonOut);
    QCOMPARE(int(flow.FlowControl()), summary);
    // DSR flow and DTR lie outside the summary, so writing one must leave them as they were set
    // above.
    QVERIFY(flow.OutDSRFlow);
    QCOMPARE(flow.ControlDTR, dtrEnable);
}

void TestComPort::openAndCloseOrders()
{
    OPEN_PTY(pty, 2);
    QStringList log; // outlives the port, whose close writes to it
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    journal(port, log);

    port.Open();
    QVERIFY(port.Connected());
    QCOMPARE(log, QStringList({"BeforeOpen 0", "AfterOpen 1"}));
    port.Open(); // already open: nothing at all
    QCOMPARE(log.size(), 2);

    port.Close();
    QVERIFY(!port.Connected());
    QCOMPARE(log, QStringList({"BeforeOpen 0", "AfterOpen 1", "BeforeClose 1", "AfterClose 0"}));
    port.Close();
    QCOMPARE(log.size(), 4);

    // SetConnected() has to take the same route as Open() and Close(): four more notifications on
    // top of the four already logged make eight.
    port.SetConnected(true);
    QVERIFY(port.Connected());
    port.SetConnected(false);
    QCOMPARE(log.size(), 8);
    QVERIFY(errors().texts().isEmpty());
}

// The one handler of each event and any number of listeners to the port's signals all hear
// it, whatever was installed first: a listener comes just before the handler.
void TestComPort::listenersBesideTheHandlers()
{
    OPEN_PTY(pty, 2);
    QStringList log; // outlives the port, whose close writes to it
    // These are atomic because bytesWaiting is connected directly below, so the listeners run on
    // the thread that emits it, which by default is the port's event thread, while the test thread
    // polls the values.
    std::atomic<int> waiting[2] = {0, 0}; // what each listener was last told is waiting
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.OnAfterOpen = [&](TComPort *) {
        log << "OnAfterOpen";
    };
    port.OnAfterClose = [&](TComPort *) {
        log << "OnAfterClose";
    };
    port.OnFailure = [&](TComPort *, const std::exception &) {
        log << "OnFailure";
    };
    for (int i = 0; i < 2; ++i) {
        const QString name = i == 0 ? QStringLiteral("a") : QStringLiteral("b");
        // The name is captured by value, since the loop's variable is gone by the time the signal
        // fires. The log is captured by reference and is declared before the port, so it is still
        // there when the port closes.
        connect(&port, &TComPort::opened, this, [&log, name] { log << "opened " + name; });
        connect(&port, &TComPort::closed, this, [&log, name] { log << "closed " + name; });
        // A direct connection uses the exception reference while the emit is still running. A
        // queued one would have to copy the argument to deliver it later.
        connect(
            &port, &TComPort::failureReported, this,
            [&log, name](const std::exception &) { log << "failure " + name; },
            Qt::DirectConnection);
        connect(
            &port, &TComPort::bytesWaiting, this, [&waiting, i](int count) { waiting[i] = count; },
            Qt::DirectConnection);
    }
    port.Open();
    QVERIFY(pty.write("12 Hz\r\n"));
    QTRY_VERIFY(waiting[0] == 7 && waiting[1] == 7); // nobody reads: all 7 wait
    pty.closeMaster(); // the adapter is pulled
    QTRY_VERIFY(!port.Connected());
    // The full order for a lost device: the failure is told before the close, and within each
    // event listeners a and b come in the order they connected, then the handler. Nothing appears
    // twice, so the loss is reported once and closes the port once.
    QCOMPARE(log,
             QStringList({"opened a", "opened b", "OnAfterOpen", "failure a", "failure b",
                          "OnFailure", "closed a", "closed b", "OnAfterClose"}));
}

namespace {
// Qt's message handler is a plain function pointer and cannot carry state, so the list to fill is
// reached through this pointer. While it is null, collectTrace() drops what it gets.
QStringList *traced = nullptr;
void collectTrace(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Messages from other categories are dropped, so the list holds the program's own trace and
    // can be compared as a whole with an empty list.
    if (traced && QByteArrayView(context.category).startsWith("quelmaro."))
        *traced << QString::fromLatin1(context.category) + ": " + message;
}
} // namespace

// Off by default; with the rules on, what went out and came in, as hex and as text.
void TestComPort::traceOfTheWire()
{
    OPEN_PTY(pty, 2);
    QStringList trace;
    traced = &trace;
    const QtMessageHandler previous = qInstallMessageHandler(collectTrace);
    // A failing check returns from the test function at once, so the restoring is done by a guard.
    // It is declared after the list and therefore runs before the list is destroyed. The handler
    // goes back first, and after that nothing here writes through the pointer.
    auto restore = qScopeGuard([&] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        traced = nullptr;
    });
    // The same traffic runs twice, with a new port in each round. The silent round comes first and
    // must leave the list empty. The second has to show the opening, both directions of data and
    // the close.
    for (const bool on : {false, true}) {
        QLoggingCategory::setFilterRules(on ? QStringLiteral("quelmaro.*.debug=true") : QString());
        trace.clear();
        TComPort port;
        port.SetPort(QStringLiteral("COM2"));
        port.Open();
        port.WriteStr("F0\r\n");
        QCOMPARE(pty.read(2000, 4), QByteArray("F0\r\n"));
        QVERIFY(pty.write("5 Hz\r\n"));
        QTRY_COMPARE(port.InputCount(), 6);
        port.Close();
        if (!on) {
            QCOMPARE(trace, QStringList());
            continue;
        }
        const QString all = trace.join(u'\n');
        QVERIFY2(all.contains(QStringLiteral("quelmaro.port: opening COM2 as ")), qPrintable(all));
        // A data line holds the direction, the byte count, the bytes in hex and then the text,
        // with control characters shown as dots. "F0\r\n" gives 4, then 46 30 0d 0a, then "F0..".
        QVERIFY2(all.contains(QStringLiteral("quelmaro.port.data: write 4 46 30 0d 0a  F0..")),
                 qPrintable(all));
        QVERIFY2(
            all.contains(QStringLiteral("quelmaro.port.data: read 6 35 20 48 7a 0d 0a  5 Hz..")),
            qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("quelmaro.port: COM2 closed")), qPrintable(all));
    }
}

void TestComPort::newPortNameReopens()
{
    OPEN_PTY(first, 2);
    OPEN_PTY(second, 3);
    QStringList log; // outlives the port, whose close writes to it
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.Open();
    // Recording starts after the first open, so the log begins with the close that the new name
    // causes.
    journal(port, log);

    port.SetPort(QStringLiteral("com3"));
    QCOMPARE(port.Port(), QStringLiteral("COM3"));
    QCOMPARE(log, QStringList({"BeforeClose 1", "AfterClose 0", "BeforeOpen 0", "AfterOpen 1"}));
    port.WriteStr("to three");
    QCOMPARE(second.read(2000, 8), QByteArray("to three"));
    QCOMPARE(first.read(200), QByteArray());

    // The text is normalized before it is compared: "3" becomes COM3, which is the current name,
    // and the open port is left alone.
    port.SetPort(QStringLiteral("3")); // same name: no reopen
    QCOMPARE(log.size(), 4);
}

void TestComPort::destroyingAnOpenPortClosesIt()
{
    OPEN_PTY(pty, 2);
    bool closed = false;
    {
        TComPort port;
        port.SetPort(QStringLiteral("COM2"));
        // The handler runs from within the port's destruction and still asks the sender for its
        // state, so the close has to happen while the port can answer.
        port.OnAfterClose = [&closed](TComPort *sender) {
            closed = !sender->Connected();
        };
        port.Open();
    }
    QVERIFY(closed);

    // Had the first port kept the device, this open would fail with EBUSY, as the second row of
    // openFailures() does.
    TComPort again; // the device was released
    again.SetPort(QStringLiteral("COM2"));
    again.Open();
    QVERIFY(again.Connected());
}

void TestComPort::openFailures_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("winCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing device")
        << false << ENOENT << "Unable to open com port (win error code: 2)";
    QTest::newRow("held by another port")
        << true << EBUSY << "Unable to open com port (win error code: 16)";
}

void TestComPort::openFailures()
{
    QFETCH(bool, busy);
    QFETCH(int, winCode);
    QFETCH(QString, message);
    OPEN_PTY(pty, 2);
    TComPort holder;
    holder.SetPort(QStringLiteral("COM2"));
    // One row has the holder take the device. The other points the COM2 mapping at a path that
    // does not exist, and the holder then stays closed.
    if (busy)
        holder.Open();
    else
        qputenv("QUELMARO_COM2", "/nonexistent/quelmaro-tty");

    QStringList log; // outlives the port, whose close writes to it
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    journal(port, log);
    const auto failure = failureOf([&] { port.Open(); });
    QVERIFY(failure);
    QCOMPARE(failure->Code(), int(CE_OPENFAILED));
    QCOMPARE(failure->WinCode(), winCode);
    QCOMPARE(failure->Message(), message);
    QVERIFY(!port.Connected());
    // A failed open ends after BeforeOpen. There is no AfterOpen, and no close pair either,
    // because the port never counted as connected.
    QCOMPARE(log, QStringList({"BeforeOpen 0"}));

    if (busy) { // the holder is undisturbed
        holder.WriteStr("still mine");
        QCOMPARE(pty.read(2000, 10), QByteArray("still mine"));
    }
}

void TestComPort::openedFirstByAnotherProgram_data()
{
    QTest::addColumn<QString>("holding");
    QTest::addColumn<bool>("busy");
    // Having the line open for reading and writing is what counts as busy. A path descriptor does
    // not open the device, the ioctl access mode can neither read nor write, and in the last row
    // the holder also owns the master side, so these three must not stop the port.
    QTest::newRow("open for reading and writing") << "io" << true;
    QTest::newRow("a path descriptor, no line") << "path" << false;
    QTest::newRow("for ioctl only, neither read nor write") << "ioctl" << false;
    QTest::newRow("the far end, with the slave open too") << "far-end" << false;
}

void TestComPort::openedFirstByAnotherProgram()
{
    QFETCH(QString, holding);
    QFETCH(bool, busy);
    OPEN_PTY(pty, 2);
    // No lock and no exclusive mode: the other program only has the device open.
    const auto holder = startChild({QStringLiteral("hold"), holding, pty.slavePath()});
    // The child exits when its standard input ends. The guard closes that channel on each way out
    // of the test, so a failed check does not leave a child holding the device.
    const auto ending = qScopeGuard([&holder] {
        holder->closeWriteChannel();
        holder->waitForFinished(10000);
    });
    QVERIFY2(holder->waitForReadyRead(10000), qPrintable(holder->errorString()));
    const QByteArray held = holder->readLine().trimmed();
    QVERIFY2(held.startsWith("held /"), held.constData());
    SavedEnvironment mapping;
    // The child names the device it really holds. In the far-end row that is a pseudo-terminal of
    // its own and not the one passed to it, so COM2 is mapped to the reported path: "held
    // /dev/pts/7" without its first five characters is "/dev/pts/7".
    mapping.set("QUELMARO_COM2", held.mid(5));

    QStringList log; // outlives the port, whose close writes to it
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    journal(port, log);
    const auto failure = failureOf([&] { port.Open(); });
    if (!busy) {
        QVERIFY2(!failure, failure ? qPrintable(failure->Message()) : "");
        QVERIFY(port.Connected());
        return;
    }
    QVERIFY(failure);
    QCOMPARE(failure->Code(), int(CE_OPENFAILED));
    QCOMPARE(failure->WinCode(), EBUSY);
    QCOMPARE(failure->Message(), QStringLiteral("Unable to open com port (win error code: 16)"));
    QVERIFY(!port.Connected());
    QCOMPARE(log, QStringList({"BeforeOpen 0"}));

    // The child's descriptor goes when its process ends, so finishChild() has to return before the
    // port tries again. The write that follows shows that the refused attempt left both the device
    // and the port usable.
    holder->closeWriteChannel();
    const ChildResult ended = finishChild(*holder, 10000);
    QVERIFY2(ended.finished && ended.exitCode == 0, ended.errors.constData());
    port.Open(); // nobody else has it now
    QVERIFY(port.Connected());
    port.WriteStr("F1\r\n");
    QCOMPARE(pty.read(2000, 4), QByteArray("F1\r\n"));
}

void TestComPort::failedSettingsLeaveThePortClosed()
{
    OPEN_PTY(pty, 2);
    QStringList log; // outlives the port, whose close writes to it
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.SetStopBits(sbOne5StopBits); // with eight data bits no UART can do it
    journal(port, log);

    const auto failure = failureOf([&] { port.Open(); });
    QVERIFY(failure);
    QCOMPARE(failure->Message(),
             QStringLiteral("SetCommState function failed (win error code: 22)"));
    QVERIFY(!port.Connected());
    QCOMPARE(log, QStringList({"BeforeOpen 0"}));

    port.SetStopBits(sbOneStopBit); // the device was released, so it opens now
    port.Open();
    QVERIFY(port.Connected());
}

void TestComPort::closedPortRefuses_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("message");
    QTest::newRow("write") << true << "WriteFile function failed (win error code: 9)";
    QTest::newRow("read") << false << "ReadFile function failed (win error code: 9)";
}

void TestComPort::closedPortRefuses()
{
    QFETCH(bool, write);
    QFETCH(QString, message);
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.Open();
    // The port was open before, so the test also covers state a close might leave behind: a
    // descriptor kept from the first open would let the write reach the wire, which the last check
    // rules out.
    port.Close();

    const auto failure = failureOf([&] {
        QByteArray text;
        write ? port.WriteStr("F12\r\n") : port.ReadStr(text, 15);
    });
    // 9 is EBADF, the error for a bad descriptor. The direction decides the port's own code,
    // CE_WRITEFAILED or CE_READFAILED.
    QVERIFY(failure);
    QCOMPARE(failure->Code(), write ? int(CE_WRITEFAILED) : int(CE_READFAILED));
    QCOMPARE(failure->Message(), message);
    QCOMPARE(pty.read(200), QByteArray());
}

void TestComPort::bytesGoOutUnchanged_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("F12 with new line")
        << QByteArray("F12\r\n") << QByteArray::fromHex("4631320d0a");
    QTest::newRow("F12 alone") << QByteArray("F12") << QByteArray::fromHex("463132");
    // All 256 values go out, among them line feed, which output processing could expand to CR LF,
    // and 0x11 and 0x13, which software flow control would treat specially. What arrives must be
    // the same bytes.
    QTest::newRow("every byte value") << everyByte() << everyByte();
}

void TestComPort::bytesGoOutUnchanged()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, wire);
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.Open();
    QCOMPARE(port.WriteStr(text), int(text.size()));
    QCOMPARE(pty.read(3000, int(wire.size())).toHex(' '), wire.toHex(' '));
    QCOMPARE(pty.read(100), QByteArray()); // nothing added
}

void TestComPort::bytesComeInUnchanged_data()
{
    QTest::addColumn<bool>("discardNull");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("received");
    // The length is passed because the literal contains a NUL, at which the constructor would
    // otherwise stop after four bytes. With the NUL the line has 10 bytes, without it 9.
    const QByteArray line("12.5\0 Hz\r\n", 10);
    QTest::newRow("NUL dropped") << true << line << QByteArray("12.5 Hz\r\n");
    QTest::newRow("NUL kept") << false << line << line;
    QTest::newRow("every byte, NUL dropped") << true << everyByte() << everyByte().mid(1);
    QTest::newRow("every byte, NUL kept") << false << everyByte() << everyByte();
}

void TestComPort::bytesComeInUnchanged()
{
    QFETCH(bool, discardNull);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, received);
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.SetDiscardNull(discardNull);
    port.Open();
    QVERIFY(pty.write(sent));
    // InputCount() is compared with the length after discarding, so a dropped NUL must not be
    // counted as waiting: 9 for the line and 255 for the full sequence.
    QTRY_COMPARE(port.InputCount(), int(received.size()));
    QByteArray text;
    QCOMPARE(port.ReadStr(text, 1000), int(received.size()));
    QCOMPARE(text.toHex(' '), received.toHex(' '));
    QCOMPARE(pty.read(100), QByteArray()); // raw mode: no echo
}

void TestComPort::blockedWriteTimesOut()
{
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    // Software flow control sets IXON on the line, and this is what makes the XOFF byte stop the
    // output instead of arriving as data.
    port.SetFlowControlSummary(fcSoftware);
    port.Open();
    QVERIFY(pty.write("\x13")); // XOFF: the line discipline stops our output
    QTest::qWait(200);

    QElapsedTimer timer;
    timer.start();
    const qint64 cpuBefore = processCpuMs();
    const auto failure = failureOf([&] { port.WriteStr("F3\r\n!"); });
    const qint64 elapsed = timer.elapsed();
    const qint64 cpu = processCpuMs() - cpuBefore;
    QVERIFY2(cpu < 300, qPrintable(QString::number(cpu))); // the wait is no busy loop
    QVERIFY(failure);
    // 110 is ETIMEDOUT on Linux. The expected wait is 1500 ms, so the bounds below leave 100 ms
    // for timer error and much more for a slow machine.
    QCOMPARE(failure->Message(), QStringLiteral("WriteFile function failed (win error code: 110)"));
    // 5 bytes: 100 ms x 5 + 1000 ms
    QVERIFY2(elapsed >= 1400 && elapsed <= 4000, qPrintable(QString::number(elapsed)));
    // A write that runs out of time is no loss of the device: the port stays open, unlike in
    // deviceGoneDuringWriteIsOneFailure().
    QVERIFY(port.Connected());

    QVERIFY(pty.write("\x11")); // XON: the same port writes again
    QTest::qWait(200);
    pty.read(200); // whatever of the failed write got out
    port.WriteStr("ok");
    QCOMPARE(pty.read(2000, 2), QByteArray("ok"));
}

void TestComPort::closeRightAfterWriteSendsEverything_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("Close()") << false;
    QTest::newRow("the port destroyed") << true;
}

void TestComPort::closeRightAfterWriteSendsEverything()
{
    QFETCH(bool, destroy);
    OPEN_PTY(pty, 2);
    QByteArray command;
    for (int i = 0; i < 40; ++i)
        command += "F" + QByteArray::number(i % 10) + "\r\n";
    // Held by pointer so that a row can destroy the port at the exact point where the other row
    // calls Close().
    auto port = std::make_unique<TComPort>();
    port->SetPort(QStringLiteral("COM2"));
    port->Open();

    // The master has read nothing yet when the port closes.
    QCOMPARE(port->WriteStr(command), int(command.size()));
    QElapsedTimer timer;
    timer.start();
    if (destroy)
        port.reset();
    else
        port->Close();
    // The 160 bytes of the command are still unread on the master side here. Closing may not wait
    // for a reader, and yet the bytes have to be there for the read that follows.
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(pty.read(2000, int(command.size())), command);
    QVERIFY(errors().texts().isEmpty());
}

void TestComPort::readTakesAtMostCountAndNeverWaits()
{
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.Open();

    // Filled beforehand to show that a read returning 0 empties the caller's text, so old content
    // cannot be mistaken for new input.
    QByteArray text("old");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(port.ReadStr(text, 15), 0);
    QVERIFY(text.isEmpty());
    QVERIFY2(timer.elapsed() < 200, "a read with nothing received must return at once");

    QVERIFY(pty.write("0123456789"));
    QTRY_COMPARE(port.InputCount(), 10);
    // The count is an upper limit: of ten waiting bytes the first read takes 4 and leaves 6, and
    // the second asks for 15 and gets those 6.
    QCOMPARE(port.ReadStr(text, 4), 4);
    QCOMPARE(text, QByteArray("0123"));
    QCOMPARE(port.InputCount(), 6);
    QCOMPARE(port.ReadStr(text, 15), 6);
    QCOMPARE(text, QByteArray("456789"));
    QCOMPARE(port.ReadStr(text, 15), 0);

    // What was received and not read is gone after a close; the next open starts empty.
    QVERIFY(pty.write("stale"));
    QTRY_COMPARE(port.InputCount(), 5);
    port.Close();
    port.Open();
    QCOMPARE(port.InputCount(), 0);
}

namespace {

// The port reads on an event thread of its own, or (the recorder's choice) on the thread that
// opens it.
void addReadingThreads()
{
    // True means that reads happen on the thread that opens the port, false that the port uses its
    // event thread. The value goes straight to setReadsOnOwnThread().
    QTest::addColumn<bool>("ownThread");
    QTest::newRow("event thread") << false;
    QTest::newRow("reads on the opening thread") << true;
}

} // namespace

void TestComPort::oneNotificationPerArrivalNoneAfterClose_data()
{
    addReadingThreads();
}

void TestComPort::oneNotificationPerArrivalNoneAfterClose()
{
    QFETCH(bool, ownThread);
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.setReadsOnOwnThread(ownThread);
    // In the event-thread row OnRxChar runs on another thread than the checks, so the list is
    // guarded. notifications() returns a copy made under the lock, which can then be compared
    // without holding it.
    std::mutex mutex;
    std::vector<int> counts;
    bool onUiThread = false;
    const auto uiThread = std::this_thread::get_id();
    port.OnRxChar = [&](TComPort *, int count) {
        std::lock_guard lock(mutex);
        counts.push_back(count);
        onUiThread = onUiThread || std::this_thread::get_id() == uiThread;
    };
    auto notifications = [&] {
        std::lock_guard lock(mutex);
        return counts;
    };
    port.Open();

    QVERIFY(pty.write("abc"));
    // The first arrival has to be seen before more is written, otherwise both could come as one
    // notification of 5. The number given is the total waiting and not what was just added: 3,
    // then 3 + 2 = 5.
    QTRY_COMPARE(notifications(), std::vector<int>({3}));
    QVERIFY(pty.write("de")); // the notification took nothing: 5 are waiting now
    QTRY_COMPARE(notifications(), std::vector<int>({3, 5}));
    QByteArray text;
    QCOMPARE(port.ReadStr(text, 15), 5);
    QCOMPARE(text, QByteArray("abcde"));
    // The flag stays true once a notification came on the test's thread, so it must be false for
    // the event thread and true for reads on the opening thread.
    QCOMPARE(onUiThread, ownThread);

    port.Close();
    QVERIFY(pty.write("late"));
    QTest::qWait(300);
    QCOMPARE(notifications().size(), size_t(2));
}

// A port reading on the opening thread takes a flood's reads to its event thread, so that
// the two work side by side, and takes them back once the line has been quiet.
void TestComPort::floodOnTheOpeningThreadGetsTheEventThread()
{
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.setReadsOnOwnThread(true);
    std::mutex mutex;
    std::vector<bool> onOpeningThread; // one per notification
    const auto openingThread = std::this_thread::get_id();
    port.OnRxChar = [&](TComPort *, int) {
        std::lock_guard lock(mutex);
        onOpeningThread.push_back(std::this_thread::get_id() == openingThread);
    };
    auto notifications = [&] {
        std::lock_guard lock(mutex);
        return onOpeningThread;
    };
    port.Open();
    QByteArray received;
    // Drains the port until a read returns 0 and appends the pieces in order, so the last check
    // can compare the whole stream across the changes of thread.
    auto readAll = [&] {
        QByteArray text;
        while (port.ReadStr(text, 100000) > 0)
            received += text;
    };

    QVERIFY(pty.write("F0\r\n")); // a line: read here
    QTRY_VERIFY(!notifications().empty());
    QVERIFY(notifications().back());
    readAll();

    // Written piece by piece as a counter floods the line: a terminal then gives its reader
    // 4095 bytes a read, not the 4096 asked for.
    const QByteArray flood(100 * 4800, '5');
    // Writing can block once the pseudo-terminal is full, while this thread has to keep draining
    // the port. Done on one thread, the two would wait for each other.
    std::thread writer([&] {
        for (qsizetype at = 0; at < flood.size(); at += 4800)
            if (!pty.write(flood.mid(at, 4800)))
                return;
    });
    // A std::thread destroyed while still joinable ends the program, and a failing check returns
    // early. The guard joins on those ways out too.
    auto joinWriter = qScopeGuard([&] { writer.join(); });
    // The comma expression drains the port at each poll before the size is compared. The target is
    // the 4 bytes of the first line plus 480000 of the flood.
    QTRY_VERIFY_WITH_TIMEOUT((readAll(), received.size() == 4 + flood.size()), 5000);
    const std::vector<bool> during = notifications();
    QVERIFY2(std::count(during.begin(), during.end(), false) > 0,
             "a flood is read on the event thread");

    QTest::qWait(800); // quiet: reading comes back
    // The count is taken before the next line is sent, so back() below belongs to a notification
    // that came after the quiet time and not to one left from the flood.
    const size_t before = notifications().size();
    QVERIFY(pty.write("F1\r\n"));
    QTRY_VERIFY(notifications().size() > before);
    QVERIFY(notifications().back());
    readAll();
    QCOMPARE(received, QByteArray("F0\r\n") + flood + QByteArray("F1\r\n"));
}

void TestComPort::fullReceiveQueueHoldsTheSenderBack_data()
{
    addReadingThreads();
}

void TestComPort::fullReceiveQueueHoldsTheSenderBack()
{
    QFETCH(bool, ownThread);
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.setReadsOnOwnThread(ownThread);
    // The first number is the input size, the most that InputCount() may show. 100 bytes are sent
    // against a limit of 16, so most of them have to wait.
    port.SetBuffer({16, 1024});
    port.Open();
    QByteArray sent;
    for (int i = 0; i < 100; ++i)
        sent.append(char('A' + i % 26));
    QVERIFY(pty.write(sent));

    QTRY_COMPARE(port.InputCount(), 16);
    // With data waiting on the line and no room for it, a loop that kept asking would use up the
    // whole 300 ms. The limit of 150 ms shows that the port stops asking until a read makes room.
    const qint64 cpuBefore = processCpuMs();
    QTest::qWait(300);
    QCOMPARE(port.InputCount(), 16);
    const qint64 cpu = processCpuMs() - cpuBefore;
    QVERIFY2(cpu < 150, qPrintable(QStringLiteral("%1 ms CPU while the queue was full").arg(cpu)));

    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (received.size() < sent.size() && timer.elapsed() < 5000) {
        QByteArray text;
        port.ReadStr(text, 7);
        received += text;
        QVERIFY(port.InputCount() <= 16);
        // Runs the event loop between reads, which the row that reads on the opening thread needs
        // in order to refill the queue.
        QTest::qWait(5);
    }
    QCOMPARE(received, sent);
}

// A burst is taken off the line while nobody reads, whatever the input size shows; beyond
// the queue's bound the sender waits until reading makes room. Nothing is lost or reordered.
void TestComPort::burstIsQueuedThenTheSenderIsHeldBack_data()
{
    QTest::addColumn<int>("inputSize");
    QTest::addColumn<bool>("ownThread");
    QTest::newRow("design input size") << 1024 << false;
    QTest::newRow("small input size") << 16 << false;
    QTest::newRow("design input size, read on the opening thread") << 1024 << true;
    QTest::newRow("small input size, read on the opening thread") << 16 << true;
}

void TestComPort::burstIsQueuedThenTheSenderIsHeldBack()
{
    QFETCH(int, inputSize);
    QFETCH(bool, ownThread);
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.setReadsOnOwnThread(ownThread);
    port.SetBuffer({inputSize, 1024});
    port.Open();
    constexpr qsizetype Bound = ComPortDevice::ReadAhead;
    // Eight times the queue's bound, so the writer is certain to be held back. Each letter fills 7
    // bytes and the pattern repeats after 7 x 26 = 182. A piece of 1024 is no multiple of that (5
    // x 182 + 114), so a lost or swapped piece changes the data.
    QByteArray sent(8 * Bound, Qt::Uninitialized);
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char('A' + (i / 7) % 26);

    // Grows after a whole piece was accepted, so it tells how far the sender got before it was
    // held back. The writer thread adds to it while this thread watches.
    std::atomic<qsizetype> accepted{0};
    std::thread writer([&] {
        for (qsizetype at = 0; at < sent.size(); at += 1024) {
            if (!pty.write(sent.mid(at, 1024)))
                return;
            accepted += 1024;
        }
    });
    auto joinWriter = qScopeGuard([&] { writer.join(); });
    // Nothing reads: the line takes bytes until the queue and the driver are full.
    QElapsedTimer timer;
    timer.start();
    qsizetype before = -1;
    // Ends when 150 ms pass without progress, which means that the sender is stuck, or after 3 s.
    // Starting from -1 makes the first round run even if nothing was accepted yet.
    while (accepted != before && timer.elapsed() < 3000) {
        before = accepted;
        QTest::qWait(150); // events run: a port reading on this thread reads meanwhile
    }
    // The lower bound shows that the queue took its full read-ahead with nobody reading. The upper
    // one, which leaves the driver's own buffer its share, shows that the queue does not grow
    // without limit.
    QVERIFY2(accepted >= Bound, qPrintable(QString::number(accepted)));
    QVERIFY2(accepted < 2 * Bound, qPrintable(QString::number(accepted)));
    QCOMPARE(port.InputCount(), inputSize);

    QByteArray received;
    QByteArray text;
    while (received.size() < sent.size() && timer.elapsed() < 8000) {
        // Asks for far more than may be shown, and still gets at most the input size per read.
        // When nothing is there, the short wait runs events so that more can be taken off the
        // line.
        if (port.ReadStr(text, 100000) == 0)
            QTest::qWait(1);
        QVERIFY(text.size() <= inputSize);
        received += text;
    }
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
    QCOMPARE(port.InputCount(), 0);
}

void TestComPort::lineSettings_data()
{
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("customBaudRate");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<bool>("check");
    QTest::addColumn<int>("flow");
    QTest::addColumn<uint>("cflag");
    QTest::addColumn<uint>("iflag");
    QTest::addColumn<uint>("speed");
    // The cflag and iflag columns are compared in full with what the conversion produces, then
    // masked for the device, since a pseudo-terminal does not keep the character size or PARENB as
    // asked.
    QTest::newRow("design: 9600 8E1")
        << int(br9600) << 0 << int(dbEight) << int(sbOneStopBit) << int(prEven) << false
        << int(fcNone) << uint(CS8 | PARENB) << 0u << 9600u;
    QTest::newRow("7O2 with parity check")
        << int(br19200) << 0 << int(dbSeven) << int(sbTwoStopBits) << int(prOdd) << true
        << int(fcNone) << uint(CS7 | CSTOPB | PARENB | PARODD) << uint(INPCK) << 19200u;
    // Mark and space parity are both CMSPAR with PARENB. PARODD tells them apart: set for mark,
    // clear for space.
    QTest::newRow("mark parity") << int(br115200) << 0 << int(dbEight) << int(sbOneStopBit)
                                 << int(prMark) << false << int(fcNone)
                                 << uint(CS8 | PARENB | PARODD | CMSPAR) << 0u << 115200u;
    QTest::newRow("space parity, six bits")
        << int(br2400) << 0 << int(dbSix) << int(sbOneStopBit) << int(prSpace) << false
        << int(fcNone) << uint(CS6 | PARENB | CMSPAR) << 0u << 2400u;
    // The same flag CSTOPB stands for two stop bits and for one and a half. With five data bits a
    // UART makes it 1.5, which is why this combination is accepted and the one with eight data
    // bits is refused elsewhere.
    QTest::newRow("1.5 stop bits with five data bits")
        << int(br110) << 0 << int(dbFive) << int(sbOne5StopBits) << int(prNone) << false
        << int(fcNone) << uint(CS5 | CSTOPB) << 0u << 110u;
    QTest::newRow("hardware flow")
        << int(br56000) << 0 << int(dbEight) << int(sbOneStopBit) << int(prNone) << false
        << int(fcHardware) << uint(CS8 | CRTSCTS) << 0u << 56000u;
    QTest::newRow("software flow")
        << int(br256000) << 0 << int(dbEight) << int(sbOneStopBit) << int(prNone) << false
        << int(fcSoftware) << uint(CS8) << uint(IXON | IXOFF) << 256000u;
    // 250000 has no B constant of its own, nor have 56000 and 256000 in the rows above. Such rates
    // reach the driver as plain numbers through termios2.
    QTest::newRow("custom rate") << int(brCustom) << 250000 << int(dbEight) << int(sbOneStopBit)
                                 << int(prNone) << false << int(fcNone) << uint(CS8) << 0u
                                 << 250000u;
}

void TestComPort::lineSettings()
{
    QFETCH(int, baudRate);
    QFETCH(int, customBaudRate);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(int, parity);
    QFETCH(bool, check);
    QFETCH(int, flow);
    QFETCH(uint, cflag);
    QFETCH(uint, iflag);
    QFETCH(uint, speed);
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.SetBaudRate(TBaudRate(baudRate));
    // Zero in this column means that the row uses a listed rate and leaves the custom one
    // untouched.
    if (customBaudRate)
        port.SetCustomBaudRate(customBaudRate);
    port.SetDataBits(TDataBits(dataBits));
    port.SetStopBits(TStopBits(stopBits));
    port.SetParity({TParityBits(parity), check});
    port.SetFlowControlSummary(TFlowControl(flow));
    port.Open();

    // What is asked of the driver ...
    ComLineSettings line;
    // The settings structure takes the rate as a plain number, so the row's speed is used here and
    // not the port's enumeration value.
    line.baudRate = int(speed);
    line.dataBits = port.DataBits();
    line.stopBits = port.StopBits();
    line.parity = port.Parity();
    line.flowControl = port.FlowControl();
    Termios2Line asked{};
    QCOMPARE(comLineToTermios2(line, &asked), 0);
    unsigned askedCflag = 0, askedIflag = 0;
    termios2LineFlags(&asked, &askedCflag, &askedIflag);
    QCOMPARE(askedCflag, cflag);
    QCOMPARE(askedIflag, iflag);

    // ... and what the device holds after the open.
    termios t = pty.slaveTermios();
    QCOMPARE(uint(t.c_cflag & PtyKeeps), cflag & PtyKeeps);
    QCOMPARE(uint(t.c_iflag & InputFlags), iflag);
    unsigned out = 0, in = 0;
    // Read back from the slave itself as numbers, because rates without a B constant cannot be
    // told from the plain termios flags.
    QCOMPARE(termios2Speeds(pty.slaveFd(), &out, &in), 0);
    QCOMPARE(out, speed);
    QCOMPARE(in, speed);
    // raw mode whatever the row
    QCOMPARE(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
    // VMIN 1 with VTIME 0 lets a read return as soon as one byte is there, with no timer between
    // bytes.
    QCOMPARE(int(t.c_cc[VMIN]), 1);
    QCOMPARE(int(t.c_cc[VTIME]), 0);
    // 17 and 19 are 0x11 and 0x13, the XON and XOFF bytes that blockedWriteTimesOut() sends from
    // the master.
    QCOMPARE(int(t.c_cc[VSTART]), 17);
    QCOMPARE(int(t.c_cc[VSTOP]), 19);

    // Back to plain 8N1 on the open port: nothing of the row may stay behind.
    port.BeginUpdate();
    port.SetBaudRate(br9600);
    port.SetStopBits(sbOneStopBit);
    port.SetDataBits(dbEight);
    port.SetParity({});
    port.SetFlowControlSummary(fcNone);
    // The five changes reach the device together here. Applied one by one, they would pass through
    // mixtures of the row's settings and the plain ones, and such a mixture may be refused.
    port.EndUpdate();
    t = pty.slaveTermios();
    QCOMPARE(uint(t.c_cflag & PtyKeeps), 0u);
    QCOMPARE(uint(t.c_iflag & InputFlags), 0u);
}

void TestComPort::failingReconfigureKeepsPortOpen_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("code");
    // Three separate steps of the setup can fail, and each has its own code: queue sizes, line
    // state and time limits. The system error is EINVAL in all four rows.
    QTest::newRow("queue size 0") << 0 << int(CE_SETUPCOMFAILED);
    QTest::newRow("1.5 stop bits with eight data bits") << 1 << int(CE_SETSTATEFAILED);
    QTest::newRow("custom rate 0") << 2 << int(CE_SETSTATEFAILED);
    QTest::newRow("negative write limit") << 3 << int(CE_SETTIMEOUTSFAILED);
}

void TestComPort::failingReconfigureKeepsPortOpen()
{
    QFETCH(int, change);
    QFETCH(int, code);
    OPEN_PTY(pty, 2);
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.Open();
    const auto failure = failureOf([&] {
        switch (change) {
        case 0:
            port.SetBuffer({0, 1024});
            break;
        case 1:
            port.SetStopBits(sbOne5StopBits);
            break;
        case 2:
            port.SetBaudRate(brCustom);
            port.SetCustomBaudRate(0);
            break;
        case 3:
            // The last two numbers are the write limit, milliseconds per byte and a fixed part.
            // Here the part per byte is negative.
            port.SetTimeouts({-1, 0, 0, -100, 1000});
            break;
        }
    });
    QVERIFY(failure);
    QCOMPARE(failure->Code(), code);
    QCOMPARE(failure->WinCode(), EINVAL);
    // On a port that is already open, a refused setting is thrown to the caller and the connection
    // stays. The same kind of refusal during Open() leaves the port closed, as
    // failedSettingsLeaveThePortClosed() shows.
    QVERIFY(port.Connected());
}

void TestComPort::batchReconfiguresOnceAtItsEnd()
{
    OPEN_PTY(pty, 2);
    QStringList log; // outlives the port, whose close writes to it
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.Open();
    // Asks the slave afresh at each call, so the checks see what the device holds and not what the
    // port remembers.
    auto cflag = [&pty] {
        return uint(pty.slaveTermios().c_cflag & PtyKeeps);
    };
    QCOMPARE(cflag(), 0u);

    // Batches nest: the two begins need two ends, and the stop bits and parity set in between
    // reach the device at the outer one.
    port.BeginUpdate();
    port.BeginUpdate();
    port.SetStopBits(sbTwoStopBits);
    port.SetParityBits(prOdd);
    QCOMPARE(cflag(), 0u);
    port.EndUpdate(); // inner end: still held back
    QCOMPARE(cflag(), 0u);
    port.EndUpdate();
    QCOMPARE(cflag(), uint(CSTOPB | PARODD));

    // Outside a batch a change applies at once.
    port.SetParityBits(prEven);
    // Even parity clears PARODD, and the two stop bits from the batch remain.
    QCOMPARE(cflag(), uint(CSTOPB));

    // The end of a batch applies everything even when nothing changed; so does the
    // flow-control summary. Spoil the slave behind the port's back to see it.
    termios cooked = pty.slaveTermios();
    // Canonical mode and echo are bits that the port turns off for raw mode. Setting them from
    // outside makes a full reapplication visible, although no setting of the port has changed.
    cooked.c_lflag |= ICANON | ECHO;
    QVERIFY(pty.setSlaveTermios(cooked));
    port.BeginUpdate();
    port.EndUpdate();
    QCOMPARE(pty.slaveTermios().c_lflag & (ICANON | ECHO), tcflag_t(0));
    QVERIFY(pty.setSlaveTermios(cooked));
    port.SetFlowControlSummary(fcNone);
    QCOMPARE(pty.slaveTermios().c_lflag & (ICANON | ECHO), tcflag_t(0));

    // A new port name is not held back; the reopened port is raw at once and gets its line
    // settings at the end.
    OPEN_PTY(other, 3);
    journal(port, log);
    port.BeginUpdate();
    port.SetPort(QStringLiteral("COM3"));
    QCOMPARE(log, QStringList({"BeforeClose 1", "AfterClose 0", "BeforeOpen 0", "AfterOpen 1"}));
    QCOMPARE(other.slaveTermios().c_lflag & (ICANON | ECHO), tcflag_t(0));
    // With the batch still open, the new device has neither CSTOPB nor PARODD yet, although it is
    // already raw.
    QCOMPARE(uint(other.slaveTermios().c_cflag & PtyKeeps), 0u);
    port.EndUpdate();
    QCOMPARE(other.slaveTermios().c_lflag & ICANON, tcflag_t(0));
    // The stop bits set on the first device belong to the port and follow it to the second. Parity
    // is even by now, so CSTOPB is the one kept flag left.
    QCOMPARE(uint(other.slaveTermios().c_cflag & PtyKeeps), uint(CSTOPB));
}

void TestComPort::deviceGoneIsReportedOnceAndCloses_data()
{
    QTest::addColumn<int>("queued"); // bytes sent before the adapter goes
    QTest::addColumn<bool>("ownThread");
    for (const bool own : {false, true}) {
        const char *where = own ? ", read on the opening thread" : "";
        QTest::addRow("idle%s", where) << 0 << own;
        QTest::addRow("receive queue full%s", where) << 10 << own;
        // Beyond what the queue shows: its read-ahead is full too, the rest waits in the
        // driver.
        QTest::addRow("whole queue full%s", where) << int(ComPortDevice::ReadAhead + 4096) << own;
    }
}

void TestComPort::deviceGoneIsReportedOnceAndCloses()
{
    QFETCH(int, queued);
    QFETCH(bool, ownThread);
    // Held by pointer because the test later replaces it with a second pseudo-terminal, which
    // plays the adapter plugged in again.
    auto pty = std::make_unique<PtyPair>();
    QVERIFY2(pty->isOpen(), qPrintable(pty->error()));
    pty->mapAs(2);
    QStringList log; // outlives the port, whose close writes to it
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    port.setReadsOnOwnThread(ownThread);
    port.SetBuffer({4, 1024});
    journal(port, log);
    port.Open();
    if (queued > 0) {
        // From a thread of its own: a port that reads on this thread makes room only while
        // this thread runs its events.
        std::atomic<int> written{-1};
        // The result has three states: -1 while the write runs, 1 when it succeeded, 0 when it
        // failed. The test can thus wait for the end first and judge the outcome afterwards.
        std::thread writer([&] { written = pty->write(QByteArray(queued, '7')) ? 1 : 0; });
        auto joinWriter = qScopeGuard([&] { writer.join(); });
        QTRY_VERIFY(written >= 0);
        QVERIFY(written == 1);
        // The input size is 4, so 4 is shown whether 10 bytes or more than the whole read-ahead
        // were sent. With the queue full the port has stopped reading, and it must still notice
        // the loss.
        QTRY_COMPARE(port.InputCount(), 4);
        QTest::qWait(50); // the port takes what fits and stops asking
    }

    QElapsedTimer timer;
    timer.start();
    pty->closeMaster(); // the adapter is pulled
    // Error 5 is EIO. Comparing the whole list also rules out a second report of the same loss.
    QTRY_COMPARE(errors().texts(),
                 QStringList({"ClearCommError function failed (win error code: 5)"}));
    QVERIFY2(timer.elapsed() < 1000, "the loss must be noticed at once");
    QVERIFY(!port.Connected());
    // Skips the two entries of the open and leaves the close pair.
    QCOMPARE(log.mid(2), QStringList({"BeforeClose 1", "AfterClose 0"}));

    // Closed, the port is quiet: nothing polls the lost device. Only these idle 300 ms are
    // measured; the close before them costs a sanitizer's build several times more.
    const qint64 cpuBefore = processCpuMs();
    QTest::qWait(300);
    QCOMPARE(errors().texts().size(), 1);
    const qint64 cpu = processCpuMs() - cpuBefore;
    QVERIFY2(cpu < 150, qPrintable(QStringLiteral("%1 ms CPU after the loss").arg(cpu)));

    // The adapter is back (under a new pseudo-terminal).
    pty = std::make_unique<PtyPair>();
    QVERIFY2(pty->isOpen(), qPrintable(pty->error()));
    pty->mapAs(2);
    port.Open();
    QVERIFY(port.Connected());
    // The bytes left unread from the lost device must not show up in the new connection.
    QCOMPARE(port.InputCount(), 0);
    port.WriteStr("F1\r\n");
    QCOMPARE(pty->read(2000, 4), QByteArray("F1\r\n"));
    QVERIFY(errors().texts().size() == 1);
}

void TestComPort::deviceGoneDuringWriteIsOneFailure()
{
    OPEN_PTY(pty, 2);
    QStringList log; // outlives the port, whose close writes to it
    TComPort port;
    port.SetPort(QStringLiteral("COM2"));
    // The limit is now 3000 ms whatever the length. At 100 ms per byte, the 262144 bytes below
    // would be allowed over seven hours, and a loss that went unseen would hang the test.
    port.SetTimeouts({-1, 0, 0, 0, 3000}); // should the loss go unseen, the write still ends
    journal(port, log);
    port.Open();

    // Far more than the pty takes while nobody reads the master: the write waits, and the
    // adapter is pulled meanwhile.
    const QByteArray flood(256 * 1024, 'x');
    std::thread puller([&pty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.closeMaster();
    });
    QElapsedTimer timer;
    timer.start();
    // The write throws on this thread. dispatch() brings that failure into the same list as the
    // failures the port reports by itself, so the last check can show that there is one in total
    // and not one from each side.
    errors().dispatch([&] { port.WriteStr(flood); });
    const qint64 elapsed = timer.elapsed();
    // Joined before the first check that could return early, because the thread must not be
    // destroyed while joinable and uses the pseudo-terminal by reference.
    puller.join();
    // The master closes after about 200 ms. At least 150 ms shows that the write really was
    // waiting then, and less than 3000 ms that the loss ended it and not the time limit.
    QVERIFY2(elapsed >= 150 && elapsed < 3000, qPrintable(QString::number(elapsed)));

    QTRY_VERIFY(!port.Connected());
    QCOMPARE(log.mid(2), QStringList({"BeforeClose 1", "AfterClose 0"}));
    QTest::qWait(200); // nothing more comes
    QCOMPARE(errors().texts(), QStringList({"WriteFile function failed (win error code: 5)"}));
}

QUELMARO_CORE_TEST_MAIN(TestComPort)

#include "test_comport.moc"
