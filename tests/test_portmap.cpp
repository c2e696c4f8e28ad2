// How a port name reaches a device: the environment, then the ports file, then the default map.

#include "ComPort.h"
#include "IsolatedEnvironment.h"
#include "PortMap.h"
#include "TestHelpers.h"
#include "TestMain.h"

#include <QFile>
#include <QtTest>

#include <optional>

class TestPortMap : public QObject
{
    Q_OBJECT

private:
    // Its own per function: no ports file and no mapping reach the next.
    std::optional<IsolatedEnvironment> m_environment;

    void writePorts(const QByteArray &text)
    {
        QVERIFY(m_environment->writeConfigFile(QStringLiteral("ports"), text));
    }

private slots:
    void init()
    {
        m_environment.emplace();
        QVERIFY2(m_environment->isValid(), qPrintable(m_environment->errorString()));
    }

    void cleanup() { m_environment.reset(); }

    void defaultMap_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("device");
        QTest::newRow("COM1") << "COM1"
                              << "/dev/ttyS0";
        QTest::newRow("COM32") << "COM32"
                               << "/dev/ttyS31";
        QTest::newRow("COM33") << "COM33"
                               << "/dev/ttyUSB0";
        QTest::newRow("COM64") << "COM64"
                               << "/dev/ttyUSB31";
        QTest::newRow("COM65") << "COM65"
                               << "/dev/ttyACM0";
        QTest::newRow("COM96") << "COM96"
                               << "/dev/ttyACM31";
    }

    void defaultMap()
    {
        QFETCH(QString, port);
        QFETCH(QString, device);
        QCOMPARE(portDevicePath(port), device);
    }

    void portsFileAndEnvironment()
    {
        writePorts("# the counter\n"
                   "COM2=/dev/serial/by-id/usb-Counter#1-if00   # a '#' inside a path stays\n"
                   "com7 = /dev/ttyUSB3\n"
                   "not a line\n"
                   "COM7=/dev/ttyUSB4\n");
        QCOMPARE(portDevicePath("COM2"), QStringLiteral("/dev/serial/by-id/usb-Counter#1-if00"));
        QCOMPARE(portDevicePath("COM7"), QStringLiteral("/dev/ttyUSB4")); // the last line wins
        QCOMPARE(portDevicePath("COM40"), QStringLiteral("/dev/ttyUSB7"));
        qputenv("QUELMARO_COM7", "/dev/pts/9");
        QCOMPARE(portDevicePath("COM7"), QStringLiteral("/dev/pts/9"));
    }

    void aPathThatIsNoTerminalDoesNotOpen()
    {
        const QString file = m_environment->filePath("plain-file");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        qputenv("QUELMARO_COM2", file.toLocal8Bit());
        TComPort port;
        port.SetPort(QStringLiteral("COM2"));
        const auto failure = failureOf([&] { port.Open(); });
        QVERIFY(failure);
        QCOMPARE(failure->Message(),
                 QStringLiteral("Unable to open com port (win error code: 25)"));
        QVERIFY(!port.Connected());
    }
};

QUELMARO_CORE_TEST_MAIN(TestPortMap)
#include "test_portmap.moc"
