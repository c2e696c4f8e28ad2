#pragma once

// What the error box would have shown, recorded instead of shown. Tests without the window
// run their handlers through errors().dispatch() and let ports report to errors().watch();
// the window's tests install the recorder as the application's error box.

#include "Exception.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <stdexcept>

class TComPort;

struct ErrorBoxRecord
{
    QString caption;
    QString text;
};

class ErrorRecorder
{
public:
    static ErrorRecorder &instance();

    void record(const QString &caption, const QString &text);
    // The message of a failure, as the box takes it.
    void record(const std::exception &error);

    // Runs a handler as the application would: what it throws is recorded.
    template <class F> void dispatch(F &&handler) noexcept
    {
        reportFailures(handler, [this](const std::exception &e) { record(e); });
    }
    // Records what the port reports by itself.
    void watch(TComPort &port);

    const QList<ErrorBoxRecord> &records() const { return m_records; }
    QStringList texts() const;
    void clear() { m_records.clear(); }

private:
    QList<ErrorBoxRecord> m_records;
};

inline ErrorRecorder &errors()
{
    return ErrorRecorder::instance();
}
