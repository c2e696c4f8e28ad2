// The port list: explicit mappings count when their path exists, the default map only with
// real serial ports (as Qt Serial Port lists them, so no phantom ttyS slots), all in COM
// number order.

#include "PortEnumeration.h"
#include "PortMap.h"
#include "TestApplication.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

int Number(const QString &name)
{
    return name.mid(3).toInt();
}

// The names the default map gives to Qt's real serial ports.
QStringList RealDefaultNames(const QSet<int> &skip)
{
    QSet<QString> real;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        real.insert(info.systemLocation());
    QStringList names;
    for (int n = 1; n <= 96; ++n) {
        if (!skip.contains(n) && real.contains(DefaultPortPath(n)))
            names << QStringLiteral("COM%1").arg(n);
    }
    return names;
}

} // namespace

class TestPortEnumeration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void explicitMappings_data();
    void explicitMappings();
    void defaultMapListsOnlyRealPorts();

private:
    QTemporaryDir m_dir;
    QByteArray m_config;
};

void TestPortEnumeration::init()
{
    QVERIFY(m_dir.isValid());
    // No ports file and no QUELMARO_COMn but those a test sets.
    m_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    for (int n = 1; n <= 96; ++n)
        qunsetenv(QByteArray("QUELMARO_COM" + QByteArray::number(n)).constData());
}

void TestPortEnumeration::cleanup()
{
    qputenv("XDG_CONFIG_HOME", m_config);
    for (int n = 1; n <= 96; ++n)
        qunsetenv(QByteArray("QUELMARO_COM" + QByteArray::number(n)).constData());
    QFile::remove(m_dir.filePath(QStringLiteral("quelmaro/ports")));
}

void TestPortEnumeration::explicitMappings_data()
{
    // "COMn=exists" or "COMn=missing" through the environment, "file:COMn=..." through the
    // ports file; `listed` are the numbers expected among them.
    QTest::addColumn<QStringList>("mappings");
    QTest::addColumn<QList<int>>("listed");

    QTest::newRow("existing path") << QStringList{"COM5=exists"} << QList<int>{5};
    QTest::newRow("missing path") << QStringList{"COM6=missing"} << QList<int>{};
    QTest::newRow("beyond the default map's devices")
        << QStringList{"COM96=exists", "COM40=exists", "COM70=missing"} << QList<int>{40, 96};
    QTest::newRow("ports file") << QStringList{"file:COM12=exists", "file:COM13=missing"}
                                << QList<int>{12};
    QTest::newRow("environment wins over the file")
        << QStringList{"file:COM20=exists", "COM20=missing"} << QList<int>{};
    QTest::newRow("hides a real port of the default map")
        << QStringList{"COM1=missing", "COM33=missing", "COM65=missing"} << QList<int>{};
    QTest::newRow("in number order") << QStringList{"COM90=exists", "COM9=exists", "COM10=exists"}
                                     << QList<int>{9, 10, 90};
}

void TestPortEnumeration::explicitMappings()
{
    QFETCH(QStringList, mappings);
    QFETCH(QList<int>, listed);

    const QString existing = m_dir.filePath(QStringLiteral("device"));
    QFile device(existing);
    QVERIFY(device.open(QIODevice::WriteOnly));
    const QString missing = m_dir.filePath(QStringLiteral("no-such-device"));

    QSet<int> mapped;
    QByteArray portsFile;
    for (QString mapping : mappings) {
        const bool inFile = mapping.startsWith(QLatin1String("file:"));
        if (inFile)
            mapping = mapping.mid(5);
        const QString name = mapping.section(QLatin1Char('='), 0, 0);
        const QString path = mapping.endsWith(QLatin1String("=exists")) ? existing : missing;
        mapped.insert(Number(name));
        if (inFile)
            portsFile += name.toLatin1() + '=' + QFile::encodeName(path) + '\n';
        else
            qputenv(("QUELMARO_" + name).toLatin1().constData(), QFile::encodeName(path));
    }
    if (!portsFile.isEmpty()) {
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("quelmaro"))));
        QFile file(m_dir.filePath(QStringLiteral("quelmaro/ports")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(portsFile), portsFile.size());
    }

    const QStringList names = EnumComPorts();
    QStringList expected = RealDefaultNames(mapped);
    for (int n : listed)
        expected << QStringLiteral("COM%1").arg(n);
    std::sort(expected.begin(), expected.end(),
              [](const QString &a, const QString &b) { return Number(a) < Number(b); });
    QCOMPARE(names, expected);
}

void TestPortEnumeration::defaultMapListsOnlyRealPorts()
{
    // Every ttyS slot has a node in /dev; only those Qt counts as ports may be listed.
    QCOMPARE(EnumComPorts(), RealDefaultNames({}));
}

QUELMARO_TEST_MAIN(TestPortEnumeration)
#include "test_portenumeration.moc"
