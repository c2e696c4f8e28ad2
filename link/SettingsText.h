#pragma once

// The fixed text of each value of the port's main settings: the settings dialog lists them,
// the stored settings hold them. A text becomes a value by comparing it, with the letters a-z
// raised to upper case on both sides, with each text in order; one that matches none gives
// the setting's fallback.

#include "ComPort.h"

#include <QString>
#include <QStringList>

// The letters a-z raised to upper case; every other character stays as it is.
QString upperCaseAscii(const QString &text);

// In the order of the values.
QStringList baudRateTexts();
QStringList dataBitsTexts();
QStringList stopBitsTexts();
QStringList parityTexts();
QStringList flowControlTexts();

QString baudRateText(TBaudRate value);
QString dataBitsText(TDataBits value);
QString stopBitsText(TStopBits value);
QString parityText(TParityBits value);
QString flowControlText(TFlowControl value);

TBaudRate baudRateFromText(const QString &text); // br9600 when none matches
TDataBits dataBitsFromText(const QString &text); // dbEight
TStopBits stopBitsFromText(const QString &text); // sbOneStopBit
TParityBits parityFromText(const QString &text); // prNone
TFlowControl flowControlFromText(const QString &text); // fcCustom, which changes nothing
