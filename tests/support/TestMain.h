#pragma once

// Test main for the parts without a window: a plain QCoreApplication for the event loop, and
// the whole run in an environment of its own.

#include "ErrorRecorder.h"
#include "IsolatedEnvironment.h"

#include <QCoreApplication>
#include <QTest>

#define QUELMARO_CORE_TEST_MAIN(TestObject) \
    int main(int argc, char **argv) \
    { \
        QCoreApplication app(argc, argv); \
        const IsolatedTestRun isolated; \
        if (!isolated.isReady()) \
            return 1; \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }
