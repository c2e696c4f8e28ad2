#include "StoredSettings.h"

#include "ComPort.h"
#include "Registry.h"
#include "SettingsText.h"

#include <optional>

namespace {

struct StoreLocation
{
    HKEY root;
    QString path;
};

// nullopt when the text names no key at all (it has no backslash).
std::optional<StoreLocation> Resolve(const QString &key, const TComPort &port)
{
    const qsizetype slash = key.indexOf(QLatin1Char('\\'));
    if (slash < 0)
        return std::nullopt;
    const QString root = UpperCaseAscii(key.left(slash));
    StoreLocation location;
    location.root = root == QLatin1String("HKEY_LOCAL_MACHINE") ? HKEY_LOCAL_MACHINE
                                                                  : HKEY_CURRENT_USER;
    location.path = key.mid(slash + 1);
    if (!location.path.endsWith(QLatin1Char('\\')))
        location.path += QLatin1Char('\\');
    const QString name = port.objectName();
    location.path += name.isEmpty() ? QStringLiteral("ComPort") : name;
    return location;
}

// A key that can be neither opened nor made leaves the access without one: every write then
// fails and every read finds no value.
void OpenSettingsKey(TRegistry &registry, const QString &key, const TComPort &port)
{
    if (const std::optional<StoreLocation> location = Resolve(key, port)) {
        registry.SetRootKey(location->root);
        registry.OpenKey(location->path, true);
    }
}

void ReadInto(TComPort &port, const QString &key)
{
    TRegistry registry;
    OpenSettingsKey(registry, key, port);
    port.SetPort(registry.ReadString(QStringLiteral("Port")));
    port.SetBaudRate(BaudRateFromText(registry.ReadString(QStringLiteral("BaudRate"))));
    if (port.BaudRate() == brCustom)
        port.SetCustomBaudRate(registry.ReadInteger(QStringLiteral("CustomBaudRate")));
    port.SetStopBits(StopBitsFromText(registry.ReadString(QStringLiteral("StopBits"))));
    port.SetDataBits(DataBitsFromText(registry.ReadString(QStringLiteral("DataBits"))));
    port.SetParityBits(ParityFromText(registry.ReadString(QStringLiteral("Parity"))));
    port.SetFlowControlSummary(
        FlowControlFromText(registry.ReadString(QStringLiteral("FlowControl"))));
    registry.CloseKey();
}

} // namespace

void StoreSettings(TComPort &port, const QString &key)
{
    try {
        TRegistry registry;
        OpenSettingsKey(registry, key, port);
        registry.WriteString(QStringLiteral("Port"), port.Port());
        registry.WriteString(QStringLiteral("BaudRate"), BaudRateText(port.BaudRate()));
        if (port.BaudRate() == brCustom)
            registry.WriteInteger(QStringLiteral("CustomBaudRate"), port.CustomBaudRate());
        registry.WriteString(QStringLiteral("StopBits"), StopBitsText(port.StopBits()));
        registry.WriteString(QStringLiteral("DataBits"), DataBitsText(port.DataBits()));
        registry.WriteString(QStringLiteral("Parity"), ParityText(port.Parity().Bits));
        registry.WriteString(QStringLiteral("FlowControl"),
                             FlowControlText(port.FlowControl().FlowControl()));
        registry.CloseKey();
    } catch (const std::exception &) {
        throw EComPort(CE_STOREFAILED);
    }
}

void LoadSettings(TComPort &port, const QString &key)
{
    try {
        ComPortBatch batch(port);
        ReadInto(port, key); // the registry is closed and released before the batch ends
        batch.End();
    } catch (const std::exception &) {
        throw EComPort(CE_LOADFAILED);
    }
}
