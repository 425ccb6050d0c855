/*
 * Fixes the thin side to one pixel by orientation and fills the whole rectangle with the token's
 * colour at each paint.
 */
#include "UI/Divider.h"

#include <QPainter>

namespace qv {

Divider::Divider(Theme::ColorToken color, QWidget *parent, Qt::Orientation orientation)
    : QWidget(parent), m_color(color)
{
    if (orientation == Qt::Vertical)
        setFixedWidth(1);
    else
        setFixedHeight(1);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::color(m_color));
}

} // namespace qv
