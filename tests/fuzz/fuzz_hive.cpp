// The hive parser on any bytes: it never crashes, a hive it accepts writes back byte for
// byte, and a value set in it reads back after a second parse with every other value as it
// was. Which key, name, type and data are set, and under which root the bytes are read, all
// come from the input, so the fuzzer steers them as it does the file.

#include "AnsiText.h"
#include "RegistryHive.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Choices and material drawn from the input: numbers from a generator seeded with the input's
// hash, texts cut out of the input itself.
class Draw
{
public:
    explicit Draw(QByteArrayView input) : m_input(input)
    {
        m_state = 14695981039346656037ull;
        for (char c : input)
            m_state = (m_state ^ quint8(c)) * 1099511628211ull;
    }

    quint32 Number()
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return quint32(m_state >> 33);
    }
    quint32 Below(quint32 n) { return n == 0 ? 0 : Number() % n; }

    // Up to `maxSize` bytes of the input from a drawn place.
    QByteArray Bytes(quint32 maxSize)
    {
        if (m_input.isEmpty())
            return {};
        const qsizetype at = Below(quint32(m_input.size()));
        const qsizetype size = qMin<qsizetype>(Below(maxSize + 1), m_input.size() - at);
        return m_input.sliced(at, size).toByteArray();
    }

    // A text of the input's characters that can name a value: no line breaks.
    QString Name(quint32 maxSize)
    {
        QByteArray bytes = Bytes(maxSize);
        bytes.removeIf([](char c) { return c == '\r' || c == '\n'; });
        return ansiToString(bytes);
    }

private:
    QByteArrayView m_input;
    quint64 m_state = 0;
};

QString SwapCase(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        c = c.isUpper() ? c.toLower() : c.toUpper();
    return RegistryHive::isValidValueName(out) && out.compare(text, Qt::CaseInsensitive) == 0
        ? out
        : text;
}

QString KeyPath(Draw &draw, const QStringList &keys)
{
    const QString existing = keys.isEmpty() ? QString() : keys[draw.Below(quint32(keys.size()))];
    switch (draw.Below(4)) {
    case 0:
        if (!existing.isEmpty())
            return existing;
        break;
    case 1:
        if (!existing.isEmpty())
            return SwapCase(existing);
        break;
    default:
        break;
    }
    QStringList parts = draw.Name(24).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        parts << QStringLiteral("Fuzz");
    if (draw.Below(2) == 0 && !existing.isEmpty())
        parts.prepend(existing); // a key below one the file has
    return parts.join(QLatin1Char('\\'));
}

RegValue NewValue(Draw &draw, const RegistryHive &hive, const QString &key)
{
    RegValue value;
    const QList<RegValue> values = hive.values(key);
    switch (draw.Below(4)) {
    case 0: // one the key has, in any case; a file may hold names that cannot be written
        if (!values.isEmpty()) {
            value.name = values[draw.Below(quint32(values.size()))].name;
            if (draw.Below(2) == 0)
                value.name = SwapCase(value.name);
            if (RegistryHive::isValidValueName(value.name))
                break;
        }
        [[fallthrough]];
    case 1:
        value.name = draw.Below(3) == 0 ? QString() : draw.Name(16);
        break;
    default:
        value.name = draw.Name(16);
        break;
    }

    static const quint32 Types[]
        = {REG_SZ, REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_DWORD, REG_BINARY, REG_MULTI_SZ, REG_NONE};
    const quint32 pick = draw.Below(sizeof Types / sizeof Types[0] + 1);
    value.type = pick < sizeof Types / sizeof Types[0] ? Types[pick] : draw.Number();
    value.data = draw.Bytes(32);
    if (value.type == REG_SZ && draw.Below(2) == 0) {
        // A text as the store writes it: one line, one terminating zero.
        value.data.removeIf([](char c) { return c == '\0' || c == '\r' || c == '\n'; });
        value.data.append('\0');
    } else if (value.type == REG_DWORD && draw.Below(3) != 0) {
        value.data = (value.data + QByteArray(4, '\0')).left(4);
    }
    return value;
}

void RoundTrip(QByteArrayView bytes, const QString &root, Draw &draw)
{
    std::optional<RegistryHive> hive = RegistryHive::parse(bytes, root);
    if (!hive)
        return;
    Check(hive->toBytes() == bytes);

    const QStringList keys = hive->keyPaths();
    QList<QList<RegValue>> before;
    for (const QString &key : keys)
        before.append(hive->values(key));

    const QString key = KeyPath(draw, keys);
    const RegValue set = NewValue(draw, *hive, key);
    Check(RegistryHive::isValidKeyPath(key) && RegistryHive::isValidValueName(set.name));
    Check(hive->setValue(key, set));

    const QByteArray written = hive->toBytes();
    const std::optional<RegistryHive> again = RegistryHive::parse(written, root);
    Check(again.has_value());
    Check(again->toBytes() == written);
    Check(again->keyPaths().mid(0, keys.size()) == keys);
    Check(again->KeyExists(key));
    const std::optional<RegValue> read = again->value(key, set.name);
    Check(read && read->type == set.type && read->data == set.data
          && read->name.compare(set.name, Qt::CaseInsensitive) == 0);
    for (qsizetype k = 0; k < keys.size(); ++k) {
        for (const RegValue &value : before[k]) {
            const bool overwritten = keys[k].compare(key, Qt::CaseInsensitive) == 0
                && value.name.compare(set.name, Qt::CaseInsensitive) == 0;
            if (!overwritten)
                Check(again->value(keys[k], value.name) == value);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Draw draw(bytes);
    // Each input under both roots: as its own hive, and with its keys foreign, or the reverse.
    const QString roots[]
        = {QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("HKEY_CURRENT_USER")};
    const quint32 first = draw.Below(2);
    for (quint32 round = 0; round < 4; ++round)
        RoundTrip(bytes, roots[(first + round) % 2], draw);
    return 0;
}
