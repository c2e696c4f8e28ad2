#include "SettingsText.h"

#include <array>

namespace {

constexpr std::array BaudRatesTable
    = {"Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
       "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
constexpr std::array DataBitsTable = {"5", "6", "7", "8"};
constexpr std::array StopBitsTable = {"1", "1.5", "2"};
constexpr std::array ParityTable = {"None", "Odd", "Even", "Mark", "Space"};
constexpr std::array FlowControlTable = {"Hardware", "Software", "None", "Custom"};

static_assert(BaudRatesTable.size() == br256000 + 1 && DataBitsTable.size() == dbEight + 1
              && StopBitsTable.size() == sbTwoStopBits + 1 && ParityTable.size() == prSpace + 1
              && FlowControlTable.size() == fcCustom + 1);

template <std::size_t N> QStringList texts(const std::array<const char *, N> &texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QLatin1String(text));
    return list;
}

template <class E, std::size_t N>
E fromText(const std::array<const char *, N> &texts, const QString &text, E fallback)
{
    const QString wanted = upperCaseAscii(text);
    for (std::size_t i = 0; i < N; ++i) {
        if (upperCaseAscii(QLatin1String(texts[i])) == wanted)
            return E(i);
    }
    return fallback;
}

} // namespace

QString upperCaseAscii(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return out;
}

QStringList baudRateTexts()
{
    return texts(BaudRatesTable);
}
QStringList dataBitsTexts()
{
    return texts(DataBitsTable);
}
QStringList stopBitsTexts()
{
    return texts(StopBitsTable);
}
QStringList parityTexts()
{
    return texts(ParityTable);
}
QStringList flowControlTexts()
{
    return texts(FlowControlTable);
}

QString baudRateText(TBaudRate value)
{
    return QLatin1String(BaudRatesTable.at(value));
}
QString dataBitsText(TDataBits value)
{
    return QLatin1String(DataBitsTable.at(value));
}
QString stopBitsText(TStopBits value)
{
    return QLatin1String(StopBitsTable.at(value));
}
QString parityText(TParityBits value)
{
    return QLatin1String(ParityTable.at(value));
}
QString flowControlText(TFlowControl value)
{
    return QLatin1String(FlowControlTable.at(value));
}

TBaudRate baudRateFromText(const QString &text)
{
    return fromText(BaudRatesTable, text, br9600);
}

TDataBits dataBitsFromText(const QString &text)
{
    return fromText(DataBitsTable, text, dbEight);
}

TStopBits stopBitsFromText(const QString &text)
{
    return fromText(StopBitsTable, text, sbOneStopBit);
}

TParityBits parityFromText(const QString &text)
{
    return fromText(ParityTable, text, prNone);
}

TFlowControl flowControlFromText(const QString &text)
{
    return fromText(FlowControlTable, text, fcCustom);
}
