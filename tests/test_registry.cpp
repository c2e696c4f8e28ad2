// The registry store against real hive files: texts and numbers round-trip, a change touches
// only its own lines, damaged hives stay untouched, a write interrupted at any step leaves
// the old or the new file, two programs writing at once lose nothing, a user without write
// permission writes nothing (not even a value as it stands), a hive that is a symbolic link
// stays one, only the store's own temporary files are swept up, and with LazyWrite the writes
// to a key replace the file once, at CloseKey.

#include "AnsiText.h"
#include "IsolatedEnvironment.h"
#include "Registry.h"
#include "RegistryFile.h"
#include "RegistryHive.h"
#include "TempHive.h"
#include "TestMain.h"

#include <QScopeGuard>
#include <QTest>

#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(HiveWriteStep)

namespace {

const QString Machine = QStringLiteral("HKEY_LOCAL_MACHINE");
const QString Key = QStringLiteral("Software\\Brannoc\\ComPort");

template <class F> bool throws(F &&operation)
{
    try {
        operation();
    } catch (const ERegistryException &) {
        return true;
    }
    return false;
}

// A hive holding the settings key with "Port"="COM1", as the store writes it.
QByteArray storedHive()
{
    return "REGEDIT4\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software]\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Brannoc]\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]\r\n"
           "\"Port\"=\"COM1\"\r\n\r\n";
}

QList<RegValue> valuesInFile(const TempHive &hive, const QString &key)
{
    const std::optional<RegistryHive> parsed = RegistryHive::parse(hive.bytes(Machine), Machine);
    return parsed ? parsed->values(key) : QList<RegValue>();
}

QStringList names(const QList<RegValue> &values)
{
    QStringList names;
    for (const RegValue &v : values)
        names << v.name;
    return names;
}

// The other programs of the tests below.
int runJob(const QStringList &job)
{
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    try {
        if (job.value(0) == QLatin1String("writes")) {
            registry.OpenKey(Key, true);
            const int count = job.value(2).toInt();
            for (int i = 0; i < count; ++i)
                registry.WriteString(job[1] + QString::number(i), QStringLiteral("v%1").arg(i));
            return 0;
        }
        if (job.value(0) == QLatin1String("crash")) {
            const auto step = HiveWriteStep(job.value(1).toInt());
            setHiveFaultHook([step](HiveWriteStep at) {
                if (at == step)
                    exitChild(3);
                return 0;
            });
            registry.OpenKey(Key, false);
            registry.WriteString(QStringLiteral("Port"), QStringLiteral("COM7"));
            return 0;
        }
        if (job.value(0) == QLatin1String("try-write")) {
            std::printf("opened=%d\n", int(registry.OpenKey(Key, true)));
            registry.WriteString(QStringLiteral("Port"), QStringLiteral("COM7"));
            std::printf("written\n");
            return 0;
        }
    } catch (const ERegistryException &e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    return 2;
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

public:
    TestRegistry()
    {
        if (const QStringList job = childJob(); !job.isEmpty())
            exitChild(runJob(job));
    }

private slots:
    void cleanup() { setHiveFaultHook({}); }

    void textsRoundTrip_data();
    void textsRoundTrip();
    void integersRoundTrip_data();
    void integersRoundTrip();
    void newHiveFile();
    void namesIgnoreCase();
    void valuesKeepTheirFirstPlace();
    void otherContentKept_data();
    void otherContentKept();
    void readsByType_data();
    void readsByType();
    void openingKeys();
    void defaultFolder();
    void damagedHiveUntouched_data();
    void damagedHiveUntouched();
    void interruptedWrite_data();
    void interruptedWrite();
    void twoProgramsWritingAtOnce();
    void withoutWritePermission_data();
    void withoutWritePermission();
    void symbolicLinkKept_data();
    void symbolicLinkKept();
    void onlyOwnTemporaryFilesSwept();
    void lazyWrite();
};

void TestRegistry::textsRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QString highBytes;
    for (int b = 0x80; b <= 0xFF; ++b)
        highBytes += ansiToString(QByteArray(1, char(b)));

    QTest::newRow("plain") << "Port"
                           << "COM2";
    QTest::newRow("empty") << "Empty"
                           << "";
    QTest::newRow("quotes") << "Say \"what\""
                            << "he said \"hi\"";
    QTest::newRow("backslashes") << "C:\\"
                                 << "C:\\dir\\";
    QTest::newRow("lone backslash") << "\\"
                                    << "\\";
    QTest::newRow("equals and brackets") << "a=b"
                                         << "[x]=\"y\";z=";
    QTest::newRow("code page 1250") << "Jméno"
                                    << "Žluťoučký kůň úpěl ďábelské ódy";
    QTest::newRow("bytes 0x80-0xFF") << "High" << highBytes;
    QTest::newRow("line breaks") << "Lines"
                                 << "one\r\ntwo\nthree\r";
    QTest::newRow("spaces") << " padded "
                            << "  lead and trail  ";
    QTest::newRow("default value") << ""
                                   << "default";
    QTest::newRow("at sign") << "@"
                             << "not the default";
    QTest::newRow("comment-like") << ";x"
                                  << "; not a comment";
}

void TestRegistry::textsRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    TempHive hive;
    QVERIFY(hive.isValid());

