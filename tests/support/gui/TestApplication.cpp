#include "TestApplication.h"

void InstallErrorRecorder(TApplication &app)
{
    app.SetErrorBox([](const QString &caption, const QString &text) {
        Errors().Record(caption, text);
    });
}
