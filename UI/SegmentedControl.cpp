#include "UI/SegmentedControl.h"

#include "UI/Theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace qv {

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
    qreal w = 2 * kSegPadding + kSegSpacing * std::max<qsizetype>(0, m_labels.size() - 1);
    for (const QString &l : m_labels)
        w += fm.horizontalAdvance(l) + 20;
    return QSize(int(std::ceil(w)), int(std::ceil(fm.height() + 2 * kSegPadY + 2 * kSegPadding)));
}

QSize SegmentedControl::minimumSizeHint() const
{
    const QFontMetricsF fm(segmentFont());
    return QSize(int(std::ceil(2 * kSegPadding + 20.0 * m_labels.size())),
                 int(std::ceil(fm.height() + 2 * kSegPadY + 2 * kSegPadding)));
}

QRectF SegmentedControl::segmentRect(int index) const
{
    const QRectF inner = QRectF(rect()).adjusted(kSegPadding, kSegPadding, -kSegPadding, -kSegPadding);
    const qsizetype n = std::max<qsizetype>(1, m_labels.size());
    const qreal w = (inner.width() - kSegSpacing * qreal(n - 1)) / qreal(n);
    return QRectF(inner.left() + index * (w + kSegSpacing), inner.top(), w, inner.height());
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
    m_pressed = event->button() == Qt::LeftButton ? segmentAt(event->position()) : -1;
    event->accept();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressed;
    m_pressed = -1;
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
        p.drawText(seg, Qt::AlignCenter, fm.elidedText(m_labels[i], Qt::ElideRight, seg.width() - 4));
    }
}

} // namespace qv