    TRegistry writer;
    writer.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(writer.OpenKey(Key, true));
    writer.WriteString(name, text);
    writer.WriteString(QStringLiteral("After"), QStringLiteral("x"));
    QCOMPARE(writer.ReadString(name), text);

    TRegistry reader;
    reader.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(reader.OpenKey(Key, false));
    QVERIFY(reader.ValueExists(name));
    QCOMPARE(reader.ReadString(name), text);
    QCOMPARE(reader.ReadString(QStringLiteral("After")), QStringLiteral("x"));
}

void TestRegistry::integersRoundTrip_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("9600") << 9600 << QByteArray("\"N\"=dword:00002580");
    QTest::newRow("zero") << 0 << QByteArray("\"N\"=dword:00000000");
    QTest::newRow("-1") << -1 << QByteArray("\"N\"=dword:ffffffff");
    QTest::newRow("smallest") << INT_MIN << QByteArray("\"N\"=dword:80000000");
    QTest::newRow("largest") << INT_MAX << QByteArray("\"N\"=dword:7fffffff");
}

void TestRegistry::integersRoundTrip()
{
    QFETCH(int, value);
    QFETCH(QByteArray, line);
    TempHive hive;
    QVERIFY(hive.isValid());

    TRegistry writer;
    writer.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(writer.OpenKey(Key, true));
    writer.WriteInteger(QStringLiteral("N"), value);
    QVERIFY2(hive.bytes(Machine).contains("\r\n" + line + "\r\n"), hive.bytes(Machine));

    TRegistry reader;
    reader.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(reader.OpenKey(Key, false));
    QCOMPARE(reader.ReadInteger(QStringLiteral("N")), value);
}

void TestRegistry::newHiveFile()
{
    TempHive hive;
    QVERIFY(hive.isValid());
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(registry.OpenKey(Key, true));
    registry.WriteString(QStringLiteral("Port"), QStringLiteral("COM2"));
    registry.WriteString(QStringLiteral("Say"), QStringLiteral("a\"b\\c"));
    registry.WriteString(QStringLiteral("Jméno"), QStringLiteral("ž"));
    registry.WriteInteger(QStringLiteral("CustomBaudRate"), 9600);

    QCOMPARE(hive.bytes(Machine),
             QByteArray("REGEDIT4\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software]\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Brannoc]\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]\r\n"
                        "\"Port\"=\"COM2\"\r\n"
                        "\"Say\"=\"a\\\"b\\\\c\"\r\n"
                        "\"Jm\xe9no\"=\"\x9e\"\r\n"
                        "\"CustomBaudRate\"=dword:00002580\r\n\r\n"));
    QCOMPARE(hive.entries(), QStringList{QStringLiteral("HKEY_LOCAL_MACHINE.reg")});
}

