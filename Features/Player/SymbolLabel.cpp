/*
 * Paints one symbol in a single fixed theme colour, at a fixed size; mouse events pass through to
 * the widget beneath.
 */
#include "Features/Player/SymbolLabel.h"

#include "UI/Icons.h"

#include <QPainter>

#include <cmath>

namespace qv {

SymbolLabel::SymbolLabel(const QString &symbol, qreal size, Theme::ColorToken color, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_size(size), m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolLabel::sizeHint() const
{
    // The height is 1.2 × size rounded up, lower than SymbolButton's 1.4; size 9 gives 11.
    return QSize(int(std::ceil(Icons::width(m_symbol, m_size))), int(std::ceil(m_size * 1.2)));
}

void SymbolLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    Icons::draw(p, rect(), m_symbol, m_size, Theme::color(m_color));
}

} // namespace qv
