#pragma once

// The histogram's bins. A counter's readings sit on a grid (its last digit): bins that do not
// line up with that grid would hold two levels in one bin and one in the next, and draw a comb
// that is not in the data. So when the readings are on a grid, every bin edge lies halfway
// between two levels and each bin holds a whole number of levels.

#include <span>
#include <vector>

#include <QtGlobal>

namespace Plot {

struct Histogram
{
    double start = 0; // the lower edge of the first bin
    double width = 1;
    std::vector<qsizetype> counts;

    double edge(qsizetype bin) const { return start + double(bin) * width; }
};

// About 2 * cbrt(n) bins (the Rice rule), between 10 and 100, over min .. max.
Histogram makeHistogram(std::span<const double> values, double min, double max);

// The step between the levels the readings take, when there is one: the smallest difference
// between distinct values of a sample, if every sampled value is a whole number of steps from
// the first. None (0) for readings that look continuous.
double gridStep(std::span<const double> values);

} // namespace Plot
