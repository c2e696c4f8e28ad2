#include "SettingsText.h"

#include <array>

namespace {

constexpr std::array kBaudRates = {"Custom", "110",   "300",   "600",    "1200",   "2400",
                                   "4800",   "9600",  "14400", "19200",  "38400",  "56000",
                                   "57600",  "115200", "128000", "256000"};
constexpr std::array kDataBits = {"5", "6", "7", "8"};
constexpr std::array kStopBits = {"1", "1.5", "2"};
constexpr std::array kParity = {"None", "Odd", "Even", "Mark", "Space"};
constexpr std::array kFlowControl = {"Hardware", "Software", "None", "Custom"};

static_assert(kBaudRates.size() == br256000 + 1 && kDataBits.size() == dbEight + 1
              && kStopBits.size() == sbTwoStopBits + 1 && kParity.size() == prSpace + 1
              && kFlowControl.size() == fcCustom + 1);

template <std::size_t N> QStringList Texts(const std::array<const char *, N> &texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QLatin1String(text));
    return list;
}

template <class E, std::size_t N>
E FromText(const std::array<const char *, N> &texts, const QString &text, E fallback)
{
    const QString wanted = UpperCaseAscii(text);
    for (std::size_t i = 0; i < N; ++i) {
        if (UpperCaseAscii(QLatin1String(texts[i])) == wanted)
            return E(i);
    }
    return fallback;
}

} // namespace

QString UpperCaseAscii(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return out;
}

QStringList BaudRateTexts() { return Texts(kBaudRates); }
QStringList DataBitsTexts() { return Texts(kDataBits); }
QStringList StopBitsTexts() { return Texts(kStopBits); }
QStringList ParityTexts() { return Texts(kParity); }
QStringList FlowControlTexts() { return Texts(kFlowControl); }

QString BaudRateText(TBaudRate value) { return QLatin1String(kBaudRates.at(value)); }
QString DataBitsText(TDataBits value) { return QLatin1String(kDataBits.at(value)); }
QString StopBitsText(TStopBits value) { return QLatin1String(kStopBits.at(value)); }
QString ParityText(TParityBits value) { return QLatin1String(kParity.at(value)); }
QString FlowControlText(TFlowControl value) { return QLatin1String(kFlowControl.at(value)); }

TBaudRate BaudRateFromText(const QString &text)
{
    return FromText(kBaudRates, text, br9600);
}

TDataBits DataBitsFromText(const QString &text)
{
    return FromText(kDataBits, text, dbEight);
}

TStopBits StopBitsFromText(const QString &text)
{
    return FromText(kStopBits, text, sbOneStopBit);
}

TParityBits ParityFromText(const QString &text)
{
    return FromText(kParity, text, prNone);
}

TFlowControl FlowControlFromText(const QString &text)
{
    return FromText(kFlowControl, text, fcCustom);
}
