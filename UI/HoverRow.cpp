/*
 * A list row that tracks mouse hover, with an optional round trailing button whose square shows
 * only while the row is hovered. HoverRow takes its height from a name line, a detail line and
 * padding. It paints a translucent hover fill and puts the button 20 px from the right edge,
 * centred vertically, on every resize. paintInfo draws the elided name and hands the detail line
 * to a caller's callback. HoverRowButton reads the row's hover state each time it paints, so
 * setHovered repaints both.
 */
#include "UI/HoverRow.h"

#include "UI/Appearance.h"
#include "UI/Icons.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr qreal kNameSize = 13;
constexpr qreal kButtonSymbolSize = 13;
constexpr qreal kButtonPadding = 8;

} // namespace

// ---- HoverRow ----

HoverRow::HoverRow(int preferredWidth, int verticalPadding, QWidget *parent)
    : QWidget(parent), m_preferredWidth(preferredWidth), m_verticalPadding(verticalPadding)
{
    setAttribute(Qt::WA_Hover);
    // The width stretches with the list; the height stays at the size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont HoverRow::nameFont()
{
    return Theme::font(kNameSize, QFont::Medium);
}

QFont HoverRow::detailFont()
{
    return Theme::font(kDetailSize, QFont::Normal);
}

qreal HoverRow::infoHeight()
{
    const qreal nameLine = QFontMetricsF(nameFont()).height();
    // The detail line is as tall as the taller of the text font and the icon font at the same
    // size, so an icon on that line fits.
    const qreal detailLine =
        std::max(QFontMetricsF(detailFont()).height(), QFontMetricsF(Icons::font(kDetailSize)).height());
    return nameLine + 4 + detailLine;
}

QSize HoverRow::sizeHint() const
{
    // The button can be taller than the text, so the larger of the two is used, rounded up, and
    // the padding is added: 34.2 becomes 35, plus the padding.
    const qreal content = std::max<qreal>(infoHeight(), m_button ? m_button->sizeHint().height() : 0);
    return QSize(m_preferredWidth, int(std::ceil(content)) + m_verticalPadding);
}

void HoverRow::placeTrailingButton()
{
    const QSize s = m_button->sizeHint();
    // A 400×50 row with a 29×29 button puts the button at x = 400 − 20 − 29 = 351 and y = (50 −
    // 29) / 2 = 10.
    m_button->setGeometry(width() - 20 - s.width(), (height() - s.height()) / 2, s.width(), s.height());
}

void HoverRow::paintBackground(QPainter &p) const
{
    if (m_hovered)
        p.fillRect(rect(), Theme::withOpacity(Theme::Colors::bgHover(), 0.5));
    // Set after the flat fill, so only the caller's later drawing is antialiased.
    p.setRenderHint(QPainter::Antialiasing);
}

void HoverRow::paintInfo(QPainter &p, const QRectF &info, const QString &name,
    const std::function<void(const QRectF &line)> &paintDetail) const
{
    const QFont font = nameFont();
    const QFontMetricsF nameMetrics(font);
    p.setFont(font);
    p.setPen(Theme::Colors::textPrimary());
    p.drawText(QRectF(info.left(), info.top(), info.width(), nameMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, nameMetrics.elidedText(name, Qt::ElideRight, info.width()));

    // The 4 px gap is the same one infoHeight counts, so the detail gets the rest of the info
    // height.
    const qreal lineTop = info.top() + nameMetrics.height() + 4;
    const qreal lineHeight = info.height() - nameMetrics.height() - 4;
    p.save();
    // The clip limits the detail to the info column's width but allows the row's full height, so
    // the detail cannot run under the trailing button.
    p.setClipRect(QRectF(info.left(), 0, info.width(), height()));
    paintDetail(QRectF(info.left(), lineTop, info.width(), lineHeight));
    // save/restore keeps the clip from affecting later painting on the row.
    p.restore();
}

void HoverRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_button)
        placeTrailingButton();
}

void HoverRow::setHovered(bool hovered)
{
    m_hovered = hovered;
    update();
    // The button's hover square depends on the row's state, so it repaints as well.
    if (m_button)
        m_button->update();
}

void HoverRow::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void HoverRow::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

// ---- HoverRowButton ----

HoverRowButton::HoverRowButton(HoverRow *row, QStringList symbols, Look look)
    : QAbstractButton(row), m_row(row), m_symbols(std::move(symbols)), m_look(look)
{
    // The button starts on the first symbol; with an empty list the symbol stays empty.
    if (!m_symbols.isEmpty())
        m_symbol = m_symbols.first();
    // Reached with Tab, but a click does not give it focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HoverRowButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

QSize HoverRowButton::sizeHint() const
{
    // The side is the largest of the icon font's height and every symbol's width, so swapping
    // symbols with setSymbol never resizes the button. With 8 px padding on each side, rounded up,
    // a side of 15.3 gives 32.
    qreal side = QFontMetricsF(Icons::font(kButtonSymbolSize)).height();
    for (const QString &s : m_symbols)
        side = std::max(side, Icons::width(s, kButtonSymbolSize));
    const int n = int(std::ceil(side + 2 * kButtonPadding));
    return QSize(n, n);
}

void HoverRowButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_row->isHovered()) {
        const QColor square = Theme::color(m_look.square);
        p.fillPath(Theme::roundedRect(rect(), 8),
            m_look.squareOpacity < 1.0 ? Theme::withOpacity(square, m_look.squareOpacity) : square);
    }
    if (isDown())
        p.setOpacity(0.6);
    Icons::draw(p, rect(), m_symbol, kButtonSymbolSize, Theme::color(m_look.symbol));
}

} // namespace qv
