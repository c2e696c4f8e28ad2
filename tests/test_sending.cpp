// The send flows and the port handlers against a stand-in window, over a pseudo-terminal.

#include "ComPort.h"
#include "CommandSending.h"
#include "MappedPort.h"
#include "PortConnection.h"
#include "TestHelpers.h"
#include "TestMain.h"

#include <QtTest>

namespace {

class FakeWindow : public SendWindow, public PortWindow
{
public:
    QString commandText() const override { return command; }
    void setCommandText(const QString &text) override { command = text; }
    QString presetEditText() const override { return edit; }
    void setPresetEditText(const QString &text) override { edit = text; }
    bool newLineTicked() const override { return newLine; }
    void setDateLabel(const QString &text) override { dateLabel = text; }
    void setTimeLabel(const QString &text) override { timeLabel = text; }
    void clearFunctionSelection() override { selectionCleared = true; }
    bool openButtonExists() const override { return buttonExists; }
    void setOpenButtonCaption(const QString &caption) override { openCaption = caption; }
    void setSendButtonVisible(bool visible) override { sendVisible = visible; }

    QString command, edit, dateLabel, timeLabel;
    bool newLine = true;
    bool selectionCleared = false;
    bool buttonExists = true;
    QString openCaption = QStringLiteral("Otevři");
    bool sendVisible = true;
};

enum Action { Send, Function, Preset, PresetSend, DateSend, TimeSend };

} // namespace

Q_DECLARE_METATYPE(Action)

class TestSending : public QObject
{
    Q_OBJECT

private:
    MappedPort m_com2;

private slots:
    void init()
    {
        QVERIFY2(m_com2.start(MappedPort::DesignSettings, MappedPort::Closed),
                 qPrintable(m_com2.errorString()));
    }

    void cleanup() { m_com2.stop(); }

    void flows_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("newLine");
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("boxBefore");
        QTest::addColumn<QString>("editBefore");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QString>("boxAfter");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("cleared");

