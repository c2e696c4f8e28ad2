#pragma once

// The window's typeface: "MS Sans Serif" where installed, else a sans-serif stand-in of the
// same character heights.

#include <QFont>

// The face at a character height in pixels.
QFont designFont(int pixels, bool bold = false);
