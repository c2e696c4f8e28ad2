#include "Reduction.h"

#include <algorithm>
#include <cmath>

namespace Plot {

void reduceToColumns(std::span<const double> x, std::span<const double> y, qsizetype begin,
                     qsizetype end, double x0, double x1, int columns, double yOffset,
                     std::vector<QPointF> &out)
{
    out.clear();
    if (begin >= end || columns < 1 || !(x1 >= x0))
        return;
    const auto xBegin = x.begin() + begin;
    const auto xEnd = x.begin() + end;
    qsizetype first = std::lower_bound(xBegin, xEnd, x0) - x.begin();
    qsizetype last = std::upper_bound(xBegin, xEnd, x1) - x.begin(); // one past
    const auto point = [&](qsizetype i) {
        return QPointF(x[i], y[i] - yOffset);
    };

    if (first > begin)
        out.push_back(point(first - 1));
    if (last - first <= 2 * qsizetype(columns)) {
        for (qsizetype i = first; i < last; ++i)
            out.push_back(point(i));
    } else {
        const double scale = x1 > x0 ? columns / (x1 - x0) : 0;
        const auto columnOf = [&](qsizetype i) {
            return std::min(columns - 1, int((x[i] - x0) * scale));
        };
        qsizetype i = first;
        while (i < last) {
            const int column = columnOf(i);
            qsizetype low = i;
            qsizetype high = i;
            for (++i; i < last && columnOf(i) == column; ++i) {
                if (y[i] < y[low])
                    low = i;
                if (y[i] > y[high])
                    high = i;
            }
            out.push_back(point(std::min(low, high)));
            if (low != high)
                out.push_back(point(std::max(low, high)));
        }
    }
    if (last < end)
        out.push_back(point(last));
}

} // namespace Plot
