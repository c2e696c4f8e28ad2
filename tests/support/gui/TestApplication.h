#pragma once

// Test main for the window's parts: the program's own application object, with the error
// recorder in place of the modal error box, and the whole run in an environment of its own.

#include "Application.h"
#include "ErrorRecorder.h"
#include "IsolatedEnvironment.h"

#include <QTest>

// Makes the recorder the application's error box.
void installErrorRecorder(TApplication &app);

#define QUELMARO_TEST_MAIN(TestObject) \
    int main(int argc, char **argv) \
    { \
        TApplication app(argc, argv); \
        const IsolatedTestRun isolated; \
        if (!isolated.isReady()) \
            return 1; \
        app.Initialize(); \
        app.SetTitle(QStringLiteral("TComPort ver. 2.10 example")); \
        installErrorRecorder(app); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }
