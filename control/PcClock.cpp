#include "PcClock.h"

namespace {

QString format(const std::tm &local, const char *format)
{
    char text[128];
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    return QString::fromLocal8Bit(text, qsizetype(n));
}

} // namespace

ClockReading makeClockReading(const std::tm &local)
{
    ClockReading r;
    r.date = QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    r.time
        = QTime(local.tm_hour, local.tm_min, qMin(local.tm_sec, 59)); // a leap second reads as :59
    r.dateText = format(local, "%x");
    r.timeText = format(local, "%X");
    return r;
}

ClockReading readPcClock()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return makeClockReading(local);
}
