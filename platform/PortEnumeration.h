#pragma once

// The port names this machine has, for the settings dialog's port list.

#include <QString>
#include <QStringList>

#include <functional>

// Where the default map's devices are looked for. The defaults are this machine's: the nodes
// of /dev, and Qt Serial Port's list to tell a real serial port from a ttyS slot the kernel
// merely reserves. Tests give a folder of their own and their own answer.
struct PortDevices
{
    QString folder = QStringLiteral("/dev");
    // Whether the device at this path (in `folder`) is a real serial port; empty: Qt's list.
    std::function<bool(const QString &path)> isSerialPort;
};

// "COMn" in number order: every name of the port map whose device exists and is a real serial
// port, and every name mapped explicitly (QUELMARO_COMn or the ports file) to a path that
// exists. Throws EComPort 15 with errno when the devices cannot be listed.
QStringList EnumComPorts(const PortDevices &devices = {});
