/*
 * Animates a 16-by-16 busy sign with a QTimer that advances a step from 0 to 11 and repaints. The
 * timer runs only between showEvent and hideEvent. paintEvent turns the step into which of twelve
 * ticks is brightest, or into an arc's start angle at 30 degrees per step.
 */
#include "UI/Spinner.h"

#include "UI/Theme.h"

#include <QPainter>

namespace qv {

namespace {
constexpr int kSpinnerSide = 16;
} // namespace

Spinner::Spinner(Look look, QWidget *parent) : QWidget(parent), m_look(look)
{
    setFixedSize(kSpinnerSide, kSpinnerSide);
    // One step is a twelfth of a turn.
    m_timer.setInterval(look == Look::openArc ? 40 : 80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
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
            // The current tick has age 0 and the oldest has age 11. Opacity 1 − age/13 falls from
            // 1 to 2/13, so every tick stays faintly visible.
            const int age = (m_step - i + 12) % 12;
            QPen pen(Theme::withOpacity(Theme::Colors::textSecondary(), 1.0 - age / 13.0), 1.5, Qt::SolidLine,
                     Qt::RoundCap);
            p.setPen(pen);
            p.save();
            p.rotate(i * 30.0);
            p.drawLine(QPointF(0, -3.5), QPointF(0, -7));
            p.restore();
        }
        return;
    }
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    const int angle = m_step * 30;
    if (m_look == Look::arcOnRing) {
        p.setPen(QPen(Theme::withOpacity(Theme::Colors::accentPrimary(), 0.2), 2));
        p.drawEllipse(ring);
    }
    p.setPen(QPen(Theme::Colors::accentPrimary(), 2, Qt::SolidLine, Qt::RoundCap));
    // QPainter angles are in sixteenths of a degree and positive runs counter-clockwise, so the
    // negative start makes the arc turn clockwise as the step grows.
    p.drawArc(ring, -angle * 16, (m_look == Look::arcOnRing ? 100 : 270) * 16);
}

} // namespace qv
