#include "PortMap.h"

#include "ConfigFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

int portNumber(const QString &portName)
{
    if (!portName.startsWith(QLatin1String("COM")))
        return 0;
    bool ok = false;
    const int n = portName.mid(3).toInt(&ok);
    return ok ? n : 0;
}

} // namespace

QHash<int, QString> portsFileEntries()
{
    QHash<int, QString> entries;
    QFile file(configFolder() + QStringLiteral("/ports"));
    // Only a regular file: a FIFO put there would stop the window at the next open.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    static const QRegularExpression trailingComment(QStringLiteral("\\s+#.*$"));
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // A comment after an entry begins with " #"; a '#' inside a path stays.
        line.remove(trailingComment);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const int number = portNumber(line.left(eq).trimmed().toUpper());
        const QString path = line.mid(eq + 1).trimmed();
        if (number != 0 && !path.isEmpty())
            entries.insert(number, path); // the last line for a name wins
    }
    return entries;
}

std::optional<QString> explicitPortPath(int number, const QHash<int, QString> &portsFile)
{
    const QByteArray var = "QUELMARO_COM" + QByteArray::number(number);
    if (qEnvironmentVariableIsSet(var.constData())) {
        const QString path = qEnvironmentVariable(var.constData());
        if (!path.isEmpty())
            return path;
    }
    if (const auto entry = portsFile.constFind(number); entry != portsFile.constEnd())
        return *entry;
    return std::nullopt;
}

std::optional<QString> explicitPortPath(int number)
{
    return explicitPortPath(number, portsFileEntries());
}

QString defaultPortPath(int number)
{
    if (number >= 1 && number <= 32)
        return QStringLiteral("/dev/ttyS%1").arg(number - 1);
    if (number >= 33 && number <= 64)
        return QStringLiteral("/dev/ttyUSB%1").arg(number - 33);
    if (number >= 65 && number <= 96)
        return QStringLiteral("/dev/ttyACM%1").arg(number - 65);
    return QString();
}

QString portDevicePath(const QString &portName)
{
    const int number = portNumber(portName);
    if (auto path = explicitPortPath(number))
        return *path;
    return defaultPortPath(number);
}
