/*
 * Paints the small widgets the screens are built from, and the helpers that assemble them.
 * TextBlock lays its text out again with QTextLayout each time it measures, lists or paints it, so
 * its height, line count and drawn lines all follow the same wrapping rules; a one-line block
 * elides instead. ToggleSwitch and SegmentedControl never change what they show on a click: they
 * only emit a request, and the owner answers with setOn or setSelectedIndex. Spinner advances only
 * while shown. makeEmptyStateStack returns a stack whose first page is the empty state and whose
 * second is a scroll area.
 */
#include "UI/ScreenParts.h"


#include "UI/Icons.h"
#include "UI/Appearance.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

// ---- TextBlock ----

TextBlock::TextBlock(qreal px, QFont::Weight weight, Theme::ColorToken color, QWidget *parent)
    : QWidget(parent), m_font(Theme::font(px, weight)), m_color(color)
{
    // Height-for-width from the start, as for a wrapping block; setWrapping switches it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

namespace {

// The text as laid out on wrapping lines: a slash between two words ("WAV/FLAC/AIFF") joins
// them, so a list of names never breaks after one of its slashes.
QString joinedAtSlashes(const QString &text)
{
    QString out;
    out.reserve(text.size() + 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        // A joiner goes in only when the slash sits between two non-space characters:
        // "WAV/FLAC/AIFF" gets two, while "a / b" and a leading or trailing slash get none.
        if (text[i] == u'/' && i > 0 && i + 1 < text.size() && !text[i - 1].isSpace() && !text[i + 1].isSpace())
            out += QChar(0x2060); // word joiner
    }
    return out;
}

} // namespace

void TextBlock::setText(const QString &text)
{
    // Same text: no new layout or repaint.
    if (text == m_text)
        return;
    m_text = text;
    // The size hints depend on the text, so the layout must ask again.
    updateGeometry();
    update();
}

void TextBlock::setWrapping(bool wrapping)
{
    m_wrapping = wrapping;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrapping);
    // A one-line block is fixed at one line's height; a wrapping one gets its height from
    // heightForWidth.
    policy.setVerticalPolicy(wrapping ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

int TextBlock::lineHeight() const
{
    // Rounded up so a line is never clipped; also the height of an empty block.
    return int(std::ceil(QFontMetricsF(m_font).height()));
}

qreal TextBlock::naturalWidth() const
{
    return QFontMetricsF(m_font).horizontalAdvance(m_text);
}

std::pair<int, int> TextBlock::measure(qreal width) const
{
    // Empty text still takes one line, so an empty block keeps its row.
    if (m_text.isEmpty())
        return {lineHeight(), 1};
    QTextLayout layout(joinedAtSlashes(m_text), m_font);
    QTextOption option;
    // Breaks at word boundaries where it can, and inside a word longer than the width, so no line
    // overflows.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int lines = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // At least 1, so a zero or negative width still lays out, at worst one character per line.
        line.setLineWidth(std::max<qreal>(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    // Height rounded up and at least one line: three lines of 15.6 give {47, 3}.
    return {int(std::ceil(y)), std::max(lines, 1)};
}

int TextBlock::heightForWidth(int width) const
{
    if (!m_wrapping)
        return lineHeight();
    return measure(width).first;
}

int TextBlock::lineCount() const
{
    // Counted at the current width, not at a width a layout might offer.
    return m_wrapping ? measure(width()).second : 1;
}

QStringList TextBlock::lines() const
{
    if (!m_wrapping)
        return {shownText()};
    const QString laidOut = joinedAtSlashes(m_text);
    QTextLayout layout(laidOut, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList out;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width()));
        // Cut from the text with joiners, which the line's start and length index, then the
        // joiners are dropped so each line holds only the block's own characters.
        out << laidOut.mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
    }
    layout.endLayout();
    return out;
}

QString TextBlock::shownText() const
{
    if (m_wrapping)
        return m_text;
    // Cut to the current width with an ellipsis at the right.
    return QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, width());
}

QSize TextBlock::sizeHint() const
{
    // The whole text on one line; a wrapping block's height then comes from heightForWidth.
    const int w = int(std::ceil(naturalWidth()));
    return QSize(w, lineHeight());
}

QSize TextBlock::minimumSizeHint() const
{
    // Both kinds may be narrowed: a wrapping one grows downwards, a one-line one is elided.
    return QSize(std::min(int(std::ceil(naturalWidth())), 40), lineHeight());
}

void TextBlock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(Theme::color(m_color));
    p.setFont(m_font);
    if (!m_wrapping) {
        // One line centred vertically; wrapped lines start at the top instead.
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
        return;
    }
    // Laid out as measure() does, so the painted lines fill the height reported to the layout.
    QTextLayout layout(joinedAtSlashes(m_text), m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width()));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(&p, QPointF(0, 0));
}

