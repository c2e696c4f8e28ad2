#pragma once

#include <QString>

// Where the program keeps what it stores: $XDG_CONFIG_HOME/quelmaro, by default
// ~/.config/quelmaro.
QString configFolder();
