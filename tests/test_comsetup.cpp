// The settings dialog: preselection, remembered choices, OK in one settings batch, Cancel.

#include "ComPort.h"
#include "ComSetup.h"
#include "MappedPort.h"
#include "PortConnection.h"
#include "PtyPair.h"
#include "TestApplication.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <termios.h>

namespace {

void choose(TComComboBox *combo, const QString &text)
{
    const int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

QStringList selected(const TComSetupFrm &dialog)
{
    QStringList texts;
    for (TComComboBox *combo : dialog.combos())
        texts << combo->currentText();
    return texts;
}

} // namespace

class TestComSetup : public QObject
{
    Q_OBJECT

private:
    MappedPort m_com2;
    PtyPair *m_com12 = nullptr; // a port number of two digits
    QStringList m_events;

    void runDialog(std::function<int(TComSetupFrm &)> answer)
    {
        TComSetupFrm::modalRunner = std::move(answer);
        Application->dispatch([&] { showSetupDialog(m_com2.port()); });
    }

private slots:
    void init()
    {
        QVERIFY2(m_com2.start(MappedPort::DesignSettings, MappedPort::Closed),
                 qPrintable(m_com2.errorString()));
        m_com12 = &m_com2.mapAnother(12);
        QVERIFY2(m_com12->isOpen(), qPrintable(m_com12->error()));
        m_events.clear();
        m_com2.port().OnAfterOpen = [this](TComPort *p) {
            m_events << QStringLiteral("open %1 %2").arg(p->Port()).arg(p->BaudRate());
        };
        m_com2.port().OnAfterClose = [this](TComPort *p) {
            m_events << "close " + p->Port();
        };
    }

    void cleanup() { m_com2.stop(); }

    void layout()
    {
        TComSetupFrm dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Setup"));
        QCOMPARE(dialog.size(), QSize(231, 216));
        QCOMPARE(dialog.Combo1->geometry(), QRect(80, 16, 129, 21));
        QCOMPARE(dialog.Combo6->geometry(), QRect(80, 136, 129, 21));
        QVERIFY(dialog.okButton->isDefault());
        QCOMPARE(dialog.cancelButton->geometry(), QRect(150, 184, 75, 25));
        QCOMPARE(dialog.Combo2->count(), 16);
        QCOMPARE(dialog.Combo2->itemText(0), QStringLiteral("Custom"));
        QVERIFY(!dialog.Combo1->isEditable());
    }

    void preselectsTheDesignSettings()
    {
        runDialog([](TComSetupFrm &dialog) {
            // Ports numbered 10 and above keep their whole number.
            QStringList ports;
            for (int i = 0; i < dialog.Combo1->count(); ++i)
                ports << dialog.Combo1->itemText(i);
            [&] {
                QVERIFY(ports.contains("COM2") && ports.contains("COM12"));
            }();
            [&] {
                QCOMPARE(selected(dialog), QStringList({"COM2", "9600", "8", "1", "Even", "None"}));
            }();
            return int(QDialog::Rejected);
        });
        QVERIFY(errors().texts().isEmpty());
    }

    void portMissingFromTheList()
    {
        qputenv("QUELMARO_COM2", "/dev/quelmaro-no-such-device");
        m_com2.port().SetPort(QStringLiteral("COM2"));
        runDialog([](TComSetupFrm &dialog) {
            [&] {
                QCOMPARE(dialog.Combo1->currentIndex(), -1);
            }();
            return int(QDialog::Accepted);
        });
        // OK without a chosen port leaves the name alone.
        QCOMPARE(m_com2.port().Port(), QStringLiteral("COM2"));
    }

    void okWithoutChangesReconfiguresOnce()
    {
        m_com2.port().Open();
        m_events.clear();
        // Change the device behind the port's back; the end of the batch applies all again.
        termios t = m_com2.pty().slaveTermios();
        t.c_cflag |= CSTOPB;
        QVERIFY(m_com2.pty().setSlaveTermios(t));
        runDialog([](TComSetupFrm &) { return int(QDialog::Accepted); });
        QVERIFY(errors().texts().isEmpty());
        QVERIFY(m_events.isEmpty()); // not closed
        QVERIFY(m_com2.port().Connected());
        QCOMPARE(m_com2.pty().slaveTermios().c_cflag & CSTOPB, tcflag_t(0));
    }

    void okWithAnotherPortReopensBeforeTheRest()
    {
        m_com2.port().Open();
        m_events.clear();
        runDialog([](TComSetupFrm &dialog) {
            choose(dialog.Combo1, "COM12");
            choose(dialog.Combo2, "19200");
            choose(dialog.Combo4, "2");
            return int(QDialog::Accepted);
        });
        QVERIFY(errors().texts().isEmpty());
        // The port already carries its new name when it closes.
        QCOMPARE(m_events,
                 QStringList({"close COM12", QStringLiteral("open COM12 %1").arg(br9600)}));
        QCOMPARE(m_com2.port().BaudRate(), br19200);
        QCOMPARE(m_com2.port().StopBits(), sbTwoStopBits);
        QVERIFY(m_com12->slaveTermios().c_cflag & CSTOPB);
    }

