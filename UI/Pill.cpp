/*
 * Paints a capsule with the pill radius, an optional hairline and centred text, and leaves the
 * painter's font and pen set to the text's.
 */
#include "UI/Pill.h"

#include "UI/Theme.h"

#include <QPainter>

namespace qv {

void paintPill(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &border, const QString &text,
               const QFont &font, const QColor &textColor)
{
    painter.fillPath(Theme::roundedRect(rect, Theme::Layout::pillRadius), fill);
    // A default-constructed, invalid colour skips the hairline.
    if (border.isValid())
        Theme::hairline(painter, rect, Theme::Layout::pillRadius, border);
    painter.setFont(font);
    painter.setPen(textColor);
    painter.drawText(rect, Qt::AlignCenter, text);
}

} // namespace qv
