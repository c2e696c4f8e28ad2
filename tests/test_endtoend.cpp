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
    void setReadout(const QString &caption) override
    {
        TForm1::setReadout(caption);
        lines << caption;
    }
    bool saw(const QString &line) const { return lines.contains(line); }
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

    QString linkPath() const { return m_dir.filePath(QStringLiteral("counter")); }

    bool startSimulator()
    {
        // Should this test die, the simulator must not hold CTest's pipe open.
        m_sim.setDeathSignal(SIGKILL);
        if (!m_sim.start(QStringLiteral(QUELMARO_SIM_PATH),
                         {"--link", linkPath(), "--interval-ms", "100", "--seed", "7"})) {
            qWarning("%s", qPrintable(m_sim.errorString()));
            return false;
        }
        return QFileInfo::exists(linkPath());
    }

    void stopSimulator() { m_sim.stop(5000); }

    std::unique_ptr<RecordingForm> showForm()
    {
        auto form = std::make_unique<RecordingForm>();
        form->show();
        return form;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_hive.isValid());
        // For the whole run; the run's environment puts it back at the end.
        qputenv("QUELMARO_COM2", linkPath().toLocal8Bit());
    }

    void init()
    {
        QVERIFY(startSimulator());
        LineBuffer.clear();
        errors().clear();
    }

    void cleanup() { stopSimulator(); }

    void functionChoiceChangesTheReadings()
    {
        auto form = showForm();
        QVERIFY(form->ComPort->Connected());
        QTRY_VERIFY_WITH_TIMEOUT(form->Panel1->Caption().endsWith(QLatin1String(" MHz")), 3000);
        QTest::mouseClick(form->RadioGroup1->buttons()[12], Qt::LeftButton); // "Teplota"
        QTRY_VERIFY_WITH_TIMEOUT(form->Panel1->Caption().endsWith(QLatin1String(" C")), 3000);
        QVERIFY(errors().texts().isEmpty());
    }

    void dateAndTimeSetTheCountersClock()
    {
        auto form = showForm();
        form->setClock(fixedClock(QDate(2024, 12, 25), QTime(14, 5, 7), "25.12.2024", "14:05:07"));
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QTest::mouseClick(form->Button3, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form->saw(QStringLiteral("OK D 25.12.2024")), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(form->saw(QStringLiteral("OK T 14:05:07")), 3000);
        form->PageControl1->setCurrentWidget(form->TabSheet1);
        QTest::mouseClick(form->RadioGroup1->buttons()[18], Qt::LeftButton); // "Hodiny"
        QTRY_VERIFY_WITH_TIMEOUT(
            form->Panel1->Caption().startsWith(QLatin1String("14:0"))
                && form->Panel1->Caption().endsWith(QLatin1String("25.12.2024")),
            3000);
    }

    void presetIsStored()
    {
        auto form = showForm();
        QTest::mouseClick(form->RadioGroup2->buttons()[3], Qt::LeftButton);
        QCOMPARE(form->Edit1->text(), QStringLiteral("p18 200"));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form->saw(QStringLiteral("OK p18=200")), 3000);
    }

    void counterVanishesAndComesBack()
    {
        auto form = showForm();
        QTRY_VERIFY_WITH_TIMEOUT(!form->lines.isEmpty(), 3000);
        stopSimulator();
        QTRY_VERIFY_WITH_TIMEOUT(!form->ComPort->Connected(), 3000);
        QCOMPARE(errors().texts(),
                 QStringList("ClearCommError function failed (win error code: 5)"));
        QCOMPARE(form->Button_open->text(), QStringLiteral("Otevři"));
        QTest::qWait(200);
        QCOMPARE(errors().texts().size(), 1);

        QVERIFY(startSimulator());
        form->lines.clear();
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QTest::mouseClick(form->Button_open, Qt::LeftButton);
        QVERIFY(form->ComPort->Connected());
        QCOMPARE(form->Button_open->text(), QStringLiteral("Zavři"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->lines.isEmpty(), 3000);
        QCOMPARE(errors().texts().size(), 1);
    }

    void storeAndLoadRoundTrip()
    {
        auto form = showForm();
        TComPort &port = *form->ComPort;
        port.SetBaudRate(br19200);
        port.SetStopBits(sbTwoStopBits);
        port.SetParityBits(prOdd);
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QTest::mouseClick(form->Button_ST, Qt::LeftButton);
        QVERIFY(errors().texts().isEmpty());

        applyDesignSettings(port);
        QTest::mouseClick(form->Bt_load1, Qt::LeftButton);
        QVERIFY(errors().texts().isEmpty());
        QCOMPARE(port.Port(), QStringLiteral("COM2"));
        QCOMPARE(port.BaudRate(), br19200);
        QCOMPARE(port.StopBits(), sbTwoStopBits);
        QCOMPARE(port.Parity().Bits, prOdd);
        QVERIFY(port.Connected()); // reconfigured, not reopened

        const QByteArray text = m_hive.bytes(QStringLiteral("HKEY_LOCAL_MACHINE"));
        QVERIFY(text.contains("[HKEY_LOCAL_MACHINE\\Software\\Brannoc\\ComPort]"));
        QVERIFY(text.contains("\"BaudRate\"=\"19200\""));
    }
};

QUELMARO_TEST_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
