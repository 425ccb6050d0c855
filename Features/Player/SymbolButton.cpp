/*
 * A chromeless button that draws its symbol through Icons at a given size, coloured from one of
 * two theme tokens chosen by isEnabled. setSymbol refreshes geometry as well as paint because the
 * symbol's width feeds the size hint.
 */
#include "Features/Player/SymbolButton.h"

#include "Core/AssignIfChanged.h"
#include "UI/Icons.h"

#include <QPainter>

#include <cmath>

namespace qv {

SymbolButton::SymbolButton(const QString &symbol, qreal size, Theme::ColorToken enabledColor,
                           Theme::ColorToken disabledColor, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_size(size), m_enabledColor(enabledColor),
      m_disabledColor(disabledColor)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setSymbol(const QString &symbol)
{
    if (!assignIfChanged(m_symbol, symbol))
        return;
    updateGeometry();
    update();
}

QColor SymbolButton::currentColor() const
{
    return Theme::color(isEnabled() ? m_enabledColor : m_disabledColor);
}

QSize SymbolButton::sizeHint() const
{
    // The width is the symbol's own width at m_size; the height is 1.4 × size rounded up, so size
    // 14 gives 20.
    return QSize(int(std::ceil(Icons::width(m_symbol, m_size))), int(std::ceil(m_size * 1.4)));
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    Icons::draw(p, rect(), m_symbol, m_size, currentColor());
}

} // namespace qv