void TestRegistry::namesIgnoreCase()
{
    TempHive hive;
    QVERIFY(hive.isValid());
    TRegistry writer;
    writer.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(writer.OpenKey(Key, true));
    writer.WriteString(QStringLiteral("Port"), QStringLiteral("COM2"));

    TRegistry other;
    other.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(other.OpenKey(QStringLiteral("SOFTWARE\\brannoc\\COMPORT"), false));
    QVERIFY(other.ValueExists(QStringLiteral("pOrT")));
    QCOMPARE(other.ReadString(QStringLiteral("PORT")), QStringLiteral("COM2"));
    other.WriteString(QStringLiteral("PORT"), QStringLiteral("COM3"));

    QByteArray expected = storedHive();
    expected.replace("COM1", "COM3"); // same key lines, the name as first written
    QCOMPARE(hive.bytes(Machine), expected);
}

void TestRegistry::valuesKeepTheirFirstPlace()
{
    TempHive hive;
    QVERIFY(hive.isValid());
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(registry.OpenKey(Key, true));
    for (const char *name : {"A", "B", "C", "b", "D", "a"})
        registry.WriteString(QLatin1String(name), QLatin1String(name));

    const QList<RegValue> values = valuesInFile(hive, Key);
    QCOMPARE(names(values), (QStringList{"A", "B", "C", "D"}));
    QCOMPARE(values[0].data, QByteArray("a", 2)); // the text and its terminating zero
    QCOMPARE(values[1].data, QByteArray("b", 2));
}

void TestRegistry::otherContentKept_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    const QByteArray others = "REGEDIT4\r\n"
                              "\r\n"
                              "; kept as written\r\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
                              "\"Mixed\" = \"spaced\"  \r\n"
                              "\"Bin\"=hex:00,FF,\\\r\n"
                              "  10,20\r\n"
                              "\"Exp\"=hex(2):25,00\r\n"
                              "@=\"default\"\r\n"
                              "\r\n"
                              "[HKEY_CURRENT_USER\\Software\\Brannoc\\ComPort]\r\n"
                              "\"Port\"=\"foreign root\"\r\n"
                              "\r\n";
    QTest::newRow("own key among others") << others
            + "[hkey_local_machine\\software\\BRANNOC\\comport]\r\n"
              "\"PORT\"=\"COM1\"\r\n"
              "\"Odd\"=DWORD:1\r\n"
              "; closing comment\r\n"
              "\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Zeta]\r\n"
              "\"Last\"=\"v\""
                                          << others
            + "[hkey_local_machine\\software\\BRANNOC\\comport]\r\n"
              "\"PORT\"=\"COM5\"\r\n"
              "\"Odd\"=DWORD:1\r\n"
              "; closing comment\r\n"
              "\"New\"=\"x\"\r\n"
              "\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Zeta]\r\n"
              "\"Last\"=\"v\"";
    QTest::newRow("line feeds, no final line break")
        << QByteArray("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]\n"
                      "\"Port\"=\"COM1\"")
        << QByteArray("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]\n"
                      "\"Port\"=\"COM5\"\n\"New\"=\"x\"\n");
    QTest::newRow("bare carriage return at the end")
        << QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]\r\n"
                      "\"Port\"=\"COM1\"\r")
        << QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]\r\n"
                      "\"Port\"=\"COM5\"\r\n\"New\"=\"x\"\r\n");
    QTest::newRow("key line ends in a bare carriage return")
        << QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r")
        << QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Brannoc]\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]\r\n"
                      "\"Port\"=\"COM5\"\r\n\"New\"=\"x\"\r\n\r\n");
    QTest::newRow("key added after the others")
        << QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\"A\"=\"1\"\r\n")
        << QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\"A\"=\"1\"\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Brannoc]\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]\r\n"
                      "\"Port\"=\"COM5\"\r\n\"New\"=\"x\"\r\n\r\n");
}

void TestRegistry::otherContentKept()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    TempHive hive;
    QVERIFY(hive.isValid());
    QVERIFY(hive.setBytes(Machine, before));

    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(registry.OpenKey(Key, true));
    registry.WriteString(QStringLiteral("Port"), QStringLiteral("COM5"));
    registry.WriteString(QStringLiteral("New"), QStringLiteral("x"));
    QCOMPARE(hive.bytes(Machine), after);
}

