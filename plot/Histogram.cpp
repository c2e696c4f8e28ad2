#include "Histogram.h"

#include <algorithm>
#include <cmath>

namespace Plot {

double gridStep(std::span<const double> values)
{
    constexpr size_t SampleSize = 2000;
    if (values.size() < 2)
        return 0;
    std::vector<double> sample;
    const size_t stride = std::max<size_t>(1, values.size() / SampleSize);
    for (size_t i = 0; i < values.size(); i += stride)
        sample.push_back(values[i] - values[0]);
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    if (sample.size() < 2)
        return 0;
    const double range = sample.back() - sample.front();
    double step = range;
    for (size_t i = 1; i < sample.size(); ++i)
        step = std::min(step, sample[i] - sample[i - 1]);
    // Readings near 1e7 differ by their own rounding, a few 1e-9: the smallest difference is
    // the grid only to that, so the step is taken again from the whole range.
    const double magnitude = std::max(std::abs(values[0]), std::abs(values[0] + range));
    const double rounding = 8 * (std::nextafter(magnitude, INFINITY) - magnitude);
    if (!(step > std::max(rounding, range * 1e-9)))
        return 0;
    step = range / std::round(range / step);
    const double tolerance = std::max(step * 1e-3, rounding);
    for (const double value : sample) {
        if (std::abs(value - std::round(value / step) * step) > tolerance)
            return 0;
    }
    return step;
}

Histogram makeHistogram(std::span<const double> values, double min, double max)
{
    Histogram histogram;
    if (values.empty())
        return histogram;
    const double span = max - min;
    const double grid = gridStep(values);
    if (!(span > 0)) {
        histogram.width = grid > 0 ? grid : std::max(std::abs(min) * 1e-9, 1e-12);
        histogram.start = min - histogram.width / 2;
        histogram.counts.assign(1, qsizetype(values.size()));
        return histogram;
    }
    const int bins = std::clamp(int(std::ceil(2 * std::cbrt(double(values.size())))), 10, 100);
    double width = span / bins;
    double start = min;
    if (grid > 0) {
        width = std::max(1.0, std::ceil(width / grid * (1 - 1e-9))) * grid;
        start = min - grid / 2;
    }
    const qsizetype count
        = std::max<qsizetype>(1, qsizetype(std::floor((max - start) / width)) + 1);
    histogram.start = start;
    histogram.width = width;
    histogram.counts.assign(size_t(count), 0);
    for (const double value : values) {
        const qsizetype bin
            = std::clamp<qsizetype>(qsizetype((value - start) / width), 0, count - 1);
        ++histogram.counts[size_t(bin)];
    }
    return histogram;
}

} // namespace Plot
