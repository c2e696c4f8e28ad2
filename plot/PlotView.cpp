#include "PlotView.h"

#include "AxisOffset.h"

#include <QChart>
#include <QGraphicsLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace Plot {

void PlotView::setSeriesIndex(int index)
{
    m_index = index;
}

const PlotSeries *PlotView::currentSeries() const
{
    if (!m_model || m_index < 0 || size_t(m_index) >= m_model->series().size())
        return nullptr;
    const PlotSeries &series = m_model->series()[size_t(m_index)];
    return series.size() > 0 ? &series : nullptr;
}

const PlotSeries *PlotView::drawnSeries() const
{
    const PlotSeries *series = currentSeries();
    return series && drawable(*series) ? series : nullptr;
}

bool PlotView::beyondTheAxes() const
{
    const PlotSeries *series = currentSeries();
    return series && !drawable(*series);
}

double farthestReading(const PlotSeries &series)
{
    return std::abs(series.maxValue) >= std::abs(series.minValue) ? series.maxValue
                                                                  : series.minValue;
}

bool drawable(const PlotSeries &series)
{
    return std::abs(farthestReading(series)) <= MaxDrawnMagnitude;
}

QString beyondTheAxesText()
{
    return QStringLiteral("Hodnoty řady přesahují 1e300 a nelze je vykreslit; jejich čísla "
                          "ukazuje karta Statistika.");
}

bool PlotView::upToDate() const
{
    return m_model && m_shown && m_shownRevision == m_model->revision() && m_shownIndex == m_index;
}

void PlotView::markShown()
{
    m_shown = true;
    m_shownRevision = m_model ? m_model->revision() : 0;
    m_shownIndex = m_index;
}

void setValueAxis(QValueAxis *axis, double low, double high, const AxisTicks &ticks)
{
    // Each change lays the axis out again at once; in this order no step is ever smaller
    // than the one in force over a range larger than the one in force.
    if (axis->tickType() != QValueAxis::TicksDynamic) {
        axis->setRange(low, high);
        axis->setTickInterval(ticks.step);
        axis->setTickType(QValueAxis::TicksDynamic);
    } else if (ticks.step >= axis->tickInterval()) {
        axis->setTickInterval(ticks.step);
        axis->setRange(low, high);
    } else {
        axis->setRange(low, high);
        axis->setTickInterval(ticks.step);
    }
    const double anchor = ticks.values.isEmpty() ? low : ticks.values.first();
    if (axis->tickAnchor() != anchor)
        axis->setTickAnchor(anchor);
    const QString format = ticks.labelFormat();
    if (axis->labelFormat() != format)
        axis->setLabelFormat(format);
}

namespace {

QChart *newChart()
{
    auto *chart = new QChart;
    chart->setLocalizeNumbers(true);
    chart->setLocale(numberLocale());
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    // The view fills its background already; a second fill of the whole chart is the single
    // largest cost of a repaint.
    chart->setBackgroundVisible(false);
    // Room for the last time label, which is centred on the plot's right edge.
    chart->setMargins(QMargins(8, 8, 40, 8));
    return chart;
}

} // namespace

// The chart is handed to the view's constructor: one given later through setChart() would
// leave the view's own first chart to nobody.
ChartPanel::ChartPanel(QWidget *parent) : QChartView(newChart(), parent)
{
    setBackgroundBrush(Qt::white);
    setRenderHint(QPainter::Antialiasing);
}

} // namespace Plot