// ---- ToggleSwitch ----

namespace {
constexpr qreal kSwitchWidth = 34;
constexpr qreal kSwitchHeight = 20;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    // Not checkable: a click alone leaves the switch as it is.
    setCheckable(false);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The state changes only when the owner calls setOn, so a refused change leaves the switch as
    // it was.
    connect(this, &QAbstractButton::clicked, this, [this] { emit toggleRequested(!m_on); });
}

void ToggleSwitch::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

QSize ToggleSwitch::sizeHint() const
{
    return QSize(int(kSwitchWidth), int(kSwitchHeight));
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 34 by 20 track is centred in whatever size the widget is given.
    const QRectF track = QRectF(QPointF(0, 0), QSizeF(kSwitchWidth, kSwitchHeight))
                             .translated((width() - kSwitchWidth) / 2, (height() - kSwitchHeight) / 2);
    const qreal radius = track.height() / 2;
    if (m_on) {
        p.fillPath(Theme::roundedRect(track, radius), Theme::Colors::accentPrimary());
    } else {
        p.fillPath(Theme::roundedRect(track, radius), Theme::Colors::bgHover());
        Theme::hairline(p, track, radius, Theme::Colors::borderStrong());
    }
    const qreal knob = track.height() - 4;
    // The knob is 16 across and 2 from the edges: off at x 2, on at 34 − 2 − 16 = 16 within the
    // track.
    const qreal x = m_on ? track.right() - 2 - knob : track.left() + 2;
    const QRectF knobRect(x, track.top() + 2, knob, knob);
    if (isDown())
        p.setOpacity(0.85);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(knobRect);
}

// ---- SegmentedControl ----

namespace {
constexpr qreal kSegPadding = 3;
constexpr qreal kSegSpacing = 2;
constexpr qreal kSegPadY = 5;

QFont segmentFont()
{
    return Theme::font(12, QFont::Medium);
}
} // namespace

