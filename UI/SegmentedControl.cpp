/*
 * Draws a row of equally wide segments with a highlight over the selected one and reports clicks,
 * in one of two looks whose sizes, font and unselected text colour come from one of two fixed
 * measure sets. The owner gives the labels and the selection. setSelectedIndex moves m_position,
 * the highlight's segment index, either at once or, in the compact look, through a 150 ms ease-out
 * animation. paintEvent draws the highlight and blends the label colours from that position. A
 * click counts only when press and release land on the same segment, and it never changes the
 * selection here.
 */
#include "UI/SegmentedControl.h"

#include "UI/Controls.h"
#include "UI/Theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

struct SegmentedControl::Measures {
    qreal padding;       // around the segments
    qreal spacing;       // between two segments
    qreal padY;          // above and below a label
    qreal labelPadding;  // beside a label, both sides together
    qreal radius;        // of the ground
    qreal highlightRadius;
    qreal fontPx;
    QFont::Weight weight;
    Theme::ColorToken unselectedText;
    // The control is never narrower than all its labels.
    bool keepsLabelsWhole;

    QFont font() const { return Theme::font(fontPx, weight); }
};

const SegmentedControl::Measures &SegmentedControl::measures() const
{
    // Each set is built once, with its fields in the struct's order: the regular look has padding
    // 3, spacing 2, padY 5, label padding 20 and a 12 px font.
    static const Measures regular{3, 2, 5, 20, 8, 6, 12, QFont::Medium, Theme::ColorToken::textSecondary, false};
    static const Measures compact{4, 3, 6, 16, 10, 7, 11, QFont::DemiBold, Theme::ColorToken::textMuted, true};
    return m_look == Look::compact ? compact : regular;
}

SegmentedControl::SegmentedControl(QWidget *parent, Look look) : QWidget(parent), m_look(look)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (look == Look::compact) {
        // Only the compact look gets an animation, so m_slide stays null in the regular look and
        // moveHighlight always jumps there.
        m_slide = easeOutAnimation(this, 150, [this](qreal position) {
            m_position = position;
            update();
        });
    }
}

void SegmentedControl::setLabels(const QStringList &labels)
{
    m_labels = labels;
    updateGeometry();
    update();
}

void SegmentedControl::setSelectedIndex(int index)
{
    // An unchanged index returns here, so a slide already heading to it is not restarted.
    if (index == m_selected)
        return;
    m_selected = index;
    moveHighlight();
}

bool SegmentedControl::isSliding() const
{
    return m_slide && m_slide->state() == QAbstractAnimation::Running;
}

void SegmentedControl::moveHighlight()
{
    const qreal target = m_selected;
    // The running slide is stopped first, so its later value updates cannot overwrite a jump made
    // below.
    if (m_slide)
        m_slide->stop();
    // Jumps when there is no animation, animations are off, the widget is hidden, no highlight has
    // been placed yet, the selection is cleared, or the highlight is already there. The +1 on both
    // sides is needed because qFuzzyCompare does not work when one value is 0.
    if (!m_slide || !StyledButton::animationsEnabled() || !isVisible() || m_position < 0 || target < 0
        || qFuzzyCompare(m_position + 1, target + 1)) {
        m_position = target;
        update();
        return;
    }
    // Starts from wherever the highlight is, even mid-slide, so a quick second choice carries on
    // from there instead of snapping back.
    m_slide->setStartValue(m_position);
    m_slide->setEndValue(target);
    m_slide->start();
}

QSize SegmentedControl::sizeHint() const
{
    const Measures &m = measures();
    const QFontMetricsF fm(m.font());
    // For example, the regular look with labels 40 and 60 px wide gives 6 + 2 + (40 + 20) + (60 +
    // 20) = 148.
    qreal w = 2 * m.padding + m.spacing * std::max<qsizetype>(0, m_labels.size() - 1);
    for (const QString &l : m_labels)
        w += fm.horizontalAdvance(l) + m.labelPadding;
    return QSize(int(std::ceil(w)), int(std::ceil(fm.height() + 2 * m.padY + 2 * m.padding)));
}

