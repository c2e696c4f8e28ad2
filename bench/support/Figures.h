#pragma once

// The figures a benchmark prints of its repeated runs.

#include <vector>

namespace Bench {

// Both give 0 for no values, so that a phase that was not run prints as such.
double minimum(const std::vector<double> &values);
// The middle value; for an even count the mean of the two in the middle.
double median(std::vector<double> values);

} // namespace Bench
