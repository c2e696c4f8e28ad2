#include "TestApplication.h"

void installErrorRecorder(TApplication &app)
{
    app.setErrorBox(
        [](const QString &caption, const QString &text) { errors().record(caption, text); });
}
