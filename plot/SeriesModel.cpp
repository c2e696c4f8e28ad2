#include "SeriesModel.h"

#include <algorithm>

namespace Plot {

using Recording::Record;
using Recording::RecordKind;

double SeriesModel::mapTime(const Record &record)
{
    // A recording appended to starts its elapsed time again from zero: that is a new anchor.
    if (!m_anchored || record.elapsedUs < m_lastElapsedUs) {
        m_anchored = true;
        m_anchorTimeMs = double(record.timeMs);
        m_anchorElapsedUs = record.elapsedUs;
    }
    m_lastElapsedUs = record.elapsedUs;
    const double time = m_anchorTimeMs + double(record.elapsedUs - m_anchorElapsedUs) / 1000.0;
    m_lastTimeMs = std::max(m_lastTimeMs, time);
    return m_lastTimeMs;
}

void SeriesModel::append(std::span<const Record> records)
{
    if (records.empty())
        return;
    for (const Record &record : records) {
        const double time = mapTime(record);
        switch (record.kind) {
        case RecordKind::Reading: {
            if (!m_open || m_series.back().data.unit != record.unit) {
                m_series.emplace_back();
                m_series.back().data.unit = record.unit;
                m_open = true;
                m_breakPending = false;
            }
            PlotSeries &series = m_series.back();
            if (m_breakPending && series.size() > 0)
                series.breaks.push_back(series.size());
            m_breakPending = false;
            if (series.size() == 0) {
                series.minValue = record.value;
                series.maxValue = record.value;
            }
            series.minValue = std::min(series.minValue, record.value);
            series.maxValue = std::max(series.maxValue, record.value);
            series.data.values.push_back(record.value);
            series.data.elapsedUs.push_back(record.elapsedUs);
            series.timeMs.push_back(time);
            ++m_readings;
            break;
        }
        case RecordKind::Gap:
            if (m_open) {
                ++m_series.back().data.gaps;
                m_breakPending = true;
            }
            break;
        case RecordKind::Sent:
            m_sent.push_back({time, record.text});
            if (Recording::isFunctionCommand(record.text))
                m_open = false;
            break;
        case RecordKind::Text:
            break;
        }
    }
    m_records += qsizetype(records.size());
    ++m_revision;
}

void SeriesModel::clear()
{
    const quint64 revision = m_revision;
    const quint64 generation = m_generation;
    *this = SeriesModel();
    m_revision = revision + 1;
    m_generation = generation + 1;
}

} // namespace Plot
