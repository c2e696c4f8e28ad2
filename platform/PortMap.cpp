#include "PortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

int PortNumber(const QString &portName)
{
    if (!portName.startsWith(QLatin1String("COM")))
        return 0;
    bool ok = false;
    const int n = portName.mid(3).toInt(&ok);
    return ok ? n : 0;
}

std::optional<QString> PathFromPortsFile(int number)
{
    QFile file(ConfigFolder() + QStringLiteral("/ports"));
    // Only a regular file: a FIFO put there would stop the window at the next open.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    std::optional<QString> found;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // A comment after an entry begins with " #"; a '#' inside a path stays.
        static const QRegularExpression trailingComment(QStringLiteral("\\s+#.*$"));
        line.remove(trailingComment);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = line.left(eq).trimmed().toUpper();
        const QString path = line.mid(eq + 1).trimmed();
        if (PortNumber(name) == number && !path.isEmpty())
            found = path; // the last line for a name wins
    }
    return found;
}

} // namespace

QString ConfigFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/quelmaro");
}

std::optional<QString> ExplicitPortPath(int number)
{
    const QByteArray var = "QUELMARO_COM" + QByteArray::number(number);
    if (qEnvironmentVariableIsSet(var.constData())) {
        const QString path = qEnvironmentVariable(var.constData());
        if (!path.isEmpty())
            return path;
    }
    return PathFromPortsFile(number);
}

QString DefaultPortPath(int number)
{
    if (number >= 1 && number <= 32)
        return QStringLiteral("/dev/ttyS%1").arg(number - 1);
    if (number >= 33 && number <= 64)
        return QStringLiteral("/dev/ttyUSB%1").arg(number - 33);
    if (number >= 65 && number <= 96)
        return QStringLiteral("/dev/ttyACM%1").arg(number - 65);
    return QString();
}

QString PortDevicePath(const QString &portName)
{
    const int number = PortNumber(portName);
    if (auto path = ExplicitPortPath(number))
        return *path;
    return DefaultPortPath(number);
}
