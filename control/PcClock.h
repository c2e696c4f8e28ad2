#pragma once

// The PC clock as the date and time sends read it: one reading per button press, its texts in
// the user's regional forms (the C library's %x and %X under LC_TIME).

#include <QDate>
#include <QString>
#include <QTime>

#include <ctime>
#include <functional>

struct ClockReading
{
    QDate date;
    QTime time;
    QString dateText; // short date form, e.g. "25.12.2024" under cs_CZ
    QString timeText; // long time form, e.g. "14:05:07" under cs_CZ
};

// Texts and fields of one broken-down local time.
ClockReading makeClockReading(const std::tm &local);

// Reads the local time now.
ClockReading readPcClock();

using PcClock = std::function<ClockReading()>;
