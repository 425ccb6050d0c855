/*
 * Draws a musical key's Camelot code as a badge. The compact form is coloured text alone, the full
 * form is a tinted capsule with a hairline, and without a key it is a muted dash. colorName picks
 * a named colour from mode and number, and systemColor gives its light or dark value under the
 * current appearance. size and paint share badgeFont and text, so paint centres the text in
 * exactly the box that size reports. KeyBadgeView uses both for its size hint and its painting.
 */
#include "UI/KeyBadge.h"

#include "UI/Appearance.h"
#include "UI/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace qv {

QColor systemColor(SystemColor color, bool dark)
{
    struct Pair {
        QRgb light, dark;
    };
    // The table is indexed by the enum's value, so its rows must stay in the enum's order.
    static constexpr Pair table[] = {
        {0xFF3B30, 0xFF453A}, // red
        {0xFF9500, 0xFF9F0A}, // orange
        {0xFFCC00, 0xFFD60A}, // yellow
        {0x28CD41, 0x32D74B}, // green
        {0x00C7BE, 0x66D4CF}, // mint
        {0x59ADC4, 0x6AC4DC}, // teal
        {0x55BEF0, 0x5AC8F5}, // cyan
        {0x007AFF, 0x0A84FF}, // blue
        {0x5856D6, 0x5E5CE6}, // indigo
        {0xAF52DE, 0xBF5AF2}, // purple
        {0xFF2D55, 0xFF375F}, // pink
    };
    const Pair &p = table[size_t(color)];
    // fromRgb of a QRgb ignores the alpha byte, so the colour is always opaque.
    return QColor::fromRgb(dark ? p.dark : p.light);
}

namespace KeyBadge {

namespace {

// Font sizes of the compact and full forms, the full form's padding and its corner radius.
constexpr qreal kCompactSize = 12;
constexpr qreal kFullSize = 14;
constexpr qreal kPadX = 11;
constexpr qreal kPadY = 6;
constexpr qreal kRadius = 9;

// Made once: the track table paints a badge in every visible row.
const QFont &badgeFont(const std::optional<CamelotKey> &key, bool compact)
{
    // The dash uses the compact size at Medium weight in both forms.
    static const QFont dash = Theme::monospacedFont(kCompactSize, QFont::Medium);
    static const QFont small = Theme::monospacedFont(kCompactSize, QFont::Bold);
    static const QFont large = Theme::monospacedFont(kFullSize, QFont::Bold);
    if (!key)
        return dash;
    return compact ? small : large;
}

} // namespace

SystemColor colorName(const CamelotKey &key)
{
    // Mode a counts as minor. For example, 4A gives purple and 4B pink; 12B falls through to
    // orange, the same as 1B.
    const bool minor = key.mode == CamelotKey::Mode::a;
    const qint64 n = key.number;
    if (n == 1 || n == 2)
        return minor ? SystemColor::red : SystemColor::orange;
    if (n == 3 || n == 4)
        return minor ? SystemColor::purple : SystemColor::pink;
    if (n == 5 || n == 6)
        return minor ? SystemColor::blue : SystemColor::cyan;
    if (n == 7 || n == 8)
        return minor ? SystemColor::teal : SystemColor::green;
    if (n == 9 || n == 10)
        return minor ? SystemColor::mint : SystemColor::yellow;
    return minor ? SystemColor::indigo : SystemColor::orange;
}

QColor borderColor(const CamelotKey &key)
{
    return systemColor(colorName(key), Appearance::shared().isDark());
}

QColor backgroundColor(const CamelotKey &key)
{
    // The pill's fill is the key colour at 25 % opacity.
    return Theme::withOpacity(borderColor(key), 0.25);
}

QString text(const std::optional<CamelotKey> &key)
{
    return key ? key->code() : QStringLiteral("\u2014");
}

QSizeF size(const std::optional<CamelotKey> &key, bool compact)
{
    const QFontMetricsF fm(badgeFont(key, compact));
    // For example, text 50 wide and 17 high gives 72 × 29 in the full form and stays 50 × 17 when
    // compact.
    QSizeF s(fm.horizontalAdvance(text(key)), fm.height());
    if (key && !compact)
        s += QSizeF(2 * kPadX, 2 * kPadY);
    return s;
}

void paint(QPainter &painter, const QRectF &cell, const std::optional<CamelotKey> &key, bool compact,
           Qt::Alignment alignment)
{
    const QSizeF s = size(key, compact);
    qreal x = cell.left();
    // AlignRight is tested before AlignHCenter, so it wins when both are set; with neither, the
    // badge sits at the leading edge.
    if (alignment & Qt::AlignRight)
        x = cell.right() - s.width();
    else if (alignment & Qt::AlignHCenter)
        x = cell.center().x() - s.width() / 2;
    qreal y = cell.center().y() - s.height() / 2;
    // The badge is vertically centred unless AlignTop or AlignBottom is set; Top wins if both are.
    if (alignment & Qt::AlignTop)
        y = cell.top();
    else if (alignment & Qt::AlignBottom)
        y = cell.bottom() - s.height();
    // The box is not clipped to the cell; a badge wider than the cell overhangs it.
    const QRectF box(QPointF(x, y), s);

    painter.save();
    painter.setFont(badgeFont(key, compact));
    // Without a key there is no pill, only the dash in textMuted.
    if (!key) {
        painter.setPen(Theme::Colors::textMuted());
        painter.drawText(box, Qt::AlignCenter, text(key));
        painter.restore();
        return;
    }
    const QColor c = borderColor(*key);
    // Only the full form gets the antialiased capsule and a hairline at 55 % of the key colour.
    if (!compact) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(Theme::roundedRect(box, kRadius), backgroundColor(*key));
        Theme::hairline(painter, box, kRadius, Theme::withOpacity(c, 0.55));
    }
    // The code is drawn in the full key colour in both forms.
    painter.setPen(c);
    painter.drawText(box, Qt::AlignCenter, text(key));
    painter.restore();
}

} // namespace KeyBadge

KeyBadgeView::KeyBadgeView(std::optional<CamelotKey> key, bool compact, QWidget *parent)
    : QWidget(parent), m_key(key), m_compact(compact)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KeyBadgeView::setKey(std::optional<CamelotKey> key)
{
    m_key = key;
    // The hint depends on the key and the form, so the layout is asked to measure again.
    updateGeometry();
    update();
}

void KeyBadgeView::setCompact(bool compact)
{
    m_compact = compact;
    updateGeometry();
    update();
}

QSize KeyBadgeView::sizeHint() const
{
    const QSizeF s = KeyBadge::size(m_key, m_compact);
    // Rounding up keeps a fractional width or height from clipping the badge.
    return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

void KeyBadgeView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    KeyBadge::paint(p, rect(), m_key, m_compact, Qt::AlignCenter);
}

} // namespace qv