        const QString none;
        const QString writeFailed = QStringLiteral("WriteFile function failed (win error code: 9)");
        QTest::newRow("Teplota") << true << true << Function << 12 << none << none
                                 << QByteArray("F12\r\n") << "F12" << none << true;
        QTest::newRow("Čas a datum without new line")
            << true << false << Function << 21 << none << none << QByteArray("C") << "C" << none
            << true;
        QTest::newRow("F16, not in the quick list")
            << true << true << Function << 16 << none << none << QByteArray("F16\r\n") << "F16"
            << none << true;
        QTest::newRow("preset choice writes nothing")
            << true << true << Preset << 3 << "A"
            << "x" << QByteArray() << "A" << none << false;
        QTest::newRow("preset send, empty edit") << true << true << PresetSend << 0 << "F3"
                                                 << "" << QByteArray() << "" << none << false;
        QTest::newRow("preset send")
            << true << true << PresetSend << 0 << ""
            << "p18 65436" << QByteArray("p18 65436\r\n") << "p18 65436" << none << false;
        QTest::newRow("send, empty box") << true << true << Send << 0 << ""
                                         << "" << QByteArray() << "" << none << false;
        QTest::newRow("send keeps blanks")
            << true << false << Send << 0 << " P19  20  "
            << "" << QByteArray(" P19  20  ") << " P19  20  " << none << false;
        QTest::newRow("date send")
            << true << true << DateSend << 0 << ""
            << "" << QByteArray("D 24 25 03 12\r\n") << "D 24 25 03 12" << none << false;
        QTest::newRow("time send")
            << true << true << TimeSend << 0 << ""
            << "" << QByteArray("T09 05 07\r\n") << "T09 05 07" << none << false;
        QTest::newRow("closed: function") << false << true << Function << 3 << none << none
                                          << QByteArray() << "F3" << writeFailed << true;
        QTest::newRow("closed: preset send")
            << false << true << PresetSend << 0 << ""
            << "p19 20" << QByteArray() << "p19 20" << writeFailed << false;
        QTest::newRow("closed: date send")
            << false << true << DateSend << 0 << ""
            << "" << QByteArray() << "D 24 25 03 12" << writeFailed << false;
        QTest::newRow("closed: time send")
            << false << true << TimeSend << 0 << ""
            << "" << QByteArray() << "T09 05 07" << writeFailed << false;
        QTest::newRow("closed: empty box reports nothing")
            << false << true << Send << 0 << ""
            << "" << QByteArray() << "" << none << false;
    }

    void flows()
    {
        QFETCH(bool, open);
        QFETCH(bool, newLine);
        QFETCH(Action, action);
        QFETCH(int, item);
        QFETCH(QString, boxBefore);
        QFETCH(QString, editBefore);
        QFETCH(QByteArray, wire);
        QFETCH(QString, boxAfter);
        QFETCH(QString, error);
        QFETCH(bool, cleared);

        if (open)
            m_com2.port().Open();
        FakeWindow window;
        window.newLine = newLine;
        window.command = boxBefore;
        window.edit = editBefore;
        // A Wednesday.
        CommandSender sender(
            window, m_com2.port(),
            fixedClock(QDate(2024, 12, 25), QTime(9, 5, 7), "25.12.2024", "9:05:07"));
        errors().dispatch([&] {
            switch (action) {
            case Send:
                sender.Button_SendClick();
                break;
            case Function:
                sender.RadioGroup1Click(item);
                break;
            case Preset:
                sender.RadioGroup2Click(item);
                break;
            case PresetSend:
                sender.Button1Click();
                break;
            case DateSend:
                sender.Button2Click();
                break;
            case TimeSend:
                sender.Button3Click();
                break;
            }
        });

        QCOMPARE(
            m_com2.pty().read(wire.isEmpty() ? 150 : 2000, wire.isEmpty() ? -1 : int(wire.size())),
            wire);
        QCOMPARE(window.command, boxAfter);
        QCOMPARE(errors().texts(), error.isEmpty() ? QStringList() : QStringList(error));
        QCOMPARE(window.selectionCleared, cleared);
        if (action == Preset)
            QCOMPARE(window.edit, QStringLiteral("p18 200"));
        if (action == DateSend)
            QCOMPARE(window.dateLabel, QStringLiteral("25.12.2024"));
        if (action == TimeSend)
            QCOMPARE(window.timeLabel, QStringLiteral("9:05:07"));
    }

    void sameFunctionTwiceWritesTwice()
    {
        m_com2.port().Open();
        FakeWindow window;
        CommandSender sender(window, m_com2.port());
        sender.RadioGroup1Click(0);
        sender.RadioGroup1Click(0);
        QCOMPARE(m_com2.pty().read(2000, 8), QByteArray("F0\r\nF0\r\n"));
    }

    void openCloseHandlers()
    {
        FakeWindow window;
        PortConnection connection(window, m_com2.port());
        QStringList seen;
        m_com2.port().OnAfterOpen = [&](TComPort *) {
            connection.ComPortOpen();
            seen << window.openCaption;
        };
        m_com2.port().OnAfterClose = [&](TComPort *) {
            connection.ComPortClose();
        };

        connection.Button_OpenClick();
        QVERIFY(m_com2.port().Connected());
        QCOMPARE(window.openCaption, QStringLiteral("Zavři"));
        QVERIFY(window.sendVisible);

        connection.Button_OpenClick();
        QVERIFY(!m_com2.port().Connected());
        QCOMPARE(window.openCaption, QStringLiteral("Otevři"));
        QVERIFY(!window.sendVisible);

        // A failed open changes neither control.
        qputenv("QUELMARO_COM2", "/dev/quelmaro-no-such-device");
        errors().dispatch([&] { connection.Button_OpenClick(); });
        QCOMPARE(errors().texts(), QStringList("Unable to open com port (win error code: 2)"));
        QCOMPARE(window.openCaption, QStringLiteral("Otevři"));
        QVERIFY(!window.sendVisible);

        // With the controls gone (shutdown), closing changes nothing.
        m_com2.pty().mapAs(2);
        connection.Button_OpenClick();
        window.buttonExists = false;
        m_com2.port().Close();
        QCOMPARE(window.openCaption, QStringLiteral("Zavři"));
        QVERIFY(window.sendVisible);
        QCOMPARE(seen, QStringList({"Zavři", "Zavři"}));
    }

    void designSettings()
    {
        QCOMPARE(m_com2.port().Port(), QStringLiteral("COM2"));
        QCOMPARE(m_com2.port().BaudRate(), br9600);
        QCOMPARE(m_com2.port().DataBits(), dbEight);
        QCOMPARE(m_com2.port().StopBits(), sbOneStopBit);
        QCOMPARE(m_com2.port().Parity().Bits, prEven);
        QVERIFY(!m_com2.port().Parity().Check);
        QVERIFY(m_com2.port().DiscardNull());
        QCOMPARE(m_com2.port().FlowControl().ControlDTR, dtrEnable);
        QCOMPARE(m_com2.port().FlowControl().ControlRTS, rtsDisable);
        QCOMPARE(m_com2.port().FlowControl().FlowControl(), fcNone);
        QCOMPARE(m_com2.port().Events(), allComEvents);
        QCOMPARE(m_com2.port().SyncMethod(), smNone);
        QCOMPARE(m_com2.port().Buffer(), TComBuffer({1024, 1024}));
        QCOMPARE(m_com2.port().Timeouts(), TComTimeouts({-1, 0, 0, 100, 1000}));
    }
};

QUELMARO_CORE_TEST_MAIN(TestSending)
#include "test_sending.moc"
