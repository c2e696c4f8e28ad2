#include "Registry.h"

#include "AnsiText.h"
#include "ConfigFolder.h"
#include "RegistryFile.h"

#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

TRegistry::TRegistry() : m_folder(folder()) { }

TRegistry::~TRegistry() = default;

QString TRegistry::rootKeyName(HKEY root)
{
    return root == HKEY_LOCAL_MACHINE ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                      : QStringLiteral("HKEY_CURRENT_USER");
}

QString TRegistry::folder()
{
    const QString folder = qEnvironmentVariable("QUELMARO_REGISTRY_DIR");
    return folder.isEmpty() ? configFolder() + QStringLiteral("/registry") : folder;
}

QString TRegistry::hivePath() const
{
    return m_folder + QLatin1Char('/') + rootKeyName(m_root) + QStringLiteral(".reg");
}

void TRegistry::SetRootKey(HKEY root)
{
    CloseKey();
    m_root = root;
}

TRegistry::HiveState TRegistry::readHive(const HiveState *known) const
{
    std::optional<QByteArray> bytes;
    if (const int error = HiveFile(hivePath()).read(bytes))
        throw ERegistryException(
            QStringLiteral("Cannot read %1: %2").arg(hivePath(), errorText(error)));
    if (known && known->bytes == bytes)
        return *known;
    if (!bytes)
        return {std::nullopt, RegistryHive(rootKeyName(m_root))};
    QString why;
    std::optional<RegistryHive> hive = RegistryHive::parse(*bytes, rootKeyName(m_root), &why);
    if (!hive)
        throw ERegistryException(QStringLiteral("%1 is damaged, %2").arg(hivePath(), why));
    return {std::move(bytes), std::move(*hive)};
}

// Read, change and replace under the file's lock, so that a store running at the same time
// in another program loses nothing. A change that leaves every byte as it was writes nothing
// but still fails where a write would. 0 or errno (EINVAL when the change cannot be made),
// and `state` the file as written; a damaged hive, or a lock file that is a link or no plain
// file, throws.
int TRegistry::update(const std::function<bool(RegistryHive &)> &change, HiveState &state) const
{
    HiveFile file(hivePath());
    if (const int error = file.lock()) {
        // Planted or broken, unlike a folder this user may not write to: not an answer.
        if (error == ELOOP || error == EINVAL)
            throw ERegistryException(
                QStringLiteral("Cannot lock %1: %2").arg(hivePath(), errorText(error)));
        return error;
    }
    const HiveState current = readHive(&state);
    RegistryHive hive = current.hive;
    const QByteArray before = current.bytes ? *current.bytes : hive.toBytes();
    if (!change(hive))
        return EINVAL;
    const QByteArray after = hive.toBytes();
    const bool changed = after != before;
    if (const int error = changed ? file.replace(after) : file.checkWritable())
        return error;
    state = {changed ? std::optional<QByteArray>(after) : current.bytes, std::move(hive)};
    return 0;
}

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    QString path = key;
    if (path.startsWith(QLatin1Char('\\')))
        path.remove(0, 1);
    else if (m_key && !m_key->path.isEmpty())
        path = path.isEmpty() ? m_key->path : m_key->path + QLatin1Char('\\') + path;
    if (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    if (!RegistryHive::isValidKeyPath(path))
        return false;

    writePending();
    HiveState state = readHive(m_key ? &m_key->file : nullptr);
    RegistryHive hive = state.hive;
    bool create = false;
    if (!hive.KeyExists(path)) {
        // Like the system's registry, a key that cannot be made is an answer, not an error.
        if (!canCreate)
            return false;
        if (m_lazyWrite) {
            create = hive.CreateKey(path);
        } else {
            if (update([&](RegistryHive &h) { return h.CreateKey(path); }, state) != 0)
                return false;
            hive = state.hive;
        }
    }
    m_key = OpenedKey{path, std::move(state), std::move(hive), create, {}};
    return true;
}

void TRegistry::CloseKey()
{
    const auto close = qScopeGuard([this] { m_key.reset(); });
    writePending();
}

// One replacement of the hive with what the open key holds. Whatever comes of it, reads then
// see the file as last read or written.
void TRegistry::writePending()
{
    if (!m_key || (!m_key->create && m_key->pending.isEmpty()))
        return;
    const auto resync = qScopeGuard([this] { m_key->hive = m_key->file.hive; });
    const QString path = m_key->path;
    const QList<RegValue> values = std::exchange(m_key->pending, {});
    m_key->create = false;
    const int error = update(
        [&](RegistryHive &h) {
            return h.CreateKey(path)
                && std::all_of(values.begin(), values.end(),
                               [&](const RegValue &value) { return h.setValue(path, value); });
        },
        m_key->file);
    if (error) {
        QStringList names;
        for (const RegValue &value : values)
            names << value.name;
        throw ERegistryException(QStringLiteral("Failed to set data for '%1': %2")
                                     .arg(names.join(QStringLiteral("', '")), errorText(error)));
    }
}

std::optional<RegValue> TRegistry::find(const QString &name) const
{
    return m_key ? m_key->hive.value(m_key->path, name) : std::nullopt;
}

bool TRegistry::ValueExists(const QString &name) const
{
    return find(name).has_value();
}

QString TRegistry::ReadString(const QString &name) const
{
    const std::optional<RegValue> value = find(name);
    if (!value || value->data.isEmpty())
        return QString();
    if (value->type != REG_SZ && value->type != REG_EXPAND_SZ)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    const qsizetype zero = value->data.indexOf('\0');
    return ansiToString(QByteArrayView(value->data).first(zero < 0 ? value->data.size() : zero));
}

int TRegistry::ReadInteger(const QString &name) const
{
    const std::optional<RegValue> value = find(name);
    if (!value)
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (value->type != REG_DWORD || value->data.size() != 4)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return qFromLittleEndian<qint32>(value->data.constData());
}

void TRegistry::WriteString(const QString &name, const QString &value)
{
    writeValue({name, REG_SZ, stringToAnsi(value) + '\0'});
}

void TRegistry::WriteInteger(const QString &name, int value)
{
    QByteArray data(4, '\0');
    qToLittleEndian<qint32>(value, data.data());
    writeValue({name, REG_DWORD, data});
}

void TRegistry::writeValue(const RegValue &value)
{
    if (!m_key)
        throw ERegistryException(
            QStringLiteral("Failed to set data for '%1': no key is open").arg(value.name));
    if (!RegistryHive::isValidValueName(value.name) || !m_key->hive.setValue(m_key->path, value))
        throw ERegistryException(
            QStringLiteral("Failed to set data for '%1': not a value name").arg(value.name));
    m_key->pending.append(value);
    if (!m_lazyWrite)
        writePending();
}
