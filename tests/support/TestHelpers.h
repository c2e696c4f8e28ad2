#pragma once

// Small helpers several tests share.

#include "ComPort.h"
#include "PcClock.h"

#include <optional>

// The EComPort an operation throws, if any.
template <class F> std::optional<EComPort> failureOf(F &&operation)
{
    try {
        operation();
    } catch (const EComPort &e) {
        return e;
    }
    return std::nullopt;
}

// A PC clock that always reads the same moment, with the texts the label shows.
inline PcClock fixedClock(QDate date, QTime time, QString dateText, QString timeText)
{
    return [=] {
        return ClockReading{date, time, dateText, timeText};
    };
}