SegmentedControl::SegmentedControl(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentedControl::setLabels(const QStringList &labels)
{
    m_labels = labels;
    updateGeometry();
    update();
}

void SegmentedControl::setSelectedIndex(int index)
{
    if (index == m_selected)
        return;
    m_selected = index;
    update();
}

QSize SegmentedControl::sizeHint() const
{
    const QFontMetricsF fm(segmentFont());
    // Padding on both sides, the gaps between labels, and each label plus 20: labels 30 and 40
    // wide give 6 + 2 + 50 + 60 = 118.
    qreal w = 2 * kSegPadding + kSegSpacing * std::max<qsizetype>(0, m_labels.size() - 1);
    for (const QString &l : m_labels)
        w += fm.horizontalAdvance(l) + 20;
    return QSize(int(std::ceil(w)), int(std::ceil(fm.height() + 2 * kSegPadY + 2 * kSegPadding)));
}

QSize SegmentedControl::minimumSizeHint() const
{
    const QFontMetricsF fm(segmentFont());
    // 20 per segment; narrower labels are elided when painted.
    return QSize(int(std::ceil(2 * kSegPadding + 20.0 * m_labels.size())),
                 int(std::ceil(fm.height() + 2 * kSegPadY + 2 * kSegPadding)));
}

QRectF SegmentedControl::segmentRect(int index) const
{
    const QRectF inner = QRectF(rect()).adjusted(kSegPadding, kSegPadding, -kSegPadding, -kSegPadding);
    // At least 1, so with no labels the division below still has a divisor.
    const qsizetype n = std::max<qsizetype>(1, m_labels.size());
    const qreal w = (inner.width() - kSegSpacing * qreal(n - 1)) / qreal(n);
    // Equal-width segments: at width 118 the inner width is 112, each segment is (112 − 2) / 2 =
    // 55, and segment 1 starts at 3 + 57 = 60.
    return QRectF(inner.left() + index * (w + kSegSpacing), inner.top(), w, inner.height());
}

int SegmentedControl::segmentAt(const QPointF &pos) const
{
    for (int i = 0; i < m_labels.size(); ++i)
        if (segmentRect(i).contains(pos))
            return i;
    // The padding and the gaps between segments hit no segment.
    return -1;
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    // Only a left press records a segment; any other press clears it.
    m_pressed = event->button() == Qt::LeftButton ? segmentAt(event->position()) : -1;
    event->accept();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressed;
    // Cleared before the checks, so a press is never counted twice.
    m_pressed = -1;
    // A click needs the left button released over the segment it was pressed on; the selection
    // itself waits for setSelectedIndex.
    if (event->button() != Qt::LeftButton || pressed < 0 || segmentAt(event->position()) != pressed)
        return;
    emit segmentClicked(pressed);
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(Theme::roundedRect(r, 8), Theme::withOpacity(Theme::Colors::bgBase(), 0.6));
    Theme::hairline(p, r, 8, Theme::Colors::borderSubtle());
    const QFont f = segmentFont();
    const QFontMetricsF fm(f);
    p.setFont(f);
    for (int i = 0; i < m_labels.size(); ++i) {
        const QRectF seg = segmentRect(i);
        const bool selected = i == m_selected;
        if (selected) {
            p.fillPath(Theme::roundedRect(seg, 6), Theme::Colors::bgHover());
            Theme::hairline(p, seg, 6, Theme::Colors::border());
        }
        p.setPen(selected ? Theme::Colors::textPrimary() : Theme::Colors::textSecondary());
        // Elided to the segment's width less 4, so text stays off its outline.
        p.drawText(seg, Qt::AlignCenter, fm.elidedText(m_labels[i], Qt::ElideRight, seg.width() - 4));
    }
}

// ---- Divider ----

Divider::Divider(Theme::ColorToken color, QWidget *parent, Qt::Orientation orientation)
    : QWidget(parent), m_color(color)
{
    // One pixel thick across; its length comes from the layout.
    if (orientation == Qt::Vertical)
        setFixedWidth(1);
    else
        setFixedHeight(1);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::color(m_color));
}

FilledArea::FilledArea(Theme::ColorToken color, QWidget *parent) : QWidget(parent), m_color(color)
{
}

void FilledArea::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::color(m_color));
}

// ---- ScreenHeader ----

