#pragma once

// The fixed text of each value of the port's main settings: the settings dialog lists them,
// the stored settings hold them. A text becomes a value by comparing it, with the letters a-z
// raised to upper case on both sides, with each text in order; one that matches none gives
// the setting's fallback.

#include "ComPort.h"

#include <QString>
#include <QStringList>

// The letters a-z raised to upper case; every other character stays as it is.
QString UpperCaseAscii(const QString &text);

// In the order of the values.
QStringList BaudRateTexts();
QStringList DataBitsTexts();
QStringList StopBitsTexts();
QStringList ParityTexts();
QStringList FlowControlTexts();

QString BaudRateText(TBaudRate value);
QString DataBitsText(TDataBits value);
QString StopBitsText(TStopBits value);
QString ParityText(TParityBits value);
QString FlowControlText(TFlowControl value);

TBaudRate BaudRateFromText(const QString &text);       // br9600 when none matches
TDataBits DataBitsFromText(const QString &text);       // dbEight
TStopBits StopBitsFromText(const QString &text);       // sbOneStopBit
TParityBits ParityFromText(const QString &text);       // prNone
TFlowControl FlowControlFromText(const QString &text); // fcCustom, which changes nothing
