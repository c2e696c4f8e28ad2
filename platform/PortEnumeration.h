#pragma once

// The port names this machine has, for the settings dialog's port list.

#include <QStringList>

// "COMn" in number order: every name of the port map whose device exists and is a real serial
// port, and every name mapped explicitly (QUELMARO_COMn or the ports file) to a path that
// exists. Throws EComPort 15 with errno when the devices cannot be listed.
QStringList EnumComPorts();
