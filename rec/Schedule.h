#pragma once

// When the recorder does what: the wait for --start, the ticks of --interval (which reading
// is recorded, which skipped), the polls, and the end by --duration or --count. No timers and
// no I/O here: the session asks, on the clock it was given, and arms one timer for the answer
// of nextEventMs().

#include "Clock.h"

#include <optional>

namespace Recorder {

struct ScheduleSettings
{
    std::optional<qint64> startMs; // wall clock; none: at once
    std::optional<qint64> intervalUs;
    bool poll = false; // a command every interval
    std::optional<qint64> durationUs;
    std::optional<qint64> count; // readings
};

class Schedule
{
public:
    // The longest the session sleeps while waiting for the start: the wall clock may be set
    // meanwhile, and the status line counts down.
    static constexpr qint64 StartCheckMs = 1000;

    Schedule(const ScheduleSettings &settings, const Clock &clock);

    // Waiting for the start; the recording begins with begin(), once this is false.
    bool waiting() const;
    qint64 msUntilStart() const; // 0 when due
    void begin();
    bool begun() const { return m_beginUs.has_value(); }
    // Monotonic time since begin(); 0 before.
    qint64 elapsedUs() const;

    // A reading whose line completed at `elapsedUs` (the time its row gets): true when it is
    // to be recorded. Before begin() none is; with --interval the first of each tick is, the
    // others are counted as skipped.
    bool takeReading(qint64 elapsedUs);
    // True when a poll is due now; the next one is then due at the following tick. Polls the
    // session was too late for are not made up: one poll per call at most.
    bool pollDue();
    bool finished() const;
    // How long the session may sleep before it has to ask again; none: nothing to wait for.
    std::optional<qint64> nextEventMs() const;
    // How far the run is towards its end by --duration or --count, 0 .. 1; none without one.
    std::optional<double> progress() const;

    qint64 readings() const { return m_readings; }
    qint64 skipped() const { return m_skipped; }

private:
    ScheduleSettings m_settings;
    const Clock &m_clock;
    std::optional<qint64> m_beginUs;
    std::optional<qint64> m_lastTick; // interval tick of the last recorded reading
    qint64 m_nextPollUs = 0;
    qint64 m_readings = 0;
    qint64 m_skipped = 0;
};

} // namespace Recorder
