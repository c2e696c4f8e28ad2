#pragma once

// Spins the event loop until a condition holds, for tests that wait on another process, a
// timer or a file that grows.

#include <QElapsedTimer>
#include <QtTest>

#include <functional>

// True once `done` holds; false when the time is up first.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}
