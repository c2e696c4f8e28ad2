#include "ErrorRecorder.h"

#include "ComPort.h"
#include "Exception.h"

ErrorRecorder &ErrorRecorder::Instance()
{
    static ErrorRecorder recorder;
    return recorder;
}

void ErrorRecorder::Record(const QString &caption, const QString &text)
{
    m_records.append({caption, text});
}

void ErrorRecorder::Record(const std::exception &error)
{
    const auto *own = dynamic_cast<const Exception *>(&error);
    Record(QString(), own ? own->Message() : QString::fromLocal8Bit(error.what()));
}

void ErrorRecorder::Watch(TComPort &port)
{
    port.OnFailure = [this](TComPort *, const std::exception &error) { Record(error); };
}

QStringList ErrorRecorder::Texts() const
{
    QStringList texts;
    for (const auto &r : m_records)
        texts << r.text;
    return texts;
}
