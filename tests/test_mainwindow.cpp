// The main window as the operator meets it: start-up, the port toggle, sending from the
// selectors, readings on the log and the readout, the radio groups' events, focus, drawing of
// the readout, the photograph and closing.

#include "ComMainForm.h"
#include "ComPort.h"
#include "Controls.h"
#include "CounterCommands.h"
#include "MappedPort.h"
#include "ReadingDisplay.h"
#include "TestApplication.h"
#include "TestHelpers.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

namespace {

// The window as the reading display sees it, checked chunk by chunk against the log as it
// always came about: its whole text read back and set again with the new piece.
class LogTwin : public ReadingView
{
public:
    explicit LogTwin(TForm1 &form) : m_form(form) { }

    QString logText() const override { return m_form.logText(); }
    void setLogText(const QString &text) override { m_form.setLogText(text); }
    void setReadout(const QString &caption) override { m_form.setReadout(caption); }
    void appendLog(QStringView part) override
    {
        const QString rebuilt = m_form.logText() + part.toString();
        m_form.appendLog(part);
        if (m_form.logText() != rebuilt)
            ++mismatches;
    }
    qsizetype logLength() const override
    {
        if (m_form.logLength() != m_form.logText().size())
            ++mismatches;
        return m_form.logLength();
    }
    void notificationHandled() override { m_form.notificationHandled(); }

    mutable int mismatches = 0;

private:
    TForm1 &m_form;
};

// Counts the paints of a panel and notes the caption each one showed.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(TPanel *panel) : m_panel(panel) { panel->installEventFilter(this); }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted = m_panel->Caption();
            region = static_cast<QPaintEvent *>(event)->region();
        }
        return false;
    }

    int paints = 0;
    QString painted;
    QRegion region; // of the last paint

private:
    TPanel *m_panel;
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    MappedPty m_com2; // the window opens COM2 by itself

    std::unique_ptr<TForm1> showForm()
    {
        auto form = std::make_unique<TForm1>();
        form->show();
        return form;
    }

    static QImage render(TPanel *panel, const QString &caption)
    {
        panel->SetCaption(caption);
        return panel->grab().toImage();
    }

    // Lines "<prefix>00" ... as the counter sends them.
    static QByteArray numberedLines(const char *prefix, int count)
    {
        QByteArray lines;
        for (int i = 0; i < count; ++i)
            lines += prefix + QByteArray::number(i).rightJustified(2, '0') + "\r\n";
        return lines;
    }

    // Sends lines and waits until the log shows them.
    void receiveIntoLog(TForm1 &form, const QByteArray &lines)
    {
        QVERIFY(m_com2.pty().write(lines));
        QTRY_VERIFY(form.Memo1->Text().endsWith(QString::fromLatin1(lines)));
        form.Memo1->flush();
        QCoreApplication::processEvents();
    }

    // The whole line is inside the log's view.
    static bool lineShown(TMemo *memo, const QString &line)
    {
        for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
            if (b.text() == line)
                return memo->viewport()->rect().contains(memo->cursorRect(QTextCursor(b)));
        }
        return false;
    }

