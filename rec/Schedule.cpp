#include "Schedule.h"

#include <algorithm>

namespace Recorder {

namespace {

qint64 msRoundedUp(qint64 us)
{
    return us <= 0 ? 0 : (us + 999) / 1000;
}

} // namespace

Schedule::Schedule(const ScheduleSettings &settings, const Clock &clock)
    : m_settings(settings), m_clock(clock)
{ }

bool Schedule::waiting() const
{
    return !begun() && msUntilStart() > 0;
}

qint64 Schedule::msUntilStart() const
{
    if (!m_settings.startMs)
        return 0;
    return std::max<qint64>(0, *m_settings.startMs - m_clock.wallMs());
}

void Schedule::begin()
{
    if (!m_beginUs)
        m_beginUs = m_clock.monotonicUs();
}

qint64 Schedule::elapsedUs() const
{
    return m_beginUs ? m_clock.monotonicUs() - *m_beginUs : 0;
}

bool Schedule::takeReading(qint64 elapsedUs)
{
    if (!begun() || finished())
        return false;
    if (m_settings.intervalUs) {
        const qint64 tick = elapsedUs / *m_settings.intervalUs;
        if (m_lastTick && tick <= *m_lastTick) {
            ++m_skipped;
            return false;
        }
        m_lastTick = tick;
    }
    ++m_readings;
    return true;
}

bool Schedule::pollDue()
{
    if (!begun() || !m_settings.poll || !m_settings.intervalUs || finished())
        return false;
    const qint64 now = elapsedUs();
    if (now < m_nextPollUs)
        return false;
    m_nextPollUs = (now / *m_settings.intervalUs + 1) * *m_settings.intervalUs;
    return true;
}

bool Schedule::finished() const
{
    if (!begun())
        return false;
    if (m_settings.count && m_readings >= *m_settings.count)
        return true;
    return m_settings.durationUs && elapsedUs() >= *m_settings.durationUs;
}

std::optional<qint64> Schedule::nextEventMs() const
{
    if (!begun())
        return std::min(msUntilStart(), StartCheckMs);
    if (finished())
        return 0;
    std::optional<qint64> nextUs;
    if (m_settings.poll && m_settings.intervalUs)
        nextUs = m_nextPollUs;
    if (m_settings.durationUs)
        nextUs = std::min(nextUs.value_or(*m_settings.durationUs), *m_settings.durationUs);
    if (!nextUs)
        return std::nullopt;
    return msRoundedUp(*nextUs - elapsedUs());
}

std::optional<double> Schedule::progress() const
{
    std::optional<double> done;
    if (m_settings.durationUs)
        done = double(elapsedUs()) / double(*m_settings.durationUs);
    if (m_settings.count)
        done = std::max(done.value_or(0), double(m_readings) / double(*m_settings.count));
    if (done)
        done = std::clamp(*done, 0.0, 1.0);
    return done;
}

} // namespace Recorder