void TestRegistry::readsByType_data()
{
    // An invalid QVariant: the read throws.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QVariant>("text");
    QTest::addColumn<QVariant>("number");

    QTest::newRow("text") << QByteArray("\"V\"=\"9600\"") << QVariant("9600") << QVariant();
    QTest::newRow("empty text") << QByteArray("\"V\"=\"\"") << QVariant("") << QVariant();
    QTest::newRow("dword") << QByteArray("\"V\"=dword:00002580") << QVariant() << QVariant(9600);
    QTest::newRow("short dword") << QByteArray("\"V\"=dword:ff") << QVariant() << QVariant(255);
    QTest::newRow("dword as hex") << QByteArray("\"V\"=hex(4):80,25,00,00") << QVariant()
                                  << QVariant(9600);
    QTest::newRow("text as hex") << QByteArray("\"V\"=hex(1):41,42,00,43,00") << QVariant("AB")
                                 << QVariant();
    QTest::newRow("expandable text")
        << QByteArray("\"V\"=hex(2):25,50,25,00") << QVariant("%P%") << QVariant();
    QTest::newRow("text of size zero") << QByteArray("\"V\"=hex(1):") << QVariant("") << QVariant();
    QTest::newRow("binary") << QByteArray("\"V\"=hex:01,02") << QVariant() << QVariant();
    QTest::newRow("binary of size zero") << QByteArray("\"V\"=hex:") << QVariant("") << QVariant();
    QTest::newRow("multiple texts")
        << QByteArray("\"V\"=hex(7):41,00,00") << QVariant() << QVariant();
    QTest::newRow("missing") << QByteArray("\"Other\"=\"x\"") << QVariant("") << QVariant();
}

void TestRegistry::readsByType()
{
    QFETCH(QByteArray, line);
    QFETCH(QVariant, text);
    QFETCH(QVariant, number);
    TempHive hive;
    QVERIFY(hive.isValid());
    QVERIFY(hive.setBytes(Machine,
                          "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + Key.toLatin1() + "]\r\n" + line
                              + "\r\n\r\n"));

    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(registry.OpenKey(Key, false));
    const QString name = QStringLiteral("V");
    if (text.isValid())
        QCOMPARE(registry.ReadString(name), text.toString());
    else
        QVERIFY(throws([&] { registry.ReadString(name); }));
    if (number.isValid())
        QCOMPARE(registry.ReadInteger(name), number.toInt());
    else
        QVERIFY(throws([&] { registry.ReadInteger(name); }));
}

void TestRegistry::openingKeys()
{
    TempHive hive;
    QVERIFY(hive.isValid());
    TRegistry registry;
    QCOMPARE(registry.RootKey(), HKEY_CURRENT_USER);

    // Looking for a key makes no file; making one makes every level.
    QVERIFY(!registry.OpenKey(QStringLiteral("Software\\Brannoc"), false));
    QCOMPARE(hive.entries(true), QStringList());
    QVERIFY(registry.OpenKey(QStringLiteral("Software\\Brannoc\\"), true));
    QCOMPARE(registry.CurrentPath(), QStringLiteral("Software\\Brannoc"));
    QCOMPARE(hive.bytes(QStringLiteral("HKEY_CURRENT_USER")),
             QByteArray("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\r\n"
                        "[HKEY_CURRENT_USER\\Software\\Brannoc]\r\n\r\n"));

    // Relative to the open key, or from the root with a leading backslash.
    QVERIFY(registry.OpenKey(QStringLiteral("ComPort"), true));
    QCOMPARE(registry.CurrentPath(), Key);
    QVERIFY(registry.OpenKey(QStringLiteral("\\Software"), false));
    QCOMPARE(registry.CurrentPath(), QStringLiteral("Software"));
    QVERIFY(!registry.OpenKey(QStringLiteral("\\Software\\\\Twice"), true));

    // A key that only the keys below it name exists; opening it writes nothing.
    const QByteArray deep = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A\\B\\C]\r\n\"V\"=\"1\"\r\n";
    QVERIFY(hive.setBytes(Machine, deep));
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(registry.OpenKey(QStringLiteral("a\\b"), true));
    QCOMPARE(hive.bytes(Machine), deep);

    // Without an open key nothing is found and nothing can be written.
    registry.CloseKey();
    QVERIFY(!registry.ValueExists(QStringLiteral("V")));
    QCOMPARE(registry.ReadString(QStringLiteral("V")), QString());
    QVERIFY(throws([&] { registry.ReadInteger(QStringLiteral("V")); }));
    QVERIFY(throws([&] { registry.WriteString(QStringLiteral("V"), QStringLiteral("2")); }));
    QCOMPARE(hive.bytes(Machine), deep);
}