ScreenHeader::ScreenHeader(const QMargins &padding, QWidget *parent)
    : FilledArea(Theme::ColorToken::bgPrimary, parent), m_row(new QHBoxLayout(this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_row->setContentsMargins(padding);
    // This stretch is item 0, which title() later replaces with the title column.
    m_row->addStretch(1);
}

TextBlock *ScreenHeader::title()
{
    if (!m_titles) {
        m_titles = new QWidget(this);
        auto *column = new QVBoxLayout(m_titles);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        // The block takes the flexible space's place: it reaches up to the controls.
        delete m_row->takeAt(0);
        m_row->insertWidget(0, m_titles, 1);
    }
    if (!m_title) {
        m_title = new TextBlock(20, QFont::Bold, Theme::ColorToken::textPrimary, m_titles);
        m_title->setWrapping(false);
        static_cast<QVBoxLayout *>(m_titles->layout())->insertWidget(0, m_title);
    }
    return m_title;
}

TextBlock *ScreenHeader::subtitle(bool wrapping)
{
    if (!m_subtitle) {
        // Ensures the column and the title exist, so the subtitle sits below the title.
        title();
        m_subtitle = new TextBlock(13, QFont::Normal, Theme::ColorToken::textSecondary, m_titles);
        m_subtitle->setWrapping(wrapping);
        m_titles->layout()->addWidget(m_subtitle);
    }
    return m_subtitle;
}

void ScreenHeader::addTrailing(QWidget *control)
{
    // Reparented before it joins the row, so the header owns it.
    control->setParent(this);
    m_row->addWidget(control);
}

// ---- Pill ----

void paintPill(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &border, const QString &text,
               const QFont &font, const QColor &textColor)
{
    painter.fillPath(Theme::roundedRect(rect, Theme::Layout::pillRadius), fill);
    // An invalid colour, such as a default QColor, draws no outline.
    if (border.isValid())
        Theme::hairline(painter, rect, Theme::Layout::pillRadius, border);
    painter.setFont(font);
    painter.setPen(textColor);
    painter.drawText(rect, Qt::AlignCenter, text);
}

// ---- SymbolBadge ----

void paintSymbolBadge(QPainter &painter, const QRectF &circle, const QString &symbol)
{
    // Saved and restored, so the tinted disc leaves the caller's pen and brush as they were before
    // the icon is drawn.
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

// ---- Spinner ----

namespace {
constexpr int kSpinnerSide = 16;
} // namespace

Spinner::Spinner(Look look, QWidget *parent) : QWidget(parent), m_look(look)
{
    setFixedSize(kSpinnerSide, kSpinnerSide);
    // One step is a twelfth of a turn.
    m_timer.setInterval(look == Look::openArc ? 40 : 80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Steps run 0 to 11; at 40 ms a full turn takes 480 ms, at 80 ms 960 ms.
        m_step = (m_step + 1) % 12;
        update();
    });
}

QSize Spinner::sizeHint() const
{
    return QSize(kSpinnerSide, kSpinnerSide);
}

void Spinner::showEvent(QShowEvent *)
{
    // The timer runs only while shown, so a hidden spinner neither ticks nor repaints.
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_look == Look::ticks) {
        p.translate(width() / 2.0, height() / 2.0);
        for (int i = 0; i < 12; ++i) {
            // How many steps a tick lags the current one: at step 3, tick 5 has age 10 and opacity
            // 1 − 10/13 ≈ 0.23, while the current tick has opacity 1.
            const int age = (m_step - i + 12) % 12;
            QPen pen(Theme::withOpacity(Theme::Colors::textSecondary(), 1.0 - age / 13.0), 1.5, Qt::SolidLine,
                     Qt::RoundCap);
            p.setPen(pen);
            p.save();
            // Twelve ticks at 30° apart, each drawn from 3.5 to 7 pixels out from the centre.
            p.rotate(i * 30.0);
            p.drawLine(QPointF(0, -3.5), QPointF(0, -7));
            p.restore();
        }
        return;
    }
    // Inset by 2 so the 2-pixel pen stays inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    const int angle = m_step * 30;
    if (m_look == Look::arcOnRing) {
        p.setPen(QPen(Theme::withOpacity(Theme::Colors::accentPrimary(), 0.2), 2));
        p.drawEllipse(ring);
    }
    p.setPen(QPen(Theme::Colors::accentPrimary(), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree; the start turns by 30° per step, and the arc
    // spans 100° on the ring look and 270° otherwise.
    p.drawArc(ring, -angle * 16, (m_look == Look::arcOnRing ? 100 : 270) * 16);
}

// ---- EmptyStateStack ----

EmptyStateStack makeEmptyStateStack(QWidget *owner, QWidget *badge, const QString &name)
{
    EmptyStateStack parts;
    // The stack belongs to the owner; each page is reparented to it when added.
    parts.stack = new QStackedWidget(owner);
    auto *empty = new FilledArea(Theme::ColorToken::bgBase);
    // Object names come from the name given: name + "EmptyState" and name + "Scroll".
    empty->setObjectName(name + QStringLiteral("EmptyState"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(14);
    // The stretches above and below centre the badge and the texts vertically.
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(badge, 0, Qt::AlignHCenter);
    parts.title = new TextBlock(16, QFont::Bold, Theme::ColorToken::textPrimary);
    // One line each: a narrow page elides them rather than wrapping.
    parts.title->setWrapping(false);
    parts.subtitle = new TextBlock(13, QFont::Normal, Theme::ColorToken::textSecondary);
    parts.subtitle->setWrapping(false);
    emptyLayout->addWidget(parts.title, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(parts.subtitle, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    parts.stack->addWidget(empty);
    parts.empty = empty;

    parts.scroll = new QScrollArea;
    parts.scroll->setObjectName(name + QStringLiteral("Scroll"));
    parts.scroll->setFrameShape(QFrame::NoFrame);
    // Content follows the viewport's width and the horizontal bar is off, so the content is sized
    // to fit across.
    parts.scroll->setWidgetResizable(true);
    parts.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    parts.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The viewport paints no background of its own, so whatever lies behind it shows through.
    parts.scroll->viewport()->setAutoFillBackground(false);
    parts.stack->addWidget(parts.scroll);
    return parts;
}

} // namespace qv
