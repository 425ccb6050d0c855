/*
 * Draws a symbol over one text line as a pair centred vertically, laid out anew at each paint;
 * coverParent turns it into an overlay that follows its parent's size through an event filter.
 */
#include "UI/EmptyState.h"

#include "UI/Icons.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace qv {

EmptyState::EmptyState(Look look, QWidget *parent) : QWidget(parent), m_look(std::move(look))
{
}

void EmptyState::setText(const QString &text)
{
    m_text = text;
    update();
}

void EmptyState::coverParent()
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    parentWidget()->installEventFilter(this);
}

bool EmptyState::eventFilter(QObject *watched, QEvent *event)
{
    // Returning false lets the parent handle every event too; only its resizes are followed.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

void EmptyState::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = Theme::font(13, QFont::Medium);
    const QFontMetricsF metrics(font);
    const qreal total = m_look.symbolBox + m_look.gap + metrics.height();
    // Box 30, gap 8 and a 16-pixel line make 54, so a 200-high widget starts the pair at 73.
    const qreal top = (height() - total) / 2;
    Icons::draw(p, QRectF(0, top, width(), m_look.symbolBox), m_look.symbol, 30, Theme::Colors::textMuted());
    p.setFont(font);
    p.setPen(Theme::color(m_look.textColor));
    p.drawText(QRectF(0, top + m_look.symbolBox + m_look.gap, width(), metrics.height()), Qt::AlignCenter, m_text);
}

} // namespace qv
