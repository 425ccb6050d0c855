/*
 * Draws the switch and turns a click into a request: the button stays uncheckable, a click emits
 * toggleRequested() with the opposite of m_on, and only setOn() changes what paintEvent() draws.
 */
#include "UI/ToggleSwitch.h"

#include "UI/Theme.h"

#include <QPainter>

namespace qv {

namespace {
constexpr qreal kSwitchWidth = 34;
constexpr qreal kSwitchHeight = 20;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(false);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // m_on is read at click time, so a request the owner refuses leaves the switch unchanged.
    connect(this, &QAbstractButton::clicked, this, [this] { emit toggleRequested(!m_on); });
}

void ToggleSwitch::setOn(bool on)
{
    // An unchanged value skips the repaint.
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
    // The knob is 16 px with a 2 px inset: at the right end when on, at the left when off.
    const qreal x = m_on ? track.right() - 2 - knob : track.left() + 2;
    const QRectF knobRect(x, track.top() + 2, knob, knob);
    if (isDown())
        p.setOpacity(0.85);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(knobRect);
}

} // namespace qv
