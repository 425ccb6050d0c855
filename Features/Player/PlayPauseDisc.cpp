/*
 * Paints the play/pause disc from two flags, playing and hasTrack, which choose its symbol, fill
 * and icon colour. Each setter returns early when assignIfChanged reports no change, so an
 * unchanged value costs no repaint.
 */
#include "Features/Player/PlayPauseDisc.h"

#include "Core/AssignIfChanged.h"
#include "UI/Icons.h"
#include "UI/Theme.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace qv {

PlayPauseDisc::PlayPauseDisc(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(int(kSize), int(kSize));
}

void PlayPauseDisc::setPlaying(bool playing)
{
    if (!assignIfChanged(m_playing, playing))
        return;
    update();
}

void PlayPauseDisc::setHasTrack(bool hasTrack)
{
    if (!assignIfChanged(m_hasTrack, hasTrack))
        return;
    update();
    // The parent repaints too, since its painting may depend on hasTrack; TransportRow, for one,
    // draws the disc's glow only when a track is loaded.
    if (parentWidget())
        parentWidget()->update();
}

QString PlayPauseDisc::symbol() const
{
    return m_playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
}

QSize PlayPauseDisc::sizeHint() const
{
    return QSize(int(kSize), int(kSize));
}

void PlayPauseDisc::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0, 0, kSize, kSize);
    p.setPen(Qt::NoPen);
    if (m_hasTrack)
        p.setBrush(Theme::Colors::accentGradient(disc));
    else
        p.setBrush(Theme::Colors::bgHover());
    p.drawEllipse(disc);
    QLinearGradient gloss(disc.topLeft(), disc.bottomLeft());
    // The gloss fades from 22% white (alpha 56) at the top to clear at the bottom, drawn as a
    // second ellipse over the fill.
    gloss.setColorAt(0, QColor(255, 255, 255, int(std::lround(0.22 * 255))));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    p.drawEllipse(disc);
    Icons::draw(p, disc, symbol(), 15, m_hasTrack ? QColor(Qt::white) : Theme::Colors::textSecondary());
}

} // namespace qv
