/*
 * Draws a three-quarter accentPrimary arc that a 40 ms timer turns by 30 degrees a tick, so one
 * full turn takes twelve ticks (480 ms); showEvent starts the timer and hideEvent stops it.
 */
#include "Features/Player/BusySpinner.h"

#include "UI/Theme.h"

#include <QPainter>
#include <QPen>

namespace qv {

BusySpinner::BusySpinner(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(16, 16);
    m_timer.setInterval(40);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The modulo keeps the angle in 0…330 however long it spins.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

QSize BusySpinner::sizeHint() const
{
    return QSize(16, 16);
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::Colors::accentPrimary(), 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt measures arcs in sixteenths of a degree; negating the start turns the arc clockwise as
    // m_angle grows.
    p.drawArc(ring, -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent *)
{
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

} // namespace qv