void TestRegistry::defaultFolder()
{
    // QUELMARO_REGISTRY_DIR unset, a configuration folder of this function's own.
    const IsolatedEnvironment environment;
    QVERIFY2(environment.isValid(), qPrintable(environment.errorString()));

    TRegistry registry;
    QVERIFY(registry.OpenKey(Key, true));
    registry.WriteString(QStringLiteral("Port"), QStringLiteral("COM2"));
    const QString expected
        = environment.folder() + QStringLiteral("/quelmaro/registry/HKEY_CURRENT_USER.reg");
    QCOMPARE(registry.hivePath(), expected);
    QVERIFY(QFile::exists(expected));
}

void TestRegistry::damagedHiveUntouched_data()
{
    QTest::addColumn<QByteArray>("damaged");

    const QByteArray head = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]\r\n";
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("no header") << QByteArray("[HKEY_LOCAL_MACHINE\\Software]\r\n");
    QTest::newRow("other format") << QByteArray("Windows Registry Editor Version 5.00\r\n");
    QTest::newRow("stray line") << head + "Port=COM2\r\n";
    QTest::newRow("value outside a key") << QByteArray("REGEDIT4\r\n\"Port\"=\"COM2\"\r\n");
    QTest::newRow("unterminated text") << head + "\"Port\"=\"COM2\r\n";
    QTest::newRow("unknown escape") << head + "\"Path\"=\"C:\\temp\"\r\n";
    QTest::newRow("nine dword digits") << head + "\"N\"=dword:000025800\r\n";
    QTest::newRow("hex continued past the end") << head + "\"B\"=hex:00,\\\r\n";
    QTest::newRow("value twice") << head + "\"Port\"=\"a\"\r\n\"PORT\"=\"b\"\r\n";
    QTest::newRow("key twice") << head + head.mid(12);
    QTest::newRow("key deletion") << QByteArray("REGEDIT4\r\n[-HKEY_LOCAL_MACHINE\\Software]\r\n");
    QTest::newRow("binary junk") << QByteArray("\x00\xff\xfeREGEDIT4\r\n", 13);
    QTest::newRow("a folder, not a file") << QByteArray("folder");
}

void TestRegistry::damagedHiveUntouched()
{
    QFETCH(QByteArray, damaged);
    TempHive hive;
    QVERIFY(hive.isValid());
    QVERIFY(hive.setBytes(Machine, storedHive()));
    TRegistry opened;
    opened.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(opened.OpenKey(Key, false));

    const bool asFolder = damaged == "folder";
    if (asFolder) {
        QVERIFY(QFile::remove(hive.filePath(Machine)));
        QVERIFY(QDir().mkdir(hive.filePath(Machine)));
    } else {
        QVERIFY(hive.setBytes(Machine, damaged));
    }
    auto unchanged = [&] {
        return asFolder ? QFileInfo(hive.filePath(Machine)).isDir()
                        : hive.bytes(Machine) == damaged;
    };

    QVERIFY(throws([&] { opened.WriteString(QStringLiteral("Port"), QStringLiteral("COM3")); }));
    QVERIFY(unchanged());
    TRegistry fresh;
    fresh.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(throws([&] { fresh.OpenKey(Key, false); }));
    QVERIFY(throws([&] { fresh.OpenKey(QStringLiteral("Software\\New"), true); }));
    QVERIFY(unchanged());
    QCOMPARE(hive.entries(), QStringList{QStringLiteral("HKEY_LOCAL_MACHINE.reg")});
}

