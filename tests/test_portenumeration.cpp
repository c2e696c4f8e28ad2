// The port list: explicit mappings count when their path exists, the default map only with
// real serial ports (as Qt Serial Port lists them, so no phantom ttyS slots), all in COM
// number order. The default map is checked against a device folder of the test's own.

#include "IsolatedEnvironment.h"
#include "PortEnumeration.h"
#include "PortMap.h"
#include "TestHelpers.h"
#include "TestMain.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QSet>
#include <QTest>

#include <optional>

namespace {

// Drops the three letters of "COM" and reads the rest as decimal, so "COM12" gives 12. Text that
// is no number after the prefix gives 0.
int number(const QString &name)
{
    return name.mid(3).toInt();
}

// The names the default map gives to Qt's real serial ports.
QStringList realDefaultNames(const QSet<int> &skip)
{
    QSet<QString> real;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        real.insert(info.systemLocation());
    QStringList names;
    for (int n = 1; n <= 96; ++n) {
        if (!skip.contains(n) && real.contains(defaultPortPath(n)))
            names << QStringLiteral("COM%1").arg(n);
    }
    return names;
}

} // namespace

// explicitMappings runs against the machine's own ports and computes what to expect, while the
// other two tests pass in a PortDevices, so their results are fixed. Qt Test calls init and
// cleanup around each data row, which keeps the mappings of one row out of the next.
class TestPortEnumeration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void explicitMappings_data();
    void explicitMappings();
    void defaultMapListsOnlyRealPorts_data();
    void defaultMapListsOnlyRealPorts();
    void missingDeviceFolder();

private:
    // No ports file and no QUELMARO_COMn but those the function sets; its device files too.
    std::optional<IsolatedEnvironment> m_environment;
};

void TestPortEnumeration::init()
{
    m_environment.emplace();
    QVERIFY2(m_environment->isValid(), qPrintable(m_environment->errorString()));
}

void TestPortEnumeration::cleanup()
{
    m_environment.reset();
}

void TestPortEnumeration::explicitMappings_data()
{
    // "COMn=exists" or "COMn=missing" through the environment, "file:COMn=..." through the
    // ports file; `listed` are the numbers expected among them.
    QTest::addColumn<QStringList>("mappings");
    QTest::addColumn<QList<int>>("listed");

    QTest::newRow("existing path") << QStringList{"COM5=exists"} << QList<int>{5};
    QTest::newRow("missing path") << QStringList{"COM6=missing"} << QList<int>{};
    // COM96 comes before COM40 in the input but after it in the expected list, and COM70 drops out
    // because its path is missing.
    QTest::newRow("beyond the default map's devices")
        << QStringList{"COM96=exists", "COM40=exists", "COM70=missing"} << QList<int>{40, 96};
    QTest::newRow("ports file") << QStringList{"file:COM12=exists", "file:COM13=missing"}
                                << QList<int>{12};
    // Both sources map COM20, the file to an existing path and the environment to a missing one.
    // Nothing is listed, so a missing path in the environment doesn't fall back to the file.
    QTest::newRow("environment wins over the file")
        << QStringList{"file:COM20=exists", "COM20=missing"} << QList<int>{};
    QTest::newRow("hides a real port of the default map")
        << QStringList{"COM1=missing", "COM33=missing", "COM65=missing"} << QList<int>{};
    QTest::newRow("in number order")
        << QStringList{"COM90=exists", "COM9=exists", "COM10=exists"} << QList<int>{9, 10, 90};
}

