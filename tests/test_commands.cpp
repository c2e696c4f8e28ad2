// The command vocabulary, the date and time builders and the form of a line on the wire.

#include "AnsiText.h"
#include "CounterCommands.h"
#include "PcClock.h"
#include "TestMain.h"

#include <QtTest>

#include <clocale>

class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void functionCommands()
    {
        // 0-20 are "F" and the item number, 21 breaks the series.
        for (int i = 0; i <= 20; ++i)
            QCOMPARE(QString::fromLatin1(FunctionCodes[i].command), QStringLiteral("F%1").arg(i));
        QCOMPARE(FunctionCodes[21].command, "C");
        QCOMPARE(FunctionCodes[12].caption.toString(), QStringLiteral("Teplota"));
        QCOMPARE(FunctionCodes[9].caption.toString(), QStringLiteral("Šířka impulzu  'L'"));
        QCOMPARE(FunctionCodes[6].caption.toString(), QStringLiteral("Nastavení mf.vysoké"));
    }

    // The captions exactly as the window shows them, blanks and accents included.
    void captionsAndTexts()
    {
        const QStringList functions = {"Frekvence nízké",
                                       "Stupnice nízké",
                                       "Nastavení mf. nízké",
                                       "Frekvence vysoké",
                                       "Stupnice vysoké",
                                       "TV kanály",
                                       "Nastavení mf.vysoké",
                                       "Ext.Předdělič",
                                       "Šířka impulzu 'H'",
                                       "Šířka impulzu  'L'",
                                       "Impulz perioda",
                                       "Impulz frekvence",
                                       "Teplota",
                                       "Otáčkoměr",
                                       "Prostý čítač",
                                       "Stopky",
                                       "Časový spínač",
                                       "Statistika",
                                       "Hodiny",
                                       "Měření C",
                                       "Měření L",
                                       "Čas a datum"};
        QStringList captions;
        for (const auto &f : FunctionCodes)
            captions << f.caption.toString();
        QCOMPARE(captions, functions);

        const QStringList presetCaptions
            = {"do 10 . předvolby",        "nasobitel prosteho čítače", "předvolbu prosteho čítače",
               "předvolba  teploty  plus", "predvolba teploty  mínus",  "hysteréze"};
        const QStringList presetTexts
            = {"p10 10700000", "p16 3141", "p17 1234567", "p18 200", "p18 65436", "p19 20"};
        QStringList gotCaptions, gotTexts;
        for (const auto &p : PresetTexts) {
            gotCaptions << p.caption.toString();
            gotTexts << QString::fromLatin1(p.text);
        }
        QCOMPARE(gotCaptions, presetCaptions);
        QCOMPARE(gotTexts, presetTexts);

        const QStringList quick = {"A",
                                   "C",
                                   "F1",
                                   "F2",
                                   "F3",
                                   "F4",
                                   "F5",
                                   "F6",
                                   "F7",
                                   "F8",
                                   "F9",
                                   "F10",
                                   "F11",
                                   "F12",
                                   "F13",
                                   "F14",
                                   "F15",
                                   "F17",
                                   "F18",
                                   "F19",
                                   "F20",
                                   "P0",
                                   "P16 1070000",
                                   "P17 3141",
                                   "P18 1234567",
                                   "P18  65436",
                                   "P19  20",
                                   "I",
                                   "T 120000",
                                   "D 01 12 05 31",
                                   ""};
        QStringList items;
        for (const char *item : QuickCommands)
            items << QString::fromLatin1(item);
        QCOMPARE(items, quick);
    }

    void presetTexts()
    {
        QCOMPARE(PresetTexts[3].text, "p18 200");
        QCOMPARE(PresetTexts[4].text, "p18 65436");
        QCOMPARE(PresetTexts[3].caption.toString(), QStringLiteral("předvolba  teploty  plus"));
        QCOMPARE(PresetTexts[4].caption.toString(), QStringLiteral("predvolba teploty  mínus"));
    }

    void quickCommands()
    {
        QStringList items;
        for (const char *item : QuickCommands)
            items << QString::fromLatin1(item);
        QCOMPARE(items.size(), 31);
        QCOMPARE(items.last(), QString());
        QVERIFY(!items.contains("F0"));
        QVERIFY(!items.contains("F16"));
        QCOMPARE(items.indexOf("F17"), items.indexOf("F15") + 1);
        QCOMPARE(items[25], QStringLiteral("P18  65436"));
        QCOMPARE(items[26], QStringLiteral("P19  20"));
        QCOMPARE(items[29], QStringLiteral("D 01 12 05 31"));
    }

    void dateCommand_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("command");
        QTest::newRow("Wednesday 25.12.2024") << QDate(2024, 12, 25) << "D 24 25 03 12";
        QTest::newRow("Tuesday 5.3.2024") << QDate(2024, 3, 5) << "D 24 05 02 03";
        QTest::newRow("Saturday 1.1.2000") << QDate(2000, 1, 1) << "D 00 01 06 01";
        QTest::newRow("Sunday 1.10.2023") << QDate(2023, 10, 1) << "D 23 01 00 10";
    }

    void dateCommand()
    {
        QFETCH(QDate, date);
        QFETCH(QString, command);
        QCOMPARE(DateCommand(date), command);
    }

    void timeCommand_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("command");
        QTest::newRow("14:05:07") << QTime(14, 5, 7) << "T14 05 07";
        QTest::newRow("9:05:07") << QTime(9, 5, 7) << "T09 05 07";
        QTest::newRow("0:00:00") << QTime(0, 0, 0) << "T00 00 00";
        QTest::newRow("9:05:07 PM") << QTime(21, 5, 7) << "T21 05 07";
        QTest::newRow("23:59:59") << QTime(23, 59, 59) << "T23 59 59";
    }

    void timeCommand()
    {
        QFETCH(QTime, time);
        QFETCH(QString, command);
        QCOMPARE(TimeCommand(time), command);
    }

    // The label shows the PC's own text; the command comes from the same reading's fields,
    // so a month/day/year or ISO form still gives the right command.
    void clockReadingKeepsTextAndFields()
    {
        std::setlocale(LC_TIME, "C");
        std::tm local{};
        local.tm_year = 2024 - 1900;
        local.tm_mon = 2;
        local.tm_mday = 5;
        local.tm_wday = 2;
        local.tm_hour = 21;
        local.tm_min = 5;
        local.tm_sec = 7;
        const ClockReading r = makeClockReading(local);
        QCOMPARE(r.dateText, QStringLiteral("03/05/24"));
        QCOMPARE(r.timeText, QStringLiteral("21:05:07"));
        QCOMPARE(DateCommand(r.date), QStringLiteral("D 24 05 02 03"));
        QCOMPARE(TimeCommand(r.time), QStringLiteral("T21 05 07"));
    }

    void sendLine_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("newLine");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ticked") << "F12" << true << QByteArray("\x46\x31\x32\x0D\x0A");
        QTest::newRow("cleared") << "F12" << false << QByteArray("\x46\x31\x32");
        QTest::newRow("blanks kept") << " p18  200 " << false << QByteArray(" p18  200 ");
        QTest::newRow("code page 1250") << "čas Ř" << false
                                        << QByteArray("\xE8"
                                                      "as \xD8");
        QTest::newRow("empty, ticked") << "" << true << QByteArray("\r\n");
    }

    void sendLine()
    {
        QFETCH(QString, command);
        QFETCH(bool, newLine);
        QFETCH(QByteArray, bytes);
        QCOMPARE(SendLine(command, newLine), bytes);
    }

    void codePageRoundTrip()
    {
        QByteArray all;
        for (int b = 1; b < 256; ++b)
            all.append(char(b));
        QCOMPARE(stringToAnsi(ansiToString(all)), all);
        QCOMPARE(ansiToString("\x8A\x9A\xC8\xE8"), QStringLiteral("ŠšČč"));
        QCOMPARE(stringToAnsi(u"€ 日"), QByteArray("\x80 ?"));
    }
};

QUELMARO_CORE_TEST_MAIN(TestCommands)
#include "test_commands.moc"
