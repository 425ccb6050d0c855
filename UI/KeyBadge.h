#pragma once

#include "Core/Models/MusicalKey.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <optional>

class QPainter;

namespace qv {

// The desktop's standard named colours the key badge uses (not design tokens), each with a
// light and a dark value.
enum class SystemColor { red, orange, yellow, green, mint, teal, cyan, blue, indigo, purple, pink };
QColor systemColor(SystemColor color, bool dark);

namespace KeyBadge {

// The badge colour of a key: by mode and by number in pairs (1–2, 3–4, 5–6, 7–8, 9–10); every
// other number, 11 and 12 included, takes the last row (indigo for A, orange for B).
SystemColor colorName(const CamelotKey &key);
// The colour under the current appearance, and the pill's fill (the colour at 25 %).
QColor borderColor(const CamelotKey &key);
QColor backgroundColor(const CamelotKey &key);

// The text shown: the key's code, or "—" without a key.
QString text(const std::optional<CamelotKey> &key);
// The size the badge needs: the text alone in the compact form (and without a key), the text
// padded 11 × 6 in the full form.
QSizeF size(const std::optional<CamelotKey> &key, bool compact);
// Paints the badge in `cell`, placed by `alignment` (the track row uses the compact form,
// leading and vertically centred).
void paint(QPainter &painter, const QRectF &cell, const std::optional<CamelotKey> &key, bool compact,
           Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

} // namespace KeyBadge

// A badge as a widget, for the full form outside the table.
class KeyBadgeView : public QWidget {
    Q_OBJECT
public:
    explicit KeyBadgeView(std::optional<CamelotKey> key = std::nullopt, bool compact = false,
                          QWidget *parent = nullptr);

    void setKey(std::optional<CamelotKey> key);
    std::optional<CamelotKey> key() const { return m_key; }
    void setCompact(bool compact);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<CamelotKey> m_key;
    bool m_compact;
};

} // namespace qv