void TestRegistry::interruptedWrite_data()
{
    QTest::addColumn<HiveWriteStep>("step");
    QTest::addColumn<bool>("crash"); // the program dies there instead of seeing an error
    QTest::addColumn<bool>("newFile");

    const struct
    {
        const char *name;
        HiveWriteStep step;
        bool newFile;
    } steps[] = {
        {"open temporary", HiveWriteStep::OpenTemp, false},
        {"write", HiveWriteStep::Write, false},
        {"fsync", HiveWriteStep::Sync, false},
        {"close", HiveWriteStep::Close, false},
        {"rename", HiveWriteStep::Rename, false},
        {"fsync folder", HiveWriteStep::SyncFolder, true},
    };
    for (const auto &s : steps) {
        QTest::addRow("fails at %s", s.name) << s.step << false << s.newFile;
        QTest::addRow("dies at %s", s.name) << s.step << true << s.newFile;
    }
}

void TestRegistry::interruptedWrite()
{
    QFETCH(HiveWriteStep, step);
    QFETCH(bool, crash);
    QFETCH(bool, newFile);
    TempHive hive;
    QVERIFY(hive.isValid());
    const QByteArray oldBytes = storedHive();
    QByteArray newBytes = oldBytes;
    newBytes.replace("COM1", "COM7");
    QVERIFY(hive.setBytes(Machine, oldBytes));

    if (crash) {
        const ChildResult child = runChild({QStringLiteral("crash"), QString::number(int(step))});
        QVERIFY2(child.finished, child.errors);
        QCOMPARE(child.exitCode, 3);
    } else {
        TRegistry registry;
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        QVERIFY(registry.OpenKey(Key, false));
        setHiveFaultHook([step](HiveWriteStep at) { return at == step ? EIO : 0; });
        QVERIFY(
            throws([&] { registry.WriteString(QStringLiteral("Port"), QStringLiteral("COM7")); }));
        setHiveFaultHook({});
        QCOMPARE(hive.entries(), QStringList{QStringLiteral("HKEY_LOCAL_MACHINE.reg")});
    }
    QCOMPARE(hive.bytes(Machine), newFile ? newBytes : oldBytes);

    // The next write goes through and sweeps up what a dead writer left.
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(registry.OpenKey(Key, false));
    registry.WriteString(QStringLiteral("Port"), QStringLiteral("COM7"));
    QCOMPARE(hive.bytes(Machine), newBytes);
    QCOMPARE(hive.entries(), QStringList{QStringLiteral("HKEY_LOCAL_MACHINE.reg")});
}

void TestRegistry::twoProgramsWritingAtOnce()
{
    TempHive hive;
    QVERIFY(hive.isValid());
    constexpr int Count = 60;
    const QString count = QString::number(Count);
    const auto first = startChild({QStringLiteral("writes"), QStringLiteral("A"), count});
    const auto second = startChild({QStringLiteral("writes"), QStringLiteral("B"), count});
    for (QProcess *child : {first.get(), second.get()}) {
        const ChildResult result = finishChild(*child);
        QVERIFY2(result.finished, result.errors);
        QVERIFY2(result.exitCode == 0, result.output + result.errors);
    }

    const QList<RegValue> values = valuesInFile(hive, Key);
    QCOMPARE(values.size(), 2 * Count);
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(registry.OpenKey(Key, false));
    for (const char *prefix : {"A", "B"}) {
        for (int i = 0; i < Count; ++i)
            QCOMPARE(registry.ReadString(QLatin1String(prefix) + QString::number(i)),
                     QStringLiteral("v%1").arg(i));
    }
}

void TestRegistry::withoutWritePermission_data()
{
    QTest::addColumn<QByteArray>("before"); // empty: no hive file
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("locked"); // an earlier writer left its lock file

    QByteArray same = storedHive();
    same.replace("COM1", "COM7"); // what the write writes
    QTest::newRow("read-only folder, no hive") << QByteArray() << false << false << false;
    QTest::newRow("read-only folder, key there") << storedHive() << false << true << false;
    QTest::newRow("read-only hive in a writable folder") << storedHive() << true << true << false;
    QTest::newRow("read-only folder, lock there") << storedHive() << false << true << true;
    QTest::newRow("read-only, same value") << same << false << true << true;
    QTest::newRow("read-only hive, same value") << same << true << true << true;
}

