#pragma once

// The counter's command vocabulary: the function and preset tables behind the two selectors,
// the command box's quick list, the date and time commands and the form of a line on the wire.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringView>
#include <QTime>

#include <array>

struct FunctionCode
{
    QStringView caption;
    const char *command;
};

struct PresetText
{
    QStringView caption;
    const char *text;
};

extern const std::array<FunctionCode, 22> FunctionCodes;
extern const std::array<PresetText, 6> PresetTexts;
extern const std::array<const char *, 31> QuickCommands;

// "D yy dd ww mm": two-digit year, day, weekday 00 (Sunday) to 06, month.
QString DateCommand(const QDate &date);
// "Thh mm ss" with hours 00-23.
QString TimeCommand(const QTime &time);

// The command's bytes in the 8-bit code page, with CR LF when the new-line option is ticked.
QByteArray SendLine(const QString &command, bool newLine);
