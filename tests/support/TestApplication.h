#pragma once

// Test main: the program's own application object (with a recorder in place of the modal
// error box) instead of the plain QApplication of QTEST_MAIN.

#include "Application.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QTest>

struct ErrorBoxRecord
{
    QString caption;
    QString text;
};

// Everything the error box would have shown since the last Clear().
class ErrorRecorder
{
public:
    static ErrorRecorder &Instance();
    void Install(TApplication &app);
    const QList<ErrorBoxRecord> &Records() const { return m_records; }
    QStringList Texts() const;
    void Clear() { m_records.clear(); }

private:
    QList<ErrorBoxRecord> m_records;
};

inline ErrorRecorder &Errors() { return ErrorRecorder::Instance(); }

#define QUELMARO_TEST_MAIN(TestObject)                                                         \
    int main(int argc, char **argv)                                                            \
    {                                                                                          \
        TApplication app(argc, argv);                                                          \
        app.Initialize();                                                                      \
        app.SetTitle(QStringLiteral("TComPort ver. 2.10 example"));                            \
        ErrorRecorder::Instance().Install(app);                                                \
        TestObject tc;                                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                                             \
        return QTest::qExec(&tc, argc, argv);                                                  \
    }