void TestRegistry::withoutWritePermission()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, folderWritable);
    QFETCH(bool, opens);
    QFETCH(bool, locked);
    TempHive hive;
    QVERIFY(hive.isValid());
    const QString file = hive.filePath(Machine);
    if (locked) {
        QFile lock(file + QStringLiteral(".lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
    }
    if (!before.isEmpty()) {
        QVERIFY(hive.setBytes(Machine, before));
        QVERIFY(QFile::setPermissions(
            file, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    const auto folderMode = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    const auto writable
        = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    QVERIFY(
        QFile::setPermissions(hive.folder(), folderWritable ? folderMode | writable : folderMode));
    const auto restore = qScopeGuard(
        [&] { QFile::setPermissions(hive.folder(), folderMode | QFileDevice::WriteOwner); });
    const QStringList entries = hive.entries();

    const ChildResult child = runChild({QStringLiteral("try-write")}, true);
    QVERIFY2(child.finished, child.errors);
    QVERIFY2(child.exitCode == 1, child.output + child.errors);
    QVERIFY2(child.output.startsWith(opens ? "opened=1\nfailed: " : "opened=0\nfailed: "),
             child.output);
    QCOMPARE(hive.entries(), entries);
    QCOMPARE(hive.bytes(Machine), before);
}

void TestRegistry::symbolicLinkKept_data()
{
    QTest::addColumn<bool>("dangling"); // the link's target does not exist yet
    QTest::addColumn<bool>("relative");

    QTest::newRow("absolute link") << false << false;
    QTest::newRow("relative link") << false << true;
    QTest::newRow("dangling link") << true << true;
}

void TestRegistry::symbolicLinkKept()
{
    QFETCH(bool, dangling);
    QFETCH(bool, relative);
    TempHive hive;
    QVERIFY(hive.isValid());
    QVERIFY(QDir(hive.folder()).mkdir(QStringLiteral("elsewhere")));
    const QString target = hive.folder() + QStringLiteral("/elsewhere/machine.reg");
    const QString link = hive.filePath(Machine);
    QVERIFY(QFile::link(relative ? QStringLiteral("elsewhere/machine.reg") : target, link));
    const QString linkTarget = QFileInfo(link).symLinkTarget();
    // Root storing into a user's file leaves it the user's, with its mode.
    const uint owner = ::geteuid() == 0 ? 65534 : ::geteuid();
    const uint group = ::geteuid() == 0 ? 65534 : ::getegid();
    if (!dangling) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(storedHive()), storedHive().size());
        file.close();
        QVERIFY(QFile::setPermissions(
            target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        QCOMPARE(::chown(QFile::encodeName(target).constData(), owner, group), 0);
    }

    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(registry.OpenKey(Key, true));
    registry.WriteString(QStringLiteral("Port"), QStringLiteral("COM7"));

    QByteArray expected = storedHive();
    expected.replace("COM1", "COM7");
    const QFileInfo linkInfo(link);
    QVERIFY(linkInfo.isSymLink());
    QCOMPARE(linkInfo.symLinkTarget(), linkTarget);
    QCOMPARE(hive.bytes(Machine), expected);
    QCOMPARE(QDir(hive.folder() + QStringLiteral("/elsewhere"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("machine.reg")});
    QCOMPARE(hive.entries(),
             (QStringList{QStringLiteral("HKEY_LOCAL_MACHINE.reg"), QStringLiteral("elsewhere")}));
    if (!dangling) {
        const QFileInfo info(target);
        QCOMPARE(info.ownerId(), owner);
        QCOMPARE(info.groupId(), group);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
    }
}

void TestRegistry::onlyOwnTemporaryFilesSwept()
{
    TempHive hive;
    QVERIFY(hive.isValid());
    QVERIFY(hive.setBytes(Machine, storedHive()));
    const QStringList others{
        QStringLiteral("HKEY_LOCAL_MACHINE.reg.mine.tmp"),
        QStringLiteral("HKEY_LOCAL_MACHINE.reg.1.tmp"),
        QStringLiteral(".HKEY_LOCAL_MACHINE.reg.quelmaro-abc.tmp"),
        QStringLiteral(".HKEY_LOCAL_MACHINE.reg.quelmaro-ab-cde.tmp"),
        QStringLiteral(".HKEY_LOCAL_MACHINE.reg.quelmaro-abcdef.tmp.old"),
        QStringLiteral(".HKEY_CURRENT_USER.reg.quelmaro-abcdef.tmp.x"),
        QStringLiteral("x.HKEY_LOCAL_MACHINE.reg.quelmaro-abcdef.tmp"),
    };
    const QString stale = QStringLiteral(".HKEY_LOCAL_MACHINE.reg.quelmaro-Ab3dE9.tmp");
    for (const QString &name : others + QStringList{stale}) {
        QFile file(hive.folder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(registry.OpenKey(Key, false));
    registry.WriteString(QStringLiteral("Port"), QStringLiteral("COM7"));
    QStringList expected = others;
    expected << QStringLiteral("HKEY_LOCAL_MACHINE.reg");
    expected.sort();
    QCOMPARE(hive.entries(), expected);
}

void TestRegistry::lazyWrite()
{
    TempHive hive;
    QVERIFY(hive.isValid());
    QVERIFY(hive.setBytes(Machine, storedHive()));
    int replacements = 0;
    setHiveFaultHook([&](HiveWriteStep step) {
        replacements += step == HiveWriteStep::Rename;
        return 0;
    });

    // A new key and its values, in one replacement at CloseKey; reads see them before.
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    registry.SetLazyWrite(true);
    QVERIFY(registry.OpenKey(QStringLiteral("Software\\New"), true));
    registry.WriteString(QStringLiteral("A"), QStringLiteral("1"));
    registry.WriteInteger(QStringLiteral("B"), 2);
    registry.WriteString(QStringLiteral("a"), QStringLiteral("3"));
    QCOMPARE(registry.ReadString(QStringLiteral("A")), QStringLiteral("3"));
    QCOMPARE(hive.bytes(Machine), storedHive());
    QCOMPARE(hive.entries(true), QStringList{QStringLiteral("HKEY_LOCAL_MACHINE.reg")});
    registry.CloseKey();
    QCOMPARE(replacements, 1);
    const QByteArray written = storedHive()
        + "[HKEY_LOCAL_MACHINE\\Software\\New]\r\n\"A\"=\"3\"\r\n\"B\"=dword:00000002\r\n\r\n";
    QCOMPARE(hive.bytes(Machine), written);

    // Opening another key writes what the first one holds.
    QVERIFY(registry.OpenKey(Key, false));
    registry.WriteString(QStringLiteral("Port"), QStringLiteral("COM7"));
    QVERIFY(registry.OpenKey(QStringLiteral("\\Software\\New"), false));
    QCOMPARE(replacements, 2);
    QByteArray expected = written;
    expected.replace("COM1", "COM7");
    QCOMPARE(hive.bytes(Machine), expected);

    // An access that ends without closing the key writes nothing, not even the key.
    {
        TRegistry dropped;
        dropped.SetRootKey(HKEY_LOCAL_MACHINE);
        dropped.SetLazyWrite(true);
        QVERIFY(dropped.OpenKey(QStringLiteral("Software\\Other"), true));
        dropped.WriteString(QStringLiteral("Port"), QStringLiteral("COM9"));
    }
    QCOMPARE(replacements, 2);
    QCOMPARE(hive.bytes(Machine), expected);

    // A replacement that fails shows at CloseKey, which closes the key all the same.
    registry.WriteString(QStringLiteral("A"), QStringLiteral("4"));
    setHiveFaultHook([](HiveWriteStep step) { return step == HiveWriteStep::Rename ? EIO : 0; });
    QVERIFY(throws([&] { registry.CloseKey(); }));
    QCOMPARE(registry.CurrentPath(), QString());
    QCOMPARE(hive.bytes(Machine), expected);
    QCOMPARE(hive.entries(), QStringList{QStringLiteral("HKEY_LOCAL_MACHINE.reg")});
}

QUELMARO_CORE_TEST_MAIN(TestRegistry)
#include "test_registry.moc"