void TestPortEnumeration::explicitMappings()
{
    QFETCH(QStringList, mappings);
    QFETCH(QList<int>, listed);

    // Opening for writing creates the empty file; a mapping needs only a path that exists, not a
    // real device.
    const QString existing = m_environment->filePath(QStringLiteral("device"));
    QFile device(existing);
    QVERIFY(device.open(QIODevice::WriteOnly));
    const QString missing = m_environment->filePath(QStringLiteral("no-such-device"));

    QSet<int> mapped;
    QByteArray portsFile;
    // Taken by value, as the "file:" prefix is cut from the copy before the name and path are
    // read.
    for (QString mapping : mappings) {
        const bool inFile = mapping.startsWith(QLatin1String("file:"));
        if (inFile)
            mapping = mapping.mid(5);
        const QString name = mapping.section(QLatin1Char('='), 0, 0);
        const QString path = mapping.endsWith(QLatin1String("=exists")) ? existing : missing;
        // Missing paths are recorded too, since they also hide the default port of that number.
        mapped.insert(number(name));
        if (inFile)
            portsFile += name.toLatin1() + '=' + QFile::encodeName(path) + '\n';
        else
            qputenv(("QUELMARO_" + name).toLatin1().constData(), QFile::encodeName(path));
    }
    if (!portsFile.isEmpty())
        QVERIFY(m_environment->writeConfigFile(QStringLiteral("ports"), portsFile));

    const QStringList names = EnumComPorts();
    QStringList expected = realDefaultNames(mapped);
    for (int n : listed)
        expected << QStringLiteral("COM%1").arg(n);
    // Sorted by number because plain string order would put COM10 before COM9. The sort also
    // merges the mapped ports with the machine's real ones.
    std::sort(expected.begin(), expected.end(),
              [](const QString &a, const QString &b) { return number(a) < number(b); });
    QCOMPARE(names, expected);
}

void TestPortEnumeration::defaultMapListsOnlyRealPorts_data()
{
    // A device folder holding ttyS0-3 and ttyUSB2, of which ttyS1 and ttyUSB2 are real ports;
    // `mappings` as in explicitMappings, through the environment.
    QTest::addColumn<QStringList>("mappings");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("only real ports") << QStringList() << QStringList{"COM2", "COM35"};
    QTest::newRow("explicit mappings in number order")
        << QStringList{"COM40=exists", "COM3=exists", "COM1=exists", "COM96=exists"}
        << QStringList{"COM1", "COM2", "COM3", "COM35", "COM40", "COM96"};
    // COM2 would stand for ttyS1, but its mapping leads nowhere, so it disappears. COM35 is both
    // mapped and real by default, and must appear once.
    QTest::newRow("a mapping hides a real port")
        << QStringList{"COM2=missing", "COM35=exists"} << QStringList{"COM35"};
}

void TestPortEnumeration::defaultMapListsOnlyRealPorts()
{
    QFETCH(QStringList, mappings);
    QFETCH(QStringList, names);

    const QString folder = m_environment->filePath(QStringLiteral("dev"));
    QVERIFY(QDir().mkpath(folder));
    for (const char *node : {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyUSB2"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(node));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString existing = m_environment->filePath(QStringLiteral("device"));
    QFile device(existing);
    QVERIFY(device.open(QIODevice::WriteOnly));
    for (const QString &mapping : mappings) {
        const QString name = mapping.section(QLatin1Char('='), 0, 0);
        const QString path = mapping.endsWith(QLatin1String("=exists"))
            ? existing
            : m_environment->filePath(QStringLiteral("no-such-device"));
        qputenv(("QUELMARO_" + name).toLatin1().constData(), QFile::encodeName(path));
    }

    // Filled by the callback while EnumComPorts runs, so the loop over it has to come after that
    // call.
    QStringList asked;
    PortDevices devices;
    devices.folder = folder;
    devices.isSerialPort = [&](const QString &path) {
        asked << path;
        return path == folder + QLatin1String("/ttyS1")
            || path == folder + QLatin1String("/ttyUSB2");
    };
    QCOMPARE(EnumComPorts(devices), names);
    // Only nodes the folder holds are asked about, each by its path there.
    for (const QString &path : asked)
        QVERIFY2(QFile::exists(path) && path.startsWith(folder + QLatin1Char('/')),
                 qPrintable(path));
}

void TestPortEnumeration::missingDeviceFolder()
{
    PortDevices devices;
    devices.folder = m_environment->filePath(QStringLiteral("no-such-folder"));
    // Accepts every path, so the failure can come only from the folder and not from a rejected
    // port.
    devices.isSerialPort = [](const QString &) {
        return true;
    };
    const std::optional<EComPort> failure = failureOf([&] { EnumComPorts(devices); });
    // Stops here if nothing was thrown, before the empty optional is dereferenced.
    QVERIFY(failure);
    QCOMPARE(failure->Code(), int(CE_ENUMPORTSFAILED));
    // ENOENT is 2 on Linux, the same number that the message shows as the win error code.
    QCOMPARE(failure->WinCode(), ENOENT);
    QCOMPARE(failure->Message(), QStringLiteral("EnumPorts function failed (win error code: 2)"));
}

QUELMARO_CORE_TEST_MAIN(TestPortEnumeration)
#include "test_portenumeration.moc"
