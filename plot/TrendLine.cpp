#include "TrendLine.h"

#include <QChart>
#include <QPainter>

namespace Plot {

TrendLine::TrendLine(QChart *chart) : QGraphicsItem(chart), m_chart(chart), m_color(Qt::blue)
{
    setZValue(100); // over the grid and the axes
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    m_area = m_chart->plotArea();
}

void TrendLine::setPieces(std::vector<std::vector<QPointF>> pieces, const QRectF &values)
{
    m_pieces = std::move(pieces);
    m_values = values;
    update();
}

void TrendLine::plotAreaChanged()
{
    prepareGeometryChange();
    m_area = m_chart->plotArea();
    update();
}

QRectF TrendLine::boundingRect() const
{
    return m_area.adjusted(-2, -2, 2, 2);
}

void TrendLine::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const QRectF area = m_chart->plotArea();
    const double width = m_values.right() - m_values.left();
    const double height = m_values.bottom() - m_values.top();
    if (!(width > 0) || !(height > 0) || area.isEmpty())
        return;
    const double sx = area.width() / width;
    const double sy = area.height() / height;
    painter->save();
    painter->setClipRect(area);
    painter->setPen(QPen(m_color, 1));
    painter->setBrush(m_color);
    for (const std::vector<QPointF> &piece : m_pieces) {
        m_mapped.resize(piece.size());
        for (size_t i = 0; i < piece.size(); ++i) {
            m_mapped[i] = QPointF(area.left() + (piece[i].x() - m_values.left()) * sx,
                                  area.bottom() - (piece[i].y() - m_values.top()) * sy);
        }
        if (m_mapped.size() == 1) // a lone reading between two gaps has no line to show it
            painter->drawEllipse(m_mapped.front(), 2, 2);
        else
            painter->drawPolyline(m_mapped.data(), int(m_mapped.size()));
    }
    painter->restore();
}

} // namespace Plot
