/*
 * Stores the queue's overall progress and paints it as a grey track circle, an accent arc for the
 * clamped fraction, and the percentage from percentageText. setProgress repaints only when the
 * value changed, and the ring lets mouse input pass through.
 */
#include "Features/Player/ProgressRing.h"

#include "Core/AssignIfChanged.h"
#include "Features/Player/PlayerBarFormat.h"
#include "UI/Theme.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr qreal kRingSize = 32;
constexpr qreal kRingLine = 3;

} // namespace

ProgressRing::ProgressRing(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The stroke is centred on the circle's edge, so it reaches half a line beyond the frame.
    const int side = int(std::ceil(kRingSize + kRingLine));
    // A 32 ring with a 3 line gives a 35 × 35 widget, leaving 1.5 on each side for the outer half
    // of the stroke.
    setFixedSize(side, side);
}

void ProgressRing::setProgress(double progress)
{
    if (!assignIfChanged(m_progress, progress))
        return;
    update();
}

QString ProgressRing::percentage() const
{
    return percentageText(m_progress);
}

QSize ProgressRing::sizeHint() const
{
    return size();
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const QRectF circle(centre.x() - kRingSize / 2, centre.y() - kRingSize / 2, kRingSize, kRingSize);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::Colors::bgHover(), kRingLine));
    p.drawEllipse(circle);
    // A NaN or infinite progress draws no arc and a value past 1 draws a full circle, while the
    // text stays unclamped: 1.5 reads 150%. Progress 0.25 gives a span of −1440, a quarter turn.
    const double fraction = std::isfinite(m_progress) ? std::clamp(m_progress, 0.0, 1.0) : 0.0;
    if (fraction > 0) {
        p.setPen(QPen(Theme::Colors::accentPrimary(), kRingLine, Qt::SolidLine, Qt::RoundCap));
        // From twelve o'clock, clockwise (negative spans turn clockwise).
        p.drawArc(circle, 90 * 16, -int(std::lround(fraction * 360 * 16)));
    }
    p.setFont(Theme::font(9, QFont::Bold));
    p.setPen(Theme::Colors::textPrimary());
    p.drawText(rect(), Qt::AlignCenter, percentage());
}

} // namespace qv
