#include "Statistics.h"

#include <algorithm>
#include <cmath>

namespace Recording {

void RunningStats::add(double value)
{
    if (m_count == 0) {
        m_reference = value;
        m_min = value;
        m_max = value;
    }
    // Both are doubles, so the difference is exact in long double however close they are.
    const long double shifted = static_cast<long double>(value) - m_reference;
    ++m_count;
    const long double delta = shifted - m_mean;
    m_mean += delta / m_count;
    m_squares += delta * (shifted - m_mean);
    m_min = std::min(m_min, value);
    m_max = std::max(m_max, value);
    m_last = value;
}

double RunningStats::mean() const
{
    return double(m_reference + m_mean);
}

std::optional<double> RunningStats::stddev() const
{
    if (m_count < 2)
        return std::nullopt;
    return double(std::sqrt(m_squares / (m_count - 1)));
}

bool isFunctionCommand(QStringView text)
{
    text = text.trimmed();
    if (text.size() < 2 || text.front() != u'F')
        return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [](QChar c) { return c >= u'0' && c <= u'9'; });
}

std::vector<Series> splitSeries(std::span<const Record> records)
{
    std::vector<Series> series;
    bool open = false;
    for (const Record &record : records) {
        switch (record.kind) {
        case RecordKind::Reading:
            if (!open || series.back().unit != record.unit) {
                series.emplace_back();
                series.back().unit = record.unit;
                open = true;
            }
            series.back().values.push_back(record.value);
            series.back().elapsedUs.push_back(record.elapsedUs);
            break;
        case RecordKind::Gap:
            if (open)
                ++series.back().gaps;
            break;
        case RecordKind::Sent:
            if (isFunctionCommand(record.text))
                open = false;
            break;
        case RecordKind::Text:
            break;
        }
    }
    return series;
}

std::optional<double> medianSpacing(std::span<const qint64> elapsedUs)
{
    if (elapsedUs.size() < 2)
        return std::nullopt;
    std::vector<qint64> spacing(elapsedUs.size() - 1);
    for (size_t i = 0; i < spacing.size(); ++i)
        spacing[i] = elapsedUs[i + 1] - elapsedUs[i];
    const auto middle = spacing.begin() + spacing.size() / 2;
    std::nth_element(spacing.begin(), middle, spacing.end());
    double median = double(*middle);
    if (spacing.size() % 2 == 0)
        median = (median + double(*std::max_element(spacing.begin(), middle))) / 2;
    if (median <= 0)
        return std::nullopt;
    return median / 1e6;
}

std::vector<qsizetype> defaultFactors(qsizetype readings)
{
    std::vector<qsizetype> factors;
    for (qsizetype decade = 1;; decade *= 10) {
        for (const qsizetype step : {1, 2, 5}) {
            const qsizetype m = step * decade;
            if (m > readings / 2)
                return factors;
            factors.push_back(m);
        }
    }
}

std::vector<StabilityPoint> stability(std::span<const double> readings,
                                      std::span<const qsizetype> factors,
                                      std::optional<double> tau0)
{
    const qsizetype count = qsizetype(readings.size());
    // Phase in units of tau0, of the readings minus the first: x_0 = 0, x_i+1 = x_i + y_i+1.
    std::vector<long double> x(count + 1);
    const long double reference = count > 0 ? readings[0] : 0.0;
    x[0] = 0;
    for (qsizetype i = 0; i < count; ++i)
        x[i + 1] = x[i] + (static_cast<long double>(readings[i]) - reference);

    const qsizetype n = count + 1; // phase points
    std::vector<StabilityPoint> points;
    points.reserve(factors.size());
    for (const qsizetype m : factors) {
        StabilityPoint point;
        point.m = m;
        if (tau0)
            point.tau = double(m) * *tau0;
        if (m < 1) {
            points.push_back(point);
            continue;
        }
        const long double mm = m;

        // Non-overlapping: differences of successive block means, each block m readings.
        const qsizetype blocks = count / m;
        if (blocks >= 2) {
            long double sum = 0;
            long double previous = x[m] - x[0];
            for (qsizetype k = 1; k < blocks; ++k) {
                const long double block = x[(k + 1) * m] - x[k * m];
                const long double difference = block - previous;
                sum += difference * difference;
                previous = block;
            }
            point.adevTerms = blocks - 1;
            point.adev = double(std::sqrt(sum / (2 * (blocks - 1) * mm * mm)));
        }

        // Overlapping and modified share the second differences d_i; the modified one sums
        // them over a window of m, slid along instead of summed afresh.
        const qsizetype terms = n - 2 * m;
        const qsizetype modifiedTerms = n - 3 * m + 1;
        if (terms >= 1) {
            const auto d = [&](qsizetype i) {
                return x[i + 2 * m] - 2 * x[i + m] + x[i];
            };
            long double sum = 0;
            long double modifiedSum = 0;
            long double window = 0;
            for (qsizetype i = 0; i < terms; ++i) {
                const long double di = d(i);
                sum += di * di;
                if (modifiedTerms >= 1) {
                    window += di;
                    if (i >= m)
                        window -= d(i - m);
                    if (i >= m - 1) // window j = i - m + 1; the last one ends at terms - 1
                        modifiedSum += window * window;
                }
            }
            point.oadevTerms = terms;
            point.oadev = double(std::sqrt(sum / (2 * mm * mm * terms)));
            if (modifiedTerms >= 1) {
                point.mdevTerms = modifiedTerms;
                point.mdev
                    = double(std::sqrt(modifiedSum / (2 * mm * mm * mm * mm * modifiedTerms)));
            }
        }
        points.push_back(point);
    }
    return points;
}

SeriesStatistics seriesStatistics(const Series &series, const StatisticsOptions &options)
{
    RunningStats running;
    for (const double value : series.values)
        running.add(value);

    SeriesStatistics result;
    result.unit = series.unit;
    result.count = running.count();
    result.mean = running.mean();
    result.stddev = running.stddev();
    result.min = running.min();
    result.max = running.max();
    result.last = running.last();
    result.gaps = series.gaps;
    result.tau0 = options.tau0 ? options.tau0 : medianSpacing(series.elapsedUs);
    const std::vector<qsizetype> factors
        = options.factors.empty() ? defaultFactors(result.count) : options.factors;
    result.stability = stability(series.values, factors, result.tau0);
    return result;
}

std::vector<SeriesStatistics> recordStatistics(std::span<const Record> records,
                                               const StatisticsOptions &options)
{
    std::vector<SeriesStatistics> result;
    for (const Series &series : splitSeries(records))
        result.push_back(seriesStatistics(series, options));
    return result;
}

} // namespace Recording
