#include "TestApplication.h"

ErrorRecorder &ErrorRecorder::Instance()
{
    static ErrorRecorder recorder;
    return recorder;
}

void ErrorRecorder::Install(TApplication &app)
{
    app.SetErrorBox([this](const QString &caption, const QString &text) {
        m_records.append({caption, text});
    });
}

QStringList ErrorRecorder::Texts() const
{
    QStringList texts;
    for (const auto &r : m_records)
        texts << r.text;
    return texts;
}
