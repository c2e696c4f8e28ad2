#include "PortEnumeration.h"

#include "ComPort.h"
#include "PortMap.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QSet>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr int LastPort = 96;

// The names in the device folder; the default map's devices are looked up here.
QSet<QString> deviceNames(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        throw EComPort(CE_ENUMPORTSFAILED, errno);
    QSet<QString> names;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        names.insert(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    if (error)
        throw EComPort(CE_ENUMPORTSFAILED, error);
    return names;
}

bool pathExists(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

QStringList EnumComPorts(const PortDevices &devices)
{
    const QSet<QString> nodes = deviceNames(devices.folder);
    std::function<bool(const QString &)> isSerialPort = devices.isSerialPort;
    if (!isSerialPort) {
        // ttyS nodes exist for every UART slot the kernel reserves; Qt tells which are real.
        QSet<QString> realPorts;
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
            realPorts.insert(info.systemLocation());
        isSerialPort = [realPorts](const QString &path) {
            return realPorts.contains(path);
        };
    }

    const QHash<int, QString> portsFile = portsFileEntries();
    QStringList names;
    for (int n = 1; n <= LastPort; ++n) {
        bool present = false;
        if (const std::optional<QString> explicitPath = explicitPortPath(n, portsFile)) {
            present = pathExists(*explicitPath);
        } else {
            const QString path = defaultPortPath(n);
            const QString node = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            present
                = nodes.contains(node) && isSerialPort(devices.folder + QLatin1Char('/') + node);
        }
        if (present)
            names.append(QStringLiteral("COM%1").arg(n));
    }
    return names;
}