private slots:
    void init() { QVERIFY2(m_com2.start(), qPrintable(m_com2.errorString())); }

    void cleanup() { m_com2.stop(); }

    void startupWithThePortMissing()
    {
        qputenv("QUELMARO_COM2", "/dev/quelmaro-no-such-device");
        auto form = showForm();
        QCOMPARE(errors().records().size(), 1);
        QCOMPARE(errors().records()[0].caption, QStringLiteral("TComPort ver. 2.10 example"));
        QCOMPARE(errors().records()[0].text,
                 QStringLiteral("Unable to open com port (win error code: 2)"));
        QVERIFY(form->isVisible());
        QVERIFY(!form->ComPort->Connected());
        QCOMPARE(form->Button_open->text(), QStringLiteral("Otevři"));
        QVERIFY(form->Button_send->isVisibleTo(form->TabSheet2));
    }

    // The taskbar entry (the icon name) shows the application's title; the caption stays.
    void taskbarEntryShowsTheTitle()
    {
        auto form = showForm();
        QCOMPARE(form->windowIconText(), QStringLiteral("TComPort ver. 2.10 example"));
        QCOMPARE(form->windowTitle(),
                 QStringLiteral("Ovládácí program  pro  Quelmaro                    V 0.1"));
    }

    void startupOpensAndTheButtonToggles()
    {
        auto form = showForm();
        QVERIFY(errors().texts().isEmpty());
        QVERIFY(form->ComPort->Connected());
        QCOMPARE(form->Button_open->text(), QStringLiteral("Zavři"));
        form->PageControl1->setCurrentWidget(form->TabSheet2);

        QTest::mouseClick(form->Button_open, Qt::LeftButton);
        QVERIFY(!form->ComPort->Connected());
        QCOMPARE(form->Button_open->text(), QStringLiteral("Otevři"));
        QVERIFY(form->Button_send->isHidden());

        QTest::mouseClick(form->Button_open, Qt::LeftButton);
        QVERIFY(form->ComPort->Connected());
        QCOMPARE(form->Button_open->text(), QStringLiteral("Zavři"));
        QVERIFY(!form->Button_send->isHidden());
    }

    void functionChoiceGoesOnTheWire()
    {
        auto form = showForm();
        QTest::mouseClick(form->RadioGroup1->buttons()[12], Qt::LeftButton);
        QCOMPARE(m_com2.pty().read(2000, 5), QByteArray("F12\r\n"));
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("F12"));
        QCOMPARE(form->RadioGroup1->ItemIndex(), -1);
        // The same item again is a new choice.
        QTest::mouseClick(form->RadioGroup1->buttons()[12], Qt::LeftButton);
        QCOMPARE(m_com2.pty().read(2000, 5), QByteArray("F12\r\n"));
    }

    // Each item answers the pointer in its own row only: a click on the top or the bottom
    // pixel row of an item chooses that item, never a neighbour.
    void itemsAnswerTheirOwnRows_data()
    {
        QTest::addColumn<QString>("group");
        QTest::newRow("functions") << "RadioGroup1";
        QTest::newRow("presets") << "RadioGroup2";
    }

    void itemsAnswerTheirOwnRows()
    {
        QFETCH(QString, group);
        auto form = showForm();
        auto *radios = form->findChild<TRadioGroup *>(group);
        QVERIFY(radios);
        const auto items = radios->buttons();
        for (int i = 0; i < items.size(); ++i) {
            const QRect row = items[i]->geometry();
            if (i > 0)
                QCOMPARE(row.top(), items[i - 1]->geometry().bottom() + 1);
            for (int y : {row.top(), row.bottom()}) {
                const QPoint at(row.left() + 30, y);
                QWidget *hit = radios->childAt(at);
                QVERIFY(hit);
                QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(radios, at));
                if (radios == form->RadioGroup1) {
                    const QByteArray sent = QByteArray(FunctionCodes[i].command) + "\r\n";
                    QCOMPARE(m_com2.pty().read(2000, int(sent.size())), sent);
                } else {
                    QCOMPARE(radios->ItemIndex(), i);
                    QCOMPARE(form->Edit1->text(), QString::fromLatin1(PresetTexts[i].text));
                }
            }
        }
    }

    void sendsWhileClosedReportAndKeepGoing()
    {
        auto form = showForm();
        form->ComPort->Close();
        errors().clear();
        QTest::mouseClick(form->RadioGroup1->buttons()[3], Qt::LeftButton);
        QCOMPARE(errors().texts(), QStringList("WriteFile function failed (win error code: 9)"));
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("F3"));
        QCOMPARE(form->RadioGroup1->ItemIndex(), -1);
        form->Edit1->setText(QStringLiteral("p18 200"));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(errors().texts().size(), 2);
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("p18 200"));
    }

    void presetChoiceFillsTheEditOnly()
    {
        auto form = showForm();
        QTest::mouseClick(form->RadioGroup2->buttons()[4], Qt::LeftButton);
        QCOMPARE(form->Edit1->text(), QStringLiteral("p18 65436"));
        QCOMPARE(form->RadioGroup2->ItemIndex(), 4);
        // Choosing the selected item again raises nothing: the edited text stays.
        form->Edit1->setText(QStringLiteral("p18 65000"));
        QTest::mouseClick(form->RadioGroup2->buttons()[4], Qt::LeftButton);
        QCOMPARE(form->Edit1->text(), QStringLiteral("p18 65000"));
        // A keyboard choice of another item counts like a click.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->RadioGroup2->buttons()[4]->setFocus();
        QTest::keyClick(form->RadioGroup2->buttons()[4], Qt::Key_Down);
        QCOMPARE(form->Edit1->text(), QStringLiteral("p19 20"));
        QCOMPARE(m_com2.pty().read(200), QByteArray());
    }

    void dateAndTimeSends()
    {
        auto form = showForm();
        form->setClock(fixedClock(QDate(2024, 12, 25), QTime(9, 5, 7), "25.12.2024", "9:05:07"));
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QCOMPARE(m_com2.pty().read(2000, 15), QByteArray("D 24 25 03 12\r\n"));
        QCOMPARE(form->Label4->text(), QStringLiteral("25.12.2024"));
        QTest::mouseClick(form->Button3, Qt::LeftButton);
        QCOMPARE(m_com2.pty().read(2000, 11), QByteArray("T09 05 07\r\n"));
        QCOMPARE(form->Label3->text(), QStringLiteral("9:05:07"));
    }

    void readingsReachLogAndReadout()
    {
        auto form = showForm();
        QVERIFY(m_com2.pty().write("  10.000000 MHz\r\n  10.000001 M"));
        QTRY_COMPARE(form->Panel1->Caption(), QStringLiteral("  10.000000 MHz"));
        QVERIFY(m_com2.pty().write("Hz\r\n"));
        QTRY_COMPARE(form->Panel1->Caption(), QStringLiteral("  10.000001 MHz"));
        QCOMPARE(form->Memo1->Text(),
                 QStringLiteral("Data  z  čítače ...  10.000000 MHz\r\n  10.000001 MHz\r\n"));
        QTRY_COMPARE(form->Memo1->toPlainText(),
                     QStringLiteral("Data  z  čítače ...  10.000000 MHz\n  10.000001 MHz\n"));
        QCOMPARE(form->Panel1->accessibleName(), QStringLiteral("  10.000001 MHz"));
    }

    // The log grows in place, chunk by chunk, and still gives what setting it anew with each
    // chunk gave: across chunk and handling boundaries, at the 950 limit (the design text and
    // the operator's typing counted), on the log's tab and behind another. Each step arrives
    // whole before it is handled.
    void logGrowsChunkByChunk_data()
    {
        QTest::addColumn<bool>("logShown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QString>("log"); // after the design text, or the whole log (from "=")
        QTest::addColumn<QString>("readout");

        using L = QList<QByteArray>;
        const QString none;
        for (bool shown : {true, false}) {
            const char *where = shown ? "" : ", log hidden";
            auto row = [&](const char *name) {
                return &QTest::newRow(qPrintable(QString::fromLatin1(name) + QLatin1String(where)));
            };
            *row("line in one chunk")
                << shown << none << L{"  10.000000 MHz\r\n"} << "  10.000000 MHz\r\n"
                << "  10.000000 MHz";
            // The CR is a chunk's 15th character, its LF the next chunk's first.
            *row("CR LF split across chunks")
                << shown << none << L{"abcdefghijklmn\r\nxyz\r\n"} << "abcdefghijklmn\r\nxyz\r\n"
                << "xyz";
            *row("CR LF split across handlings")
                << shown << none << L{"abc\r", "\ndef\r\n"} << "abc\r\ndef\r\n"
                << "def";
            *row("tab and code page 1250")
                << shown << none << L{"1.5\tkHz \xB0\r\n"} << "1.5\tkHz °\r\n"
                << "1.5\tkHz °";
            *row("950 reached") << shown << none << L{QByteArray(931, 'y')}
                                << QString(931, QLatin1Char('y')) << "Quelmaro";
            // 19 + 62 x 15 = 949; the 63rd chunk, two characters, passes 950.
            *row("950 passed by a short chunk") << shown << none << L{QByteArray(932, 'y')} << "="
                                                << "Quelmaro";
            // Emptied after the 63rd chunk (19 + 945 = 964); the 64th starts the log anew.
            *row("emptied, then on")
                << shown << none << L{QByteArray(950, 'y'), "12.5 Hz\r\n"} << "=yyyyy12.5 Hz\r\n"
                << QString(950, QLatin1Char('y')) + "12.5 Hz";
        }
        QTest::newRow("typed text counts")
            << true << QString(925, QLatin1Char('x')) << L{"123456\r"} << "="
            << "123456";
        QTest::newRow("typed text counts, stays")
            << true << QString(924, QLatin1Char('x')) << L{"123456\r"}
            << QString(924, QLatin1Char('x')) + "123456\r"
            << "123456";
    }

    void logGrowsChunkByChunk()
    {
        QFETCH(bool, logShown);
        QFETCH(QString, typed);
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QString, log);
        QFETCH(QString, readout);
        auto form = showForm();
        PtyPair &line = m_com2.mapAnother(3);
        QVERIFY2(line.isOpen(), qPrintable(line.error()));
        TComPort port; // the window's own port waits on COM2 for nothing
        port.SetPort(QStringLiteral("COM3"));
        port.Open();
        if (logShown) {
            form->PageControl1->setCurrentWidget(form->TabSheet2);
            form->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(form.get()));
        }
        if (!typed.isEmpty()) {
            form->Memo1->setFocus();
            form->Memo1->moveCursor(QTextCursor::End);
            QTest::keyClicks(form->Memo1, typed);
        }

        LogTwin view(*form);
        for (const QByteArray &step : steps) {
            QVERIFY(line.write(step));
            QTRY_COMPARE(port.InputCount(), int(step.size()));
            ComPortRxChar(view, port);
        }
        QCOMPARE(view.mismatches, 0);
        const QString expected = log.startsWith(QLatin1Char('='))
            ? log.mid(1)
            : QStringLiteral("Data  z  čítače ...") + log;
        QCOMPARE(form->Memo1->Text(), expected);
        QCOMPARE(form->Panel1->Caption(), readout);
        form->PageControl1->setCurrentWidget(form->TabSheet2); // the display follows
        QString lines = expected;
        lines.replace(QLatin1String("\r\n"), QLatin1String("\n"))
            .replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QTRY_COMPARE(form->Memo1->toPlainText(), lines);
    }

    void typedTextCountsTowardTheLogLimit()
    {
        auto form = showForm();
        form->Memo1->setFocus();
        form->Memo1->moveCursor(QTextCursor::End);
        QTest::keyClicks(form->Memo1, QString(925, QLatin1Char('x')));
        QCOMPARE(form->Memo1->Text().size(), 19 + 925);
        QVERIFY(m_com2.pty().write("123456\r"));
        QTRY_COMPARE(form->Panel1->Caption(), QStringLiteral("123456"));
        QCOMPARE(form->Memo1->Text(), QString()); // 19 + 925 + 7 = 951 > 950
    }

    // With the keyboard focus in the log, every change of its document asks the log about
    // the input method at once, in the middle of the update; what arrived still comes out
    // exactly, as text and as lines. Each step is the log's next text.
    void focusedLogKeepsItsText_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("lines appended")
            << QStringList{"Data", "DataM00\r\nM01\r\nM02\r\n", "DataM00\r\nM01\r\nM02\r\nM03\r\n"};
        QTest::newRow("emptied, then new lines") << QStringList{"Data x", "", "L1\r\nL2\r\n"};
        QTest::newRow("replaced") << QStringList{"Data", "12.5 Hz\r\n13.5 Hz\r\n"};
        QTest::newRow("CR LF split") << QStringList{"a\r", "a\r\nb\r\n"};
    }

    void focusedLogKeepsItsText()
    {
        QFETCH(QStringList, steps);
        TMemo memo(QStringLiteral("Data"), nullptr);
        memo.show();
        memo.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&memo));
        memo.setFocus();
        QVERIFY(memo.hasFocus());
        for (const QString &text : steps) {
            memo.SetText(text);
            memo.flush();
            QCOMPARE(memo.Text(), text);
            QString lines = text;
            lines.replace(QLatin1String("\r\n"), QLatin1String("\n"))
                .replace(QLatin1Char('\r'), QLatin1Char('\n'));
            QCOMPARE(memo.toPlainText(), lines);
        }
    }

    // The log gives back exactly what arrived, whatever the display does with line ends, and
    // keeps the operator's edits, also one made while a display update is pending.
    void logKeepsItsTextExactly()
    {
        TMemo memo(QStringLiteral("Data"), nullptr);
        const QString arrived = QStringLiteral("a\u00A0b\nc\rd\r");
        memo.SetText(memo.Text() + arrived);
        memo.flush();
        memo.SetText(memo.Text() + QStringLiteral("\nx\r\n")); // the LF of a split CR LF
        memo.flush();
        QCOMPARE(memo.Text(), QStringLiteral("Dataa\u00A0b\nc\rd\r\nx\r\n"));
        QCOMPARE(memo.document()->blockCount(), 5);

        memo.moveCursor(QTextCursor::End);
        QTest::keyClicks(&memo, QStringLiteral("yz"));
        QCOMPARE(memo.Text(), QStringLiteral("Dataa\u00A0b\nc\rd\r\nx\r\nyz"));

        memo.SetText(memo.Text() + QStringLiteral("123")); // not shown yet
        QGuiApplication::clipboard()->setText(QStringLiteral("P"));
        memo.moveCursor(QTextCursor::Start);
        memo.paste();
        QCOMPARE(memo.Text(), QStringLiteral("PDataa\u00A0b\nc\rd\r\nx\r\nyz123"));
        memo.flush();
        QCOMPARE(memo.document()->lastBlock().text(), QStringLiteral("yz123"));
        QCOMPARE(memo.Text().size(), 4 + 1 + 7 + 4 + 2 + 3 + 1);
    }

    // The log has no scroll bars: it follows the newest line, also when the lines arrived
    // while its tab was hidden.
    void logFollowsTheNewestLine_data()
    {
        QTest::addColumn<bool>("shownWhileArriving");
        QTest::newRow("log shown") << true;
        QTest::newRow("log on a hidden tab") << false;
    }

    void logFollowsTheNewestLine()
    {
        QFETCH(bool, shownWhileArriving);
        auto form = showForm();
        if (shownWhileArriving)
            form->PageControl1->setCurrentWidget(form->TabSheet2);
        receiveIntoLog(*form, numberedLines("L", 40));
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QCoreApplication::processEvents();
        QScrollBar *bar = form->Memo1->verticalScrollBar();
        QVERIFY(bar->maximum() > 0); // 40 lines do not fit
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(lineShown(form->Memo1, QStringLiteral("L39")));
        QVERIFY(!lineShown(form->Memo1, QStringLiteral("L00")));
        receiveIntoLog(*form, numberedLines("M", 3));
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(lineShown(form->Memo1, QStringLiteral("M02")));
    }

    // A shown log repaints only what an append changed: what reaches the screen is what a
    // full repaint would draw, before the view scrolls, as it scrolls, and for a line whose
    // end comes in a later piece.
    void appendRepaintsWhatChanged_data()
    {
        QTest::addColumn<int>("before"); // lines the log holds first
        QTest::addColumn<QStringList>("pieces"); // appended one at a time, each shown
        QTest::newRow("view not full") << 2 << QStringList({"A1\r\n", "A2\r\n", "A3\r\n"});
        QTest::newRow("view scrolls") << 30 << QStringList({"A1\r\n", "A2\r\n", "A3\r\n"});
        QTest::newRow("a line in pieces")
            << 30 << QStringList({"  10.0000", "00123 MHz", "\r", "\n", "B2\r\nB3"});
        QTest::newRow("several lines at once") << 5 << QStringList({"C1\r\nC2\r\nC3\r\n"});
        // Glyphs that reach the bottom and the top of their line, one line under the other.
        QTest::newRow("descenders over accents")
            << 2 << QStringList({"gjpqy_(|)\r\n", "ŠČŘŽÁ|\r\n", "g_j\r\n"});
        QTest::newRow("descenders over accents, scrolling")
            << 30 << QStringList({"gjpqy_(|)\r\n", "ŠČŘŽÁ|\r\n", "g_j\r\n"});
    }

    void appendRepaintsWhatChanged()
    {
        QFETCH(int, before);
        QFETCH(QStringList, pieces);
        QWidget window;
        window.resize(320, 220);
        auto *memo = new TMemo(QString(), &window);
        memo->setGeometry(0, 0, 300, 200);
        memo->SetText(QString::fromLatin1(numberedLines("L", before)));
        memo->flush();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        for (const QString &piece : std::as_const(pieces)) {
            memo->appendText(piece);
            memo->flush(); // not a frame later
            QCoreApplication::processEvents(); // the paint
            const QRect area(memo->viewport()->mapTo(&window, QPoint(0, 0)),
                             memo->viewport()->size());
            const QImage onScreen
                = window.screen()
                      ->grabWindow(window.winId(), area.x(), area.y(), area.width(), area.height())
                      .toImage()
                      .convertToFormat(QImage::Format_RGB32);
            const QImage drawnAfresh
                = memo->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY2(onScreen == drawnAfresh,
                     qPrintable(QStringLiteral("after \"%1\"").arg(piece.toHtmlEscaped())));
        }
    }

    // A log on a hidden tab keeps its document's text current but lays nothing out; shown, it
    // is laid out and follows the newest line, unless the operator had moved away from it.
    void hiddenLogIsLaidOutWhenShown_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("movedAway");
        QTest::newRow("lines appended") << "append" << false;
        QTest::newRow("text replaced") << "replace" << false;
        QTest::newRow("appended, the view moved away before") << "append" << true;
    }

    void hiddenLogIsLaidOutWhenShown()
    {
        QFETCH(QString, change);
        QFETCH(bool, movedAway);
        QTabWidget tabs;
        tabs.resize(400, 300);
        tabs.addTab(new QWidget, QStringLiteral("L C D"));
        auto *page = new QWidget;
        tabs.addTab(page, QStringLiteral(" COM2"));
        auto *memo = new TMemo(QStringLiteral("Data"), page);
        memo->setGeometry(0, 0, 300, 200);
        tabs.setCurrentIndex(1);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        memo->SetText(memo->Text() + QString::fromLatin1(numberedLines("L", 40)));
        memo->flush();
        QScrollBar *bar = memo->verticalScrollBar();
        if (movedAway) {
            memo->moveCursor(QTextCursor::Start);
            bar->setValue(0);
        }
        const int caret = memo->textCursor().position();
        tabs.setCurrentIndex(0);
        QVERIFY(!memo->isVisible());

        const QString lines = QString::fromLatin1(numberedLines("M", 40));
        QString expected = memo->Text() + lines;
        if (change == QLatin1String("append")) {
            memo->SetText(memo->Text() + lines);
        } else {
            expected = lines;
            memo->SetText(lines);
        }
        QString plain = expected;
        plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QTRY_COMPARE(memo->toPlainText(), plain);
        for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
            if (b.text().startsWith(QLatin1Char('M')))
                QVERIFY2(!b.layout() || b.layout()->lineCount() == 0, qPrintable(b.text()));
        }

        tabs.setCurrentIndex(1);
        QCoreApplication::processEvents();
        QCOMPARE(memo->Text(), expected);
        if (movedAway) {
            QCOMPARE(bar->value(), 0);
            QCOMPARE(memo->textCursor().position(), caret);
            QVERIFY(lineShown(memo, QStringLiteral("L01")));
        } else {
            QCOMPARE(bar->value(), bar->maximum());
            QVERIFY(lineShown(memo, QStringLiteral("M39")));
        }
    }

    // Once the operator moves the caret or the view away from the end, new lines leave both
    // where they are; back at the end, the log follows again.
    void logStaysWhereTheOperatorPutIt_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<bool>("caretMoved");
        QTest::newRow("caret to the top") << "Ctrl+Home" << true;
        QTest::newRow("caret into a line in view") << "click" << true;
        // The caret stays at the end, which moves on.
        QTest::newRow("view scrolled up") << "wheel" << false;
    }

    void logStaysWhereTheOperatorPutIt()
    {
        QFETCH(QString, move);
        QFETCH(bool, caretMoved);
        auto form = showForm();
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        TMemo *memo = form->Memo1;
        memo->setFocus();
        receiveIntoLog(*form, numberedLines("L", 40));
        QVERIFY(lineShown(memo, QStringLiteral("L39")));

        QScrollBar *bar = memo->verticalScrollBar();
        if (move == QLatin1String("Ctrl+Home")) {
            QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
        } else if (move == QLatin1String("click")) {
            QTextBlock line = memo->document()->findBlockByNumber(35);
            const QPoint at = memo->cursorRect(QTextCursor(line)).center() + QPoint(4, 0);
            QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, at);
            QCOMPARE(memo->textCursor().block().text(), line.text());
        } else {
            QWheelEvent wheel(QPointF(50, 50), memo->viewport()->mapToGlobal(QPointF(50, 50)),
                              QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(memo->viewport(), &wheel);
            QVERIFY(bar->value() < bar->maximum());
        }
        const int value = bar->value();
        const int caret = memo->textCursor().position();
        receiveIntoLog(*form, numberedLines("M", 5));
        QCOMPARE(bar->value(), value);
        if (caretMoved)
            QCOMPARE(memo->textCursor().position(), caret);
        else
            QVERIFY(memo->textCursor().atEnd());
        QVERIFY(!lineShown(memo, QStringLiteral("M04")));

        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        receiveIntoLog(*form, numberedLines("N", 3));
        QVERIFY(lineShown(memo, QStringLiteral("N02")));
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(errors().texts().isEmpty());
    }

    void commandBoxSendsWhatWasTyped()
    {
        auto form = showForm();
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->ComboBox1->setFocus();
        QTest::keyClicks(form->ComboBox1, QStringLiteral("d"));
        QCOMPARE(form->commandText(), QStringLiteral("d"));
        // Enter on a focused button presses it.
        form->Button_send->setFocus();
        QTest::keyClick(form->Button_send, Qt::Key_Return);
        QCOMPARE(m_com2.pty().read(2000, 3), QByteArray("d\r\n"));
    }

    // A screen reader knows the command box by its label, whatever was sent; the command is
    // its value, and it stays a combo box with its list and its edit field.
    void commandBoxKeepsItsName_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("command");
        QTest::newRow("typed and sent") << "Odeslat"
                                        << "p1";
        QTest::newRow("function chosen") << "Teplota"
                                         << "F12";
    }

    void commandBoxKeepsItsName()
    {
        QFETCH(QString, how);
        QFETCH(QString, command);
        auto form = showForm();
        if (how == QLatin1String("Odeslat")) {
            form->PageControl1->setCurrentWidget(form->TabSheet2);
            form->ComboBox1->setEditText(command);
            QTest::mouseClick(form->Button_send, Qt::LeftButton);
        } else {
            QTest::mouseClick(form->RadioGroup1->buttons()[12], Qt::LeftButton);
        }
        const QByteArray sent = command.toLatin1() + "\r\n";
        QCOMPARE(m_com2.pty().read(2000, int(sent.size())), sent);

        const QString label = QStringLiteral("Povel pro čítač");
        QCOMPARE(form->ComboBox1->accessibleName(), label);
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(form->ComboBox1);
        QVERIFY(box);
        QCOMPARE(box->role(), QAccessible::ComboBox);
        QCOMPARE(box->text(QAccessible::Name), label);
        QCOMPARE(box->text(QAccessible::Value), command);
        QCOMPARE(box->childCount(), 2);
        QCOMPARE(box->child(0)->object(), form->ComboBox1->view());
        QCOMPARE(box->child(1)->object(), form->ComboBox1->lineEdit());
        QCOMPARE(box->indexOfChild(box->child(1)), 1);
        QVERIFY(box->actionInterface());
        QVERIFY(box->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::showMenuAction()));
    }

    void hiddenCheckBoxTakesNoFocus()
    {
        auto form = showForm();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // The first focus goes to the page control, the next stop after the check box.
        QWidget *first = QApplication::focusWidget();
        QVERIFY(first);
        QVERIFY2(first == form->PageControl1.data() || form->PageControl1->isAncestorOf(first),
                 qPrintable(first->objectName() + " " + first->metaObject()->className()));
        QTest::keyClick(first, Qt::Key_Space);
        QVERIFY(form->NewLine_CB->isChecked());
        // Tab walks the visible controls and never lands on the hidden box.
        QSet<QWidget *> visited;
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            QVERIFY(now != form->NewLine_CB.data());
            visited.insert(now);
        }
        QVERIFY(visited.contains(form->RadioGroup1->buttons().first())
                || form->RadioGroup1->isAncestorOf(*visited.begin()));
        QVERIFY(form->NewLine_CB->isChecked());
        QCOMPARE(form->Button_open->nextInFocusChain(), form->Button_Settings.data());
    }

    void resizingMovesNothing()
    {
        auto form = showForm();
        const QRect page = form->PageControl1->geometry();
        form->resize(300, 200);
        QCoreApplication::processEvents();
        QCOMPARE(form->PageControl1->geometry(), page);
        auto *scroll = form->findChild<QScrollArea *>();
        QVERIFY(scroll->horizontalScrollBar()->isVisible());
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        form->resize(800, 600);
        QCoreApplication::processEvents();
        QCOMPARE(form->PageControl1->geometry(), page);
    }

    // A reading is painted at once when the readout's last paint is a frame old, not a frame
    // later; a burst paints at most once a frame and ends on its last reading. A change that
    // does not reach the band (a second line) paints nothing and keeps the name.
    void readoutPaintsWhatItShowsAtOnce()
    {
        auto form = showForm();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        TPanel *panel = form->Panel1;
        PaintWatch watch(panel);
        QTest::qWait(40);
        watch.paints = 0;
        panel->SetCaption(QStringLiteral("  10.000001 MHz"));
        QCOMPARE(watch.paints, 1); // before SetCaption returned
        QCOMPARE(watch.painted, QStringLiteral("  10.000001 MHz"));

        QTest::qWait(40);
        watch.paints = 0;
        panel->SetCaption(QStringLiteral("  10.000001 MHz\r\n2"));
        QTest::qWait(40);
        QCOMPARE(watch.paints, 0);
        QCOMPARE(panel->accessibleName(), QStringLiteral("  10.000001 MHz"));

        watch.paints = 0;
        for (int i = 0; i < 200; ++i)
            panel->SetCaption(QString::number(i));
        QVERIFY2(watch.paints <= 1, qPrintable(QString::number(watch.paints)));
        QTRY_COMPARE(watch.painted, QStringLiteral("199"));
        QVERIFY2(watch.paints <= 2, qPrintable(QString::number(watch.paints)));
        QCOMPARE(panel->accessibleName(), QStringLiteral("199"));
    }

    // The log paints a reading by the end of its handling, as the readout does, when its last
    // update is a frame old; a reading within a frame of the last is painted once that frame
    // is over.
    void logPaintsAtTheEndOfAHandling()
    {
        auto form = showForm();
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        TMemo *memo = form->Memo1;
        int paints = 0;
        struct Count : QObject
        {
            int &n;
            explicit Count(int &count) : n(count) { }
            bool eventFilter(QObject *, QEvent *event) override
            {
                n += event->type() == QEvent::Paint;
                return false;
            }
        } count(paints);
        memo->viewport()->installEventFilter(&count);
        QTest::qWait(40);
        paints = 0;
        form->appendLog(u"  10.000001 MHz\r\n");
        form->notificationHandled();
        QCOMPARE(paints, 1);
        QVERIFY(memo->document()->lastBlock().previous().text().endsWith(u"  10.000001 MHz"));

        form->appendLog(u"  10.000002 MHz\r\n");
        form->notificationHandled();
        QCOMPARE(paints, 1);
        QTRY_COMPARE(memo->document()->lastBlock().previous().text(),
                     QStringLiteral("  10.000002 MHz"));
        QTRY_COMPARE(paints, 2);
    }

    // The band shows a reading as QPainter::drawText() centres a single line in it: cut off
    // on both sides when too wide, clipped to the band where the glyphs reach beyond it.
    void readoutDrawsAsCentredText_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::newRow("reading") << "  10.000137 MHz";
        QTest::newRow("design caption") << "Quelmaro";
        QTest::newRow("too wide") << QString(40, QLatin1Char('W'));
        QTest::newRow("accents and code page 1250") << "23.4 °C Š ěščřžýáíé";
        QTest::newRow("blanks at both ends") << "   x   ";
        QTest::newRow("kerned pairs") << "AV To Wa 11.1";
        QTest::newRow("one character") << "1";
    }

    void readoutDrawsAsCentredText()
    {
        QFETCH(QString, caption);
        auto form = showForm();
        TPanel *panel = form->Panel1;
        const QImage shown = render(panel, caption);

        QImage expected = shown;
        QPainter p(&expected);
        const int depth = 3; // the sunken edge and the raised bevel
        const QRect inside = panel->rect().adjusted(depth, depth, -depth, -depth);
        p.fillRect(inside, panel->palette().color(QPalette::Window));
        p.setClipRect(inside);
        p.setFont(panel->font());
        p.setPen(panel->palette().color(QPalette::WindowText));
        const int lineHeight = panel->fontMetrics().height();
        QRect band(inside.left(), inside.top() + (inside.height() - lineHeight) / 2, inside.width(),
                   lineHeight);
        const int width = panel->fontMetrics().horizontalAdvance(caption);
        if (width > band.width()) {
            band.setLeft(band.left() - (width - band.width()) / 2);
            band.setWidth(width);
        }
        p.drawText(band, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, caption);
        p.end();
        QCOMPARE(shown, expected);
    }

    // The band's text is measured once per text; a new typeface measures it again.
    void readoutFollowsANewFont()
    {
        auto form = showForm();
        TPanel *panel = form->Panel1;
        const QString wide(40, QLatin1Char('W'));
        render(panel, wide); // too wide for the band at the design's size
        QFont small = panel->font();
        small.setPointSize(6);
        panel->setFont(small);
        TPanel fresh(wide, TPanel::Edge::SunkenWithRaisedBevel, nullptr);
        fresh.setFont(small);
        fresh.setPalette(panel->palette());
        fresh.resize(panel->size());
        QCOMPARE(panel->grab().toImage().convertToFormat(QImage::Format_RGB32),
                 fresh.grab().toImage().convertToFormat(QImage::Format_RGB32));
    }

    // A new reading repaints the glyphs that changed, and the face then shows what a whole
    // paint of it would: whatever the widths, glyphs and clipping of the readings before.
    void readoutRepaintsWhatChanged_data()
    {
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<double>("share"); // of the face the last reading may repaint
        QTest::newRow("last digit")
            << QStringList{"  10.000001 MHz", "  10.000002 MHz", "  10.000003 MHz"} << 0.25;
        QTest::newRow("a new width each time")
            << QStringList{"  10.000001 MHz", "  9.99 MHz", "1", "", "  10.000001 MHz"} << 1.0;
        QTest::newRow("too wide, then back")
            << QStringList{"  10.000001 MHz", QString(40, QLatin1Char('W')), "  10.000001 MHz"}
            << 1.0;
        QTest::newRow("lines without an end, cut off")
            << QStringList{QString(4096, '7'), QString(4096, '8'), "  10.000001 MHz"} << 1.0;
        QTest::newRow("accents and kerning")
            << QStringList{"23.4 °C Š ěš", "23.4 °C Š ěš AV", "23.4 °C Š ěš AW"} << 1.0;
    }

    void readoutRepaintsWhatChanged()
    {
        QFETCH(QStringList, captions);
        QFETCH(double, share);
        auto form = showForm();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        TPanel *panel = form->Panel1;
        PaintWatch watch(panel);
        const QRect face = panel->rect().adjusted(3, 3, -3, -3);
        QRegion repaint;
        for (const QString &caption : std::as_const(captions)) {
            QTest::qWait(20); // a frame after the last paint: painted at once
            watch.region = QRegion();
            panel->SetCaption(caption);
            QCoreApplication::processEvents();
            repaint = watch.region; // the grab below paints too
            const QRect area(panel->mapTo(form.get(), QPoint(0, 0)), panel->size());
            const QImage onScreen
                = form->screen()
                      ->grabWindow(form->winId(), area.x(), area.y(), area.width(), area.height())
                      .toImage()
                      .convertToFormat(QImage::Format_RGB32);
            const QImage drawnAfresh
                = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY2(onScreen == drawnAfresh,
                     qPrintable(QStringLiteral("after \"%1\"").arg(caption)));
        }
        qint64 repainted = 0;
        for (const QRect &r : repaint)
            repainted += qint64(r.width()) * r.height();
        QVERIFY2(repainted > 0, "the last reading was not painted");
        QVERIFY2(double(repainted) <= share * face.width() * face.height(),
                 qPrintable(QStringLiteral("%1 of %2 pixels")
                                .arg(repainted)
                                .arg(face.width() * face.height())));
    }

    void readoutDrawsTheFirstLineOnly()
    {
        auto form = showForm();
        TPanel *panel = form->Panel1;
        const QImage one = render(panel, QStringLiteral("12.5 kHz"));
        QCOMPARE(render(panel, QStringLiteral("12.5 kHz\r\n99.9 MHz")), one);
        QCOMPARE(render(panel, QStringLiteral("12.5 kHz\r")), one);
        // A caption that begins with a line feed shows as an empty readout.
        QCOMPARE(render(panel, QStringLiteral("\n12.5 kHz")), render(panel, QString()));
        QCOMPARE(one.pixelColor(panel->width() / 2, 6), QColor(0, 255, 0));

        // Too wide: cut off on both sides, so ink reaches both inner edges of the band.
        const QImage wide = render(panel, QString(40, QLatin1Char('W')));
        const int mid = panel->height() / 2;
        auto inked = [&](int x) {
            return wide.pixelColor(x, mid) != QColor(0, 255, 0);
        };
        bool left = false, right = false;
        for (int x = 3; x < 10; ++x)
            left = left || inked(x);
        for (int x = panel->width() - 10; x < panel->width() - 3; ++x)
            right = right || inked(x);
        QVERIFY(left && right);
    }

    // A panel's edges lie on its outermost pixels, equally deep on every side; the face
    // begins inside them.
    void panelEdgesAreSymmetric_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<int>("depth");
        QTest::newRow("readout: sunken and raised") << "Panel1" << 3;
        QTest::newRow("preset panel: raised") << "Panel2" << 1;
    }

    void panelEdgesAreSymmetric()
    {
        QFETCH(QString, panel);
        QFETCH(int, depth);
        auto form = showForm();
        auto *p = form->findChild<TPanel *>(panel);
        QVERIFY(p);
        const QImage window = form->grab().toImage();
        auto at = [&](int x, int y) {
            return window.pixelColor(p->mapTo(form.get(), QPoint(x, y)));
        };
        const QColor face = p->palette().color(QPalette::Window);
        const int w = p->width();
        const int h = p->height();
        for (int d = 0; d < depth; ++d) {
            QCOMPARE(at(d, h / 2), at(w / 2, d)); // left as top
            QCOMPARE(at(w - 1 - d, h / 2), at(w / 2, h - 1 - d)); // right as bottom
            // The whole ring, the last column and row included, is edge, not face.
            for (int x = d; x < w - d; ++x) {
                QVERIFY2(at(x, d) != face && at(x, h - 1 - d) != face,
                         qPrintable(QString::number(x)));
            }
            for (int y = d; y < h - d; ++y) {
                QVERIFY2(at(d, y) != face && at(w - 1 - d, y) != face,
                         qPrintable(QString::number(y)));
            }
        }
        QCOMPARE(at(depth, h / 2), face);
        QCOMPARE(at(w - 1 - depth, h / 2), face);
        QCOMPARE(at(w / 2, depth), face);
        QCOMPARE(at(w / 2, h - 1 - depth), face);
    }

    // A tab in a reading goes on to the next multiple of 8 columns.
    void readoutExpandsTabs_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("tab first") << "\t5 Hz"
                                   << "        5 Hz";
        QTest::newRow("tab after 3") << "1.5\tkHz"
                                     << "1.5     kHz";
        QTest::newRow("tab after 8") << "12345678\tx"
                                     << "12345678        x";
        QTest::newRow("two tabs") << "a\tb\tc"
                                  << "a       b       c";
        QTest::newRow("first line only") << "1\t2\r\n3\t4"
                                         << "1       2";
    }

    void readoutExpandsTabs()
    {
        QFETCH(QString, caption);
        QFETCH(QString, expanded);
        auto form = showForm();
        QCOMPARE(render(form->Panel1, caption), render(form->Panel1, expanded));
    }

    void photographIsDecoded()
    {
        auto form = showForm();
        QCOMPARE(form->Image1->pixmap().size(), QSize(320, 239));
        QCOMPARE(form->Image1->size(), QSize(329, 241));
        QCOMPARE(form->Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);
    }

    void startedMinimizedOpensOnFirstRestore()
    {
        TForm1 form;
        form.showMinimized();
        QCoreApplication::processEvents();
        QVERIFY(!form.ComPort->Connected());
        form.showNormal();
        QTRY_VERIFY(form.ComPort->Connected());
        // Later minimizing and restoring leaves the port as it is.
        form.ComPort->Close();
        form.showMinimized();
        form.showNormal();
        QCoreApplication::processEvents();
        QVERIFY(!form.ComPort->Connected());
    }

    void closingWithThePortOpen()
    {
        auto form = showForm();
        QVERIFY(form->ComPort->Connected());
        form->close();
        form.reset();
        QVERIFY(errors().texts().isEmpty());
        // The device was released: it opens again at once.
        TComPort again;
        again.SetPort(QStringLiteral("COM2"));
        again.Open();
        QVERIFY(again.Connected());
    }
};

QUELMARO_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
