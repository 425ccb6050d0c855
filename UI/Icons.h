#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace qv::Icons {

// Symbols are named as the screens name them ("music.note", "folder", "trash"…) and drawn as
// glyphs of the "Material Icons" font in the colour asked for.
std::optional<char32_t> codePoint(const QString &symbol);
// Every symbol name with a glyph, in a fixed order.
QList<QString> symbolNames();

// The icon font at the size that matches a symbol of `size` pixels (the font's glyphs are
// drawn a little larger to look alike).
QFont font(qreal size);
// The width a symbol takes at `size`.
qreal width(const QString &symbol, qreal size);
// Draws the symbol centred in `rect`; unknown names draw nothing.
void draw(QPainter &painter, const QRectF &rect, const QString &symbol, qreal size, const QColor &color);
// The symbol as an icon for menus and actions (drawn at any requested size, in `color`, or in
// the palette's text colour when none is given).
QIcon icon(const QString &symbol, std::optional<QColor> color = std::nullopt);

} // namespace qv::Icons
