#include "RunFigures.h"

#include <cmath>

namespace Recorder {

using Recording::RecordKind;

void RunFigures::add(const Recording::Record &record)
{
    // The same cuts as splitSeries(), one record at a time.
    switch (record.kind) {
    case RecordKind::Reading:
        if (!m_open || m_series.back().unit != record.unit) {
            m_series.emplace_back();
            m_series.back().unit = record.unit;
            m_open = true;
            m_unit = record.unit;
            m_current = {};
            m_differenceSquares = 0;
        }
        if (m_current.count() > 0) {
            const long double difference
                = (long double)record.value - (long double)m_current.last();
            m_differenceSquares += difference * difference;
        }
        m_current.add(record.value);
        m_series.back().values.push_back(record.value);
        m_series.back().elapsedUs.push_back(record.elapsedUs);
        break;
    case RecordKind::Gap:
        ++m_gaps;
        if (m_open)
            ++m_series.back().gaps;
        break;
    case RecordKind::Sent:
        if (Recording::isFunctionCommand(record.text))
            m_open = false;
        break;
    case RecordKind::Text:
        break;
    }
}

std::optional<double> RunFigures::allanDeviation() const
{
    const qsizetype n = m_current.count();
    if (n < 2)
        return std::nullopt;
    return double(std::sqrt(m_differenceSquares / (2.0L * (n - 1))));
}

} // namespace Recorder
