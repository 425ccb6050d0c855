/*
 * Paints the round symbol badge into any painter, and wraps that in a fixed-size widget whose
 * paint event passes its whole rectangle to the same function.
 */
#include "UI/SymbolBadge.h"

#include "UI/Icons.h"
#include "UI/Theme.h"

#include <QPainter>

namespace qv {

void paintSymbolBadge(QPainter &painter, const QRectF &circle, const QString &symbol)
{
    // Save and restore keep the caller's pen and brush unchanged by the circle's fill.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(Theme::Colors::accentPrimary(), 0.12));
    painter.drawEllipse(circle);
    painter.restore();
    Icons::draw(painter, circle, symbol, 30, Theme::Colors::accentBright());
}

SymbolBadge::SymbolBadge(const QString &symbol, QWidget *parent) : QWidget(parent), m_symbol(symbol)
{
    setFixedSize(int(kSymbolBadgeSide), int(kSymbolBadgeSide));
}

void SymbolBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintSymbolBadge(p, QRectF(rect()), m_symbol);
}

} // namespace qv
