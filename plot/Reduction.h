#pragma once

// What the trend draws of a long series: per pixel column of the plot only the lowest and the
// highest reading in it, in the order they came. A line through those points covers the same
// pixels as a line through every reading, so no spike is lost, yet a million readings become
// about two points per column. Recomputed whenever the visible range or the width changes.

#include <QPointF>

#include <span>
#include <vector>

namespace Plot {

// x must not decrease. Reduces the readings in [begin, end) whose x lies in [x0, x1] to at most
// two per column, and adds the nearest reading on either side outside the range, so the line
// runs on to the plot's edges. y is taken minus `yOffset` (the axis reference).
void reduceToColumns(std::span<const double> x, std::span<const double> y, qsizetype begin,
                     qsizetype end, double x0, double x1, int columns, double yOffset,
                     std::vector<QPointF> &out);

} // namespace Plot
