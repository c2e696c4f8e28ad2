#include "CounterCommands.h"

#include "AnsiText.h"

const std::array<FunctionCode, 22> FunctionCodes = {{
    {u"Frekvence nízké", "F0"},
    {u"Stupnice nízké", "F1"},
    {u"Nastavení mf. nízké", "F2"},
    {u"Frekvence vysoké", "F3"},
    {u"Stupnice vysoké", "F4"},
    {u"TV kanály", "F5"},
    {u"Nastavení mf.vysoké", "F6"},
    {u"Ext.Předdělič", "F7"},
    {u"Šířka impulzu 'H'", "F8"},
    {u"Šířka impulzu  'L'", "F9"},
    {u"Impulz perioda", "F10"},
    {u"Impulz frekvence", "F11"},
    {u"Teplota", "F12"},
    {u"Otáčkoměr", "F13"},
    {u"Prostý čítač", "F14"},
    {u"Stopky", "F15"},
    {u"Časový spínač", "F16"},
    {u"Statistika", "F17"},
    {u"Hodiny", "F18"},
    {u"Měření C", "F19"},
    {u"Měření L", "F20"},
    {u"Čas a datum", "C"},
}};

const std::array<PresetText, 6> PresetTexts = {{
    {u"do 10 . předvolby", "p10 10700000"},
    {u"nasobitel prosteho čítače", "p16 3141"},
    {u"předvolbu prosteho čítače", "p17 1234567"},
    {u"předvolba  teploty  plus", "p18 200"},
    {u"predvolba teploty  mínus", "p18 65436"},
    {u"hysteréze", "p19 20"},
}};

const std::array<const char *, 31> QuickCommands = {
    "A",          "C",       "F1",          "F2",       "F3",
    "F4",         "F5",      "F6",          "F7",       "F8",
    "F9",         "F10",     "F11",         "F12",      "F13",
    "F14",        "F15",     "F17",         "F18",      "F19",
    "F20",        "P0",      "P16 1070000", "P17 3141", "P18 1234567",
    "P18  65436", "P19  20", "I",           "T 120000", "D 01 12 05 31",
    "",
};

namespace {

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString DateCommand(const QDate &date)
{
    const int weekday = date.dayOfWeek() % 7; // Qt counts Monday 1 .. Sunday 7
    return QStringLiteral("D %1 %2 %3 %4")
        .arg(twoDigits(date.year() % 100), twoDigits(date.day()), twoDigits(weekday),
             twoDigits(date.month()));
}

QString TimeCommand(const QTime &time)
{
    return QStringLiteral("T%1 %2 %3")
        .arg(twoDigits(time.hour()), twoDigits(time.minute()), twoDigits(time.second()));
}

QByteArray SendLine(const QString &command, bool newLine)
{
    QByteArray line = stringToAnsi(command);
    if (newLine)
        line += "\r\n";
    return line;
}
