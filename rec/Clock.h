#pragma once

// The recorder's two clocks behind one small interface, so the timing logic runs in the tests
// on a clock they move by hand: the monotonic one for elapsed time, intervals and ends, the
// wall clock for the rows' times and for --start.

#include <QtGlobal>

namespace Recorder {

class Clock
{
public:
    virtual ~Clock() = default;
    virtual qint64 monotonicUs() const = 0; // never jumps; any origin
    virtual qint64 wallMs() const = 0; // milliseconds since the epoch
};

class SystemClock final : public Clock
{
public:
    qint64 monotonicUs() const override;
    qint64 wallMs() const override;
};

} // namespace Recorder
