// The hive parser on any bytes: it never crashes, a hive it accepts writes back byte for
// byte, and a value set in it reads back after a second parse with every other value as it
// was.

#include "RegistryHive.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString root = QStringLiteral("HKEY_LOCAL_MACHINE");
    std::optional<RegistryHive> hive = RegistryHive::Parse(bytes, root);
    if (!hive)
        return 0;
    Check(hive->ToBytes() == bytes);

    const QStringList keys = hive->KeyPaths();
    QList<QList<RegValue>> before;
    for (const QString &key : keys)
        before.append(hive->Values(key));

    const QString key = keys.isEmpty() ? QStringLiteral("Software\\Brannoc\\ComPort") : keys.last();
    const RegValue text{QStringLiteral("Fuzz \"\\= \u017e"), REG_SZ,
                        QByteArray("a\"b\\c\x9e\r\n=\0", 11)};
    const RegValue number{QStringLiteral("FuzzNumber"), REG_DWORD, QByteArray("\x80\x25\0\0", 4)};
    Check(hive->SetValue(key, text));
    Check(hive->SetValue(key, number));

    const std::optional<RegistryHive> again = RegistryHive::Parse(hive->ToBytes(), root);
    Check(again.has_value());
    Check(again->KeyPaths().mid(0, keys.size()) == keys);
    for (const RegValue &set : {text, number}) {
        const std::optional<RegValue> read = again->Value(key, set.name);
        Check(read && read->type == set.type && read->data == set.data);
    }
    for (qsizetype k = 0; k < keys.size(); ++k) {
        for (const RegValue &value : before[k]) {
            const bool overwritten = keys[k].compare(key, Qt::CaseInsensitive) == 0
                && (value.name.compare(text.name, Qt::CaseInsensitive) == 0
                    || value.name.compare(number.name, Qt::CaseInsensitive) == 0);
            if (!overwritten)
                Check(again->Value(keys[k], value.name) == value);
        }
    }
    return 0;
}
