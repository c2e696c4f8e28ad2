// How a run of the program ends: the real `quelmaro` ended by a signal releases its port.

#include "TestApplication.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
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

QUELMARO_TEST_MAIN(TestStartup)
#include "test_startup.moc"