    void flowControlChoices_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<TRTSFlowControl>("rts");
        QTest::addColumn<bool>("cts");
        QTest::addColumn<bool>("xon");
        QTest::newRow("Hardware") << "Hardware" << rtsHandshake << true << false;
        QTest::newRow("Software") << "Software" << rtsDisable << false << true;
        QTest::newRow("Custom leaves all") << "Custom" << rtsEnable << true << true;
    }

    void flowControlChoices()
    {
        QFETCH(QString, choice);
        QFETCH(TRTSFlowControl, rts);
        QFETCH(bool, cts);
        QFETCH(bool, xon);
        TComFlowControl odd = m_com2.port().FlowControl();
        odd.ControlRTS = rtsEnable;
        odd.OutCTSFlow = true;
        odd.XonXoffIn = odd.XonXoffOut = true;
        m_com2.port().SetFlowControl(odd);
        runDialog([&](TComSetupFrm &dialog) {
            [&] {
                QCOMPARE(dialog.Combo6->currentText(), QStringLiteral("Custom"));
            }();
            choose(dialog.Combo6, choice);
            return int(QDialog::Accepted);
        });
        QCOMPARE(m_com2.port().FlowControl().ControlRTS, rts);
        QCOMPARE(m_com2.port().FlowControl().OutCTSFlow, cts);
        QCOMPARE(m_com2.port().FlowControl().XonXoffIn, xon);
        QCOMPARE(m_com2.port().FlowControl().XonXoffOut, xon);
        QCOMPARE(m_com2.port().FlowControl().ControlDTR, dtrEnable);
    }

    void cancelCloseBoxAndEscapeGiveNothing()
    {
        m_com2.port().Open();
        m_events.clear();
        auto chooseThen = [](std::function<void(TComSetupFrm &)> leave) {
            return [leave](TComSetupFrm &dialog) {
                choose(dialog.Combo1, "COM12");
                choose(dialog.Combo2, "110");
                choose(dialog.Combo5, "Odd");
                leave(dialog);
                return dialog.result();
            };
        };
        runDialog(chooseThen([](TComSetupFrm &d) { d.cancelButton->click(); }));
        runDialog(chooseThen([](TComSetupFrm &d) {
            d.show();
            d.close();
        }));
        runDialog(chooseThen([](TComSetupFrm &d) {
            QSignalSpy finished(&d, &QDialog::finished);
            d.show();
            QTest::keyClick(&d, Qt::Key_Escape);
            [&] {
                QCOMPARE(finished.count(), 0);
            }();
            d.reject();
        }));
        QVERIFY(m_events.isEmpty());
        QCOMPARE(m_com2.port().Port(), QStringLiteral("COM2"));
        QCOMPARE(m_com2.port().BaudRate(), br9600);
        QCOMPARE(m_com2.port().Parity().Bits, prEven);
    }

    // The end of the batch fails: all six settings are in the port, the line stays raw.
    void failingReconfigurationIsReported()
    {
        m_com2.port().Open();
        m_events.clear();
        runDialog([](TComSetupFrm &dialog) {
            choose(dialog.Combo2, "19200");
            choose(dialog.Combo4, "1.5"); // only with five data bits
            choose(dialog.Combo5, "Odd");
            choose(dialog.Combo6, "Hardware");
            return int(QDialog::Accepted);
        });
        QCOMPARE(errors().texts(),
                 QStringList("SetCommState function failed (win error code: 22)"));
        QVERIFY(m_com2.port().Connected());
        QVERIFY(m_events.isEmpty());
        QCOMPARE(m_com2.port().BaudRate(), br19200);
        QCOMPARE(m_com2.port().StopBits(), sbOne5StopBits);
        QCOMPARE(m_com2.port().Parity().Bits, prOdd);
        QCOMPARE(m_com2.port().FlowControl().FlowControl(), fcHardware);
        QCOMPARE(m_com2.pty().slaveTermios().c_lflag & (ICANON | ECHO), tcflag_t(0));
    }

    void failingPortListShowsNoDialog()
    {
        m_com2.port().Open();
        m_events.clear();
        TComComboBox::portListDevices.folder = m_com2.environment().filePath("no-such-folder");
        bool shown = false;
        runDialog([&](TComSetupFrm &) {
            shown = true;
            return int(QDialog::Accepted);
        });
        TComComboBox::portListDevices = {};
        QVERIFY(!shown);
        QCOMPARE(errors().texts(), QStringList("EnumPorts function failed (win error code: 2)"));
        QVERIFY(m_com2.port().Connected());
        QVERIFY(m_events.isEmpty());
    }

    void failingReopenIsReported()
    {
        m_com2.port().Open();
        qputenv("QUELMARO_COM12", "/dev/quelmaro-no-such-device");
        runDialog([](TComSetupFrm &dialog) {
            dialog.Combo1->addItem("COM12"); // listed a moment ago, gone now
            choose(dialog.Combo1, "COM12");
            choose(dialog.Combo2, "110");
            return int(QDialog::Accepted);
        });
        QCOMPARE(errors().texts(), QStringList("Unable to open com port (win error code: 2)"));
        QCOMPARE(m_com2.port().Port(), QStringLiteral("COM12"));
        QVERIFY(!m_com2.port().Connected());
        QCOMPARE(m_com2.port().BaudRate(), br9600); // the settings after the port were not given
    }
};

QUELMARO_TEST_MAIN(TestComSetup)
#include "test_comsetup.moc"
