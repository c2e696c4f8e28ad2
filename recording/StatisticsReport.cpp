#include "StatisticsReport.h"

#include "Reading.h"

#include <cmath>

namespace Recording {

namespace {

void appendJsonNumber(QByteArray &out, std::optional<double> value)
{
    if (value && std::isfinite(*value))
        appendValue(out, *value);
    else
        out.append("null");
}

void appendKey(QByteArray &out, const char *key)
{
    out.append('"');
    out.append(key);
    out.append("\":");
}

QString deviationText(std::optional<double> value)
{
    return value ? QString::number(*value, 'e', 6) : QStringLiteral("-");
}

QLatin1StringView plural(qsizetype count)
{
    return QLatin1StringView(count == 1 ? "" : "s");
}

QString withUnit(double value, const QString &unit)
{
    return unit.isEmpty() ? formatValue(value) : formatValue(value) + u' ' + unit;
}

} // namespace

QByteArray statisticsJson(std::span<const SeriesStatistics> series)
{
    QByteArray out = "{\"series\":[";
    for (size_t s = 0; s < series.size(); ++s) {
        const SeriesStatistics &stats = series[s];
        if (s > 0)
            out.append(',');
        out.append('{');
        appendKey(out, "unit");
        appendJsonString(out, stats.unit);
        out.append(',');
        appendKey(out, "count");
        out.append(QByteArray::number(stats.count));
        out.append(',');
        appendKey(out, "mean");
        appendJsonNumber(out, stats.mean);
        out.append(',');
        appendKey(out, "stddev");
        appendJsonNumber(out, stats.stddev);
        out.append(',');
        appendKey(out, "min");
        appendJsonNumber(out, stats.min);
        out.append(',');
        appendKey(out, "max");
        appendJsonNumber(out, stats.max);
        out.append(',');
        appendKey(out, "last");
        appendJsonNumber(out, stats.last);
        out.append(',');
        appendKey(out, "tau0_s");
        appendJsonNumber(out, stats.tau0);
        out.append(',');
        appendKey(out, "gaps");
        out.append(QByteArray::number(stats.gaps));
        out.append(',');
        appendKey(out, "stability");
        out.append('[');
        for (size_t p = 0; p < stats.stability.size(); ++p) {
            const StabilityPoint &point = stats.stability[p];
            if (p > 0)
                out.append(',');
            out.append('{');
            appendKey(out, "m");
            out.append(QByteArray::number(point.m));
            out.append(',');
            appendKey(out, "tau_s");
            appendJsonNumber(out, point.tau);
            out.append(',');
            appendKey(out, "n");
            if (point.oadev)
                out.append(QByteArray::number(point.oadevTerms));
            else
                out.append("null");
            out.append(',');
            appendKey(out, "adev");
            appendJsonNumber(out, point.adev);
            out.append(',');
            appendKey(out, "oadev");
            appendJsonNumber(out, point.oadev);
            out.append(',');
            appendKey(out, "mdev");
            appendJsonNumber(out, point.mdev);
            out.append('}');
        }
        out.append("]}");
    }
    out.append("]}");
    return out;
}

QString statisticsTable(std::span<const SeriesStatistics> series)
{
    if (series.empty())
        return QStringLiteral("No readings.\n");
    QString out;
    for (size_t s = 0; s < series.size(); ++s) {
        const SeriesStatistics &stats = series[s];
        if (s > 0)
            out += u'\n';
        out += QStringLiteral("Series %1: %2 reading%3 in %4, %5 gap%6\n")
                   .arg(s + 1)
                   .arg(stats.count)
                   .arg(plural(stats.count))
                   .arg(stats.unit.isEmpty() ? QStringLiteral("no unit") : stats.unit)
                   .arg(stats.gaps)
                   .arg(plural(stats.gaps));
        const auto line = [&](const char *label, const QString &value) {
            out += QStringLiteral("  %1 %2\n").arg(QLatin1StringView(label), -9).arg(value);
        };
        line("mean", withUnit(stats.mean, stats.unit));
        line("std dev", stats.stddev ? withUnit(*stats.stddev, stats.unit) : QStringLiteral("-"));
        line("minimum", withUnit(stats.min, stats.unit));
        line("maximum", withUnit(stats.max, stats.unit));
        line("last", withUnit(stats.last, stats.unit));
        line("tau0",
             stats.tau0 ? formatValue(*stats.tau0) + QStringLiteral(" s")
                        : QStringLiteral("unknown"));
        if (stats.stability.empty())
            continue;
        out += QStringLiteral("\n  %1 %2 %3 %4 %5 %6\n")
                   .arg(QStringLiteral("m"), 9)
                   .arg(QStringLiteral("tau (s)"), 14)
                   .arg(QStringLiteral("n"), 9)
                   .arg(QStringLiteral("ADEV"), 13)
                   .arg(QStringLiteral("OADEV"), 13)
                   .arg(QStringLiteral("MDEV"), 13);
        for (const StabilityPoint &point : stats.stability) {
            out += QStringLiteral("  %1 %2 %3 %4 %5 %6\n")
                       .arg(point.m, 9)
                       .arg(point.tau ? formatValue(*point.tau) : QStringLiteral("-"), 14)
                       .arg(point.oadev ? QString::number(point.oadevTerms) : QStringLiteral("-"),
                            9)
                       .arg(deviationText(point.adev), 13)
                       .arg(deviationText(point.oadev), 13)
                       .arg(deviationText(point.mdev), 13);
        }
        out += QStringLiteral("  n: differences in the overlapping sum; deviations in %1.\n")
                   .arg(stats.unit.isEmpty() ? QStringLiteral("the readings' unit") : stats.unit);
    }
    return out;
}

} // namespace Recording
