#pragma once

// The trend's line, drawn by the view itself rather than as Qt Charts line series: a series
// strokes its whole path again for mouse hit-testing every time its points change, which
// at four updates a second cost more than everything else the window does. This item only
// maps the points (already reduced to pixel columns) onto the plot area and draws polylines,
// one per piece between gaps, clipped to the plot.

#include <QColor>
#include <QGraphicsItem>
#include <QPointF>
#include <QRectF>

#include <vector>

class QChart;

namespace Plot {

class TrendLine : public QGraphicsItem
{
public:
    explicit TrendLine(QChart *chart);

    // Points in the axes' values; the visible ranges map them onto the plot area.
    void setPieces(std::vector<std::vector<QPointF>> pieces, const QRectF &values);
    const std::vector<std::vector<QPointF>> &pieces() const { return m_pieces; }
    void setColor(const QColor &color) { m_color = color; }
    // The plot area moved or changed its size.
    void plotAreaChanged();

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    QChart *m_chart;
    std::vector<std::vector<QPointF>> m_pieces;
    QRectF m_values; // left, right: time; top, bottom: low and high value
    QRectF m_area;
    QColor m_color;
    std::vector<QPointF> m_mapped;
};

} // namespace Plot