QSize SegmentedControl::minimumSizeHint() const
{
    const Measures &m = measures();
    if (m.keepsLabelsWhole)
        return sizeHint();
    const QFontMetricsF fm(m.font());
    // The regular look may shrink to 20 px per label plus padding, and paintEvent then elides the
    // labels.
    return QSize(int(std::ceil(2 * m.padding + 20.0 * m_labels.size())),
                 int(std::ceil(fm.height() + 2 * m.padY + 2 * m.padding)));
}

QRectF SegmentedControl::segmentRect(int index) const
{
    const Measures &m = measures();
    const QRectF inner = QRectF(rect()).adjusted(m.padding, m.padding, -m.padding, -m.padding);
    // At least one segment is assumed, so an empty label list does not divide by zero.
    const qsizetype n = std::max<qsizetype>(1, m_labels.size());
    // With a width of 148 in the regular look: inner is 142, and two segments are (142 - 2) / 2 =
    // 70 wide, the second starting at 3 + 72 = 75.
    const qreal w = (inner.width() - m.spacing * qreal(n - 1)) / qreal(n);
    return QRectF(inner.left() + index * (w + m.spacing), inner.top(), w, inner.height());
}

int SegmentedControl::segmentAt(const QPointF &pos) const
{
    for (int i = 0; i < m_labels.size(); ++i)
        if (segmentRect(i).contains(pos))
            return i;
    return -1;
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    // Only a left press records a segment; any other button clears a pending press.
    m_pressed = event->button() == Qt::LeftButton ? segmentAt(event->position()) : -1;
    event->accept();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressed;
    m_pressed = -1;
    // The release must fall on the pressed segment, so dragging off before letting go cancels the
    // click.
    if (event->button() != Qt::LeftButton || pressed < 0 || segmentAt(event->position()) != pressed)
        return;
    emit segmentClicked(pressed);
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    const Measures &m = measures();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(Theme::roundedRect(r, m.radius), Theme::withOpacity(Theme::Colors::bgBase(), 0.6));
    Theme::hairline(p, r, m.radius, Theme::Colors::borderSubtle());
    const QFont f = m.font();
    const QFontMetricsF fm(f);
    p.setFont(f);
    if (m_selected >= 0 && m_selected < m_labels.size()) {
        // At rest the highlight is the selected segment's own rect. Otherwise it is the first
        // segment shifted by m_position times the segment pitch: 1.5 with a pitch of 72 moves it
        // 108 px.
        const bool atRest = m_position == qreal(m_selected);
        const QRectF first = segmentRect(0);
        const QRectF highlight = atRest ? segmentRect(m_selected)
                                        : first.translated((segmentRect(1).left() - first.left()) * m_position, 0);
        p.fillPath(Theme::roundedRect(highlight, m.highlightRadius), Theme::Colors::bgHover());
        Theme::hairline(p, highlight, m.highlightRadius, Theme::Colors::border());
    }
    const QColor unselected = Theme::color(m.unselectedText), selected = Theme::Colors::textPrimary();
    for (int i = 0; i < m_labels.size(); ++i) {
        const QRectF seg = segmentRect(i);
        // How much of the segment the highlight covers: all or nothing but while it slides.
        const qreal covered = m_selected >= 0 && m_selected < m_labels.size()
                                  ? std::clamp(1.0 - std::abs(m_position - qreal(i)), 0.0, 1.0)
                                  : 0.0;
        QColor pen = covered >= 1 ? selected : unselected;
        if (covered > 0 && covered < 1) {
            // Linear blend per channel, with alpha left opaque: 0.3 covered is 30% of the way from
            // the unselected colour to the selected one.
            pen.setRgbF(unselected.redF() + (selected.redF() - unselected.redF()) * float(covered),
                        unselected.greenF() + (selected.greenF() - unselected.greenF()) * float(covered),
                        unselected.blueF() + (selected.blueF() - unselected.blueF()) * float(covered));
        }
        p.setPen(pen);
        // Labels are elided 4 px short of the segment width, so text never reaches its edges.
        p.drawText(seg, Qt::AlignCenter, fm.elidedText(m_labels[i], Qt::ElideRight, seg.width() - 4));
    }
}

} // namespace qv
