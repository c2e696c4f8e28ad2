#pragma once

// The program's 8-bit code page is Windows-1250: every byte is one character, both ways.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

QString ansiToString(QByteArrayView bytes);
// Characters that code page 1250 cannot hold become '?'.
QByteArray stringToAnsi(QStringView text);
// Appends the decoded bytes to `out` without a temporary string.
void appendAnsi(QString &out, QByteArrayView bytes);
