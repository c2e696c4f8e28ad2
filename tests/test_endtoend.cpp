// The whole program against the simulated counter: the real window (offscreen), the port
// component on the simulator's pseudo-terminal, the registry store in a temporary folder.

#include "ComMainForm.h"
#include "ComPort.h"
#include "Controls.h"
#include "PortConnection.h"
#include "ReadingDisplay.h"
#include "SimLauncher.h"
#include "TempHive.h"
#include "TestApplication.h"
#include "TestHelpers.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The window, with every completed line recorded on its way to the readout.
class RecordingForm : public TForm1
{
public:
    void SetReadout(const QString &caption) override
    {
        TForm1::SetReadout(caption);
        lines << caption;
    }
    bool Saw(const QString &line) const { return lines.contains(line); }
    QStringList lines;
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir; // the simulator's link
    TempHive m_hive;
    SimLauncher m_sim;

    QString LinkPath() const { return m_dir.filePath(QStringLiteral("counter")); }

    bool StartSimulator()
    {
        // Should this test die, the simulator must not hold CTest's pipe open.
        m_sim.setDeathSignal(SIGKILL);
        if (!m_sim.start(QStringLiteral(QUELMARO_SIM_PATH),
                         {"--link", LinkPath(), "--interval-ms", "100", "--seed", "7"})) {
            qWarning("%s", qPrintable(m_sim.errorString()));
            return false;
        }
        return QFileInfo::exists(LinkPath());
    }

    void StopSimulator() { m_sim.stop(5000); }

    std::unique_ptr<RecordingForm> ShowForm()
    {
        auto form = std::make_unique<RecordingForm>();
        form->show();
        return form;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_hive.IsValid());
        // For the whole run; the run's environment puts it back at the end.
        qputenv("QUELMARO_COM2", LinkPath().toLocal8Bit());
    }

    void init()
    {
        QVERIFY(StartSimulator());
        LineBuffer.Clear();
        Errors().Clear();
    }

    void cleanup() { StopSimulator(); }

    void functionChoiceChangesTheReadings()
    {
        auto form = ShowForm();
        QVERIFY(form->ComPort->Connected());
        QTRY_VERIFY_WITH_TIMEOUT(form->Panel1->Caption().endsWith(QLatin1String(" MHz")), 3000);
        QTest::mouseClick(form->RadioGroup1->Buttons()[12], Qt::LeftButton); // "Teplota"
        QTRY_VERIFY_WITH_TIMEOUT(form->Panel1->Caption().endsWith(QLatin1String(" C")), 3000);
        QVERIFY(Errors().Texts().isEmpty());
    }

    void dateAndTimeSetTheCountersClock()
    {
        auto form = ShowForm();
        form->SetClock(FixedClock(QDate(2024, 12, 25), QTime(14, 5, 7), "25.12.2024", "14:05:07"));
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QTest::mouseClick(form->Button3, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form->Saw(QStringLiteral("OK D 25.12.2024")), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(form->Saw(QStringLiteral("OK T 14:05:07")), 3000);
        form->PageControl1->setCurrentWidget(form->TabSheet1);
        QTest::mouseClick(form->RadioGroup1->Buttons()[18], Qt::LeftButton); // "Hodiny"
        QTRY_VERIFY_WITH_TIMEOUT(form->Panel1->Caption().startsWith(QLatin1String("14:0"))
                                     && form->Panel1->Caption().endsWith(QLatin1String("25.12.2024")),
                                 3000);
    }

    void presetIsStored()
    {
        auto form = ShowForm();
        QTest::mouseClick(form->RadioGroup2->Buttons()[3], Qt::LeftButton);
        QCOMPARE(form->Edit1->text(), QStringLiteral("p18 200"));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form->Saw(QStringLiteral("OK p18=200")), 3000);
    }

    void counterVanishesAndComesBack()
    {
        auto form = ShowForm();
        QTRY_VERIFY_WITH_TIMEOUT(!form->lines.isEmpty(), 3000);
        StopSimulator();
        QTRY_VERIFY_WITH_TIMEOUT(!form->ComPort->Connected(), 3000);
        QCOMPARE(Errors().Texts(),
                 QStringList("ClearCommError function failed (win error code: 5)"));
        QCOMPARE(form->Button_open->text(), QStringLiteral("Otevři"));
        QTest::qWait(200);
        QCOMPARE(Errors().Texts().size(), 1);

        QVERIFY(StartSimulator());
        form->lines.clear();
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QTest::mouseClick(form->Button_open, Qt::LeftButton);
        QVERIFY(form->ComPort->Connected());
        QCOMPARE(form->Button_open->text(), QStringLiteral("Zavři"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->lines.isEmpty(), 3000);
        QCOMPARE(Errors().Texts().size(), 1);
    }

    void storeAndLoadRoundTrip()
    {
        auto form = ShowForm();
        TComPort &port = *form->ComPort;
        port.SetBaudRate(br19200);
        port.SetStopBits(sbTwoStopBits);
        port.SetParityBits(prOdd);
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QTest::mouseClick(form->Button_ST, Qt::LeftButton);
        QVERIFY(Errors().Texts().isEmpty());

        ApplyDesignSettings(port);
        QTest::mouseClick(form->Bt_load1, Qt::LeftButton);
        QVERIFY(Errors().Texts().isEmpty());
        QCOMPARE(port.Port(), QStringLiteral("COM2"));
        QCOMPARE(port.BaudRate(), br19200);
        QCOMPARE(port.StopBits(), sbTwoStopBits);
        QCOMPARE(port.Parity().Bits, prOdd);
        QVERIFY(port.Connected()); // reconfigured, not reopened

        const QByteArray text = m_hive.Bytes(QStringLiteral("HKEY_LOCAL_MACHINE"));
        QVERIFY(text.contains("[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]"));
        QVERIFY(text.contains("\"BaudRate\"=\"19200\""));
    }
};

QUELMARO_TEST_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
