// How a run of the program begins and ends: the real `quelmaro` ended by a signal releases its
// port, and `--simulate` with a simulator that never names its device.

#include "ComMainForm.h"
#include "ComPort.h"
#include "IsolatedEnvironment.h"
#include "SavedEnvironment.h"
#include "SimLauncher.h"
#include "Simulation.h"
#include "TestApplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// A pseudo-terminal of which the test keeps only the master: the tty lives on after the
// program closes the slave, and so does an exclusive flag the program leaves set. No
// descriptor of the slave is held, so nothing else has the port open when the program opens.
class Terminal
{
public:
    Terminal()
    {
        int slave = -1;
        char name[256] = {};
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return;
        ::close(slave);
        fcntl(m_master, F_SETFD, FD_CLOEXEC);
        m_path = QByteArray(name);
    }
    ~Terminal()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool isOpen() const { return m_master >= 0; }
    QByteArray path() const { return m_path; }

    // 1 while the slave is exclusive, 0 when not, -1 when it cannot be opened. Root passes an
    // exclusive flag and reads it; anyone else is refused with EBUSY.
    int exclusiveFlag() const
    {
        const int fd = ::open(m_path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno == EBUSY ? 1 : -1;
        int exclusive = -1;
        if (ioctl(fd, TIOCGEXCL, &exclusive) != 0)
            exclusive = -1;
        ::close(fd);
        return exclusive;
    }

    // Whether process `pid` has the slave open.
    bool openedBy(qint64 pid) const
    {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::encodeName(fd.symLinkTarget()) == m_path)
                return true;
        }
        return false;
    }

private:
    int m_master = -1;
    QByteArray m_path;
};

// A stand-in for the simulator: a shell script with `body`, in `dir`.
QString simulatorScript(const QTemporaryDir &dir, const QByteArray &body)
{
    const QString path = dir.filePath(QStringLiteral("fake-sim"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\n" + body + "\n") < 0)
        return {};
    script.close();
    if (!script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return path;
}

// The program with COM2 on `device`, offscreen, gone should this test die.
void startProgram(QProcess &program, const QByteArray &device)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUELMARO_COM2"), QString::fromLocal8Bit(device));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.start(QStringLiteral(QUELMARO_PATH), {});
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init() { errors().clear(); }

    void endingSignalClosesThePort_data();
    void endingSignalClosesThePort();
    void endingSignalEndsAnErrorBox();
    void launcherGivesUpASimulatorWithoutDevice_data();
    void launcherGivesUpASimulatorWithoutDevice();
    void simulateStartsTheWindow_data();
    void simulateStartsTheWindow();
};

void TestStartup::endingSignalClosesThePort_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestStartup::endingSignalClosesThePort()
{
    QFETCH(int, signal);
    Terminal terminal;
    QVERIFY(terminal.isOpen());

    QProcess program;
    startProgram(program, terminal.path());
    QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));
    const auto killProgram = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(1000);
    });
    // The window opens the port as it shows.
    QTRY_VERIFY_WITH_TIMEOUT(terminal.openedBy(program.processId()), 5000);
    QTRY_COMPARE(terminal.exclusiveFlag(), 1);

    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(3000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(terminal.exclusiveFlag(), 0);
}

void TestStartup::endingSignalEndsAnErrorBox()
{
    // The port cannot open: the window's first show puts up the error box, before the main
    // loop runs, and waits in the box's own loop.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess program;
    startProgram(program, QFile::encodeName(dir.filePath(QStringLiteral("no-such-device"))));
    QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));
    const auto killProgram = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(1000);
    });
    QVERIFY(!program.waitForFinished(500));

    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(3000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestStartup::launcherGivesUpASimulatorWithoutDevice_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("prints nothing") << QByteArray("exec sleep 60") << "%1 printed no device";
    QTest::newRow("5000 bytes without a line end")
        << QByteArray("printf '%05000d' 0\nexec sleep 60")
        << "%1 printed no device in its first 4096 bytes";
    // Bounded, so that a launcher that keeps reading fails here rather than hangs.
    QTest::newRow("endless output without a line end")
        << QByteArray("exec timeout 3 cat /dev/zero")
        << "%1 printed no device in its first 4096 bytes";
}

void TestStartup::launcherGivesUpASimulatorWithoutDevice()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = simulatorScript(dir, body);
    QVERIFY(!script.isEmpty());

    SimLauncher launcher;
    launcher.setDeathSignal(SIGKILL);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!launcher.start(script, {}, 1000));
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed < 2500, qPrintable(QStringLiteral("gave up after %1 ms").arg(elapsed)));
    QCOMPARE(launcher.errorString(), error.arg(script));
    QCOMPARE(launcher.process().state(), QProcess::NotRunning);
    QVERIFY(launcher.devicePath().isEmpty());
}

void TestStartup::simulateStartsTheWindow_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: the real simulator
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("box");
    QTest::newRow("simulator starts") << QByteArray() << true << QString();
    QTest::newRow("simulator prints nothing")
        << QByteArray("exec sleep 60") << false
        << "The simulator did not start: %1 printed no device.";
}

void TestStartup::simulateStartsTheWindow()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, connected);
    QFETCH(QString, box);
    const IsolatedEnvironment isolated; // the mapping the simulator makes goes with it
    QVERIFY(isolated.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program
        = body.isEmpty() ? QStringLiteral(QUELMARO_SIM_PATH) : simulatorScript(dir, body);
    QVERIFY(!program.isEmpty());
    SavedEnvironment simulatorProgram;
    simulatorProgram.set("QUELMARO_SIM", QFile::encodeName(program));

    SimulatedCounter simulator;
    TForm1 form;
    QCOMPARE(simulator.startFor(form, 1000), connected);
    form.show();
    if (box.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(errors().texts(), QStringList());
    } else {
        QTRY_COMPARE(errors().texts(), QStringList(box.arg(program)));
    }
    QCOMPARE(form.ComPort->Connected(), connected);
    QCOMPARE(form.Button_open->text(),
             connected ? QStringLiteral("Zavři") : QStringLiteral("Otevři"));
    QCOMPARE(qEnvironmentVariableIsSet("QUELMARO_COM2"), connected);
}

QUELMARO_TEST_MAIN(TestStartup)
#include "test_startup.moc"
