#pragma once

// The program's 8-bit code page is Windows-1250: every byte is one character, both ways.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

QString AnsiToString(QByteArrayView bytes);
// Characters that code page 1250 cannot hold become '?'.
QByteArray StringToAnsi(QStringView text);
// Appends the decoded bytes to `out` without a temporary string.
void AppendAnsi(QString &out, QByteArrayView bytes);
