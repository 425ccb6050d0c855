/*
 * Fills the whole widget with its token's theme colour, looked up again on every paint.
 */
#include "UI/FilledArea.h"

#include <QPainter>

namespace qv {

FilledArea::FilledArea(Theme::ColorToken color, QWidget *parent) : QWidget(parent), m_color(color)
{
}

void FilledArea::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::color(m_color));
}

} // namespace qv
