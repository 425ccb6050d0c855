#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace qv {

// A capsule (fully rounded ends) filled with `fill`, with a hairline in `border` unless that is
// invalid, and `text` centred on it: the sidebar's count badges, a conversion row's status.
void paintPill(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &border, const QString &text,
               const QFont &font, const QColor &textColor);

} // namespace qv
