#include "ErrorRecorder.h"

#include "ComPort.h"
#include "Exception.h"

ErrorRecorder &ErrorRecorder::instance()
{
    static ErrorRecorder recorder;
    return recorder;
}

void ErrorRecorder::record(const QString &caption, const QString &text)
{
    m_records.append({caption, text});
}

void ErrorRecorder::record(const std::exception &error)
{
    const auto *own = dynamic_cast<const Exception *>(&error);
    record(QString(), own ? own->Message() : QString::fromLocal8Bit(error.what()));
}

void ErrorRecorder::watch(TComPort &port)
{
    port.OnFailure = [this](TComPort *, const std::exception &error) {
        record(error);
    };
}

QStringList ErrorRecorder::texts() const
{
    QStringList texts;
    for (const auto &r : m_records)
        texts << r.text;
    return texts;
}
