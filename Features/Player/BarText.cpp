/*
 * Paints one line of text that is elided when squeezed, optionally on a rounded translucent chip.
 * Each setter returns early when assignIfChanged reports no change. Text and chip changes also
 * call updateGeometry, because sizeHint depends on them, while a colour change only repaints.
 */
#include "Features/Player/BarText.h"

#include "Core/AssignIfChanged.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace qv {

BarText::BarText(QFont font, Theme::ColorToken color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void BarText::setText(const QString &text)
{
    if (!assignIfChanged(m_text, text))
        return;
    updateGeometry();
    update();
}

void BarText::setColorToken(Theme::ColorToken color)
{
    if (!assignIfChanged(m_color, color))
        return;
    update();
}

void BarText::setOnChip(bool onChip)
{
    if (!assignIfChanged(m_onChip, onChip))
        return;
    // On a chip the width policy becomes Fixed and minimumSizeHint reports the full width, so a
    // layout gives the chip its whole text; off the chip the width may shrink to zero.
    setSizePolicy(onChip ? QSizePolicy::Fixed : QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

QSize BarText::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int pad = m_onChip ? kChipPadding : 0;
    // The chip padding counts twice in the width but once in the height: an advance of 37.2 px on
    // a chip gives 38 + 8 = 46 px.
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))) + 2 * pad, int(std::ceil(metrics.height())) + pad);
}

QSize BarText::minimumSizeHint() const
{
    return QSize(m_onChip ? sizeHint().width() : 0, sizeHint().height());
}

void BarText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QRectF area = rect();
    if (m_onChip) {
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Theme::roundedRect(area, 4), Theme::withOpacity(Theme::Colors::bgBase(), 0.78));
        area.adjust(kChipPadding, 0, -kChipPadding, 0);
    }
    p.setFont(font());
    p.setPen(Theme::color(m_color));
    const QFontMetricsF metrics(font());
    // Elided to the width left after the chip padding, so the text never runs over the chip's
    // rounded edges.
    const QString shown = metrics.elidedText(m_text, Qt::ElideRight, area.width());
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace qv
