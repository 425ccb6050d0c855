/*
 * Holds a pointer to the play/pause disc and draws that disc's glow on the row itself, at the
 * disc's geometry, before the children paint over it.
 */
#include "Features/Player/TransportRow.h"

#include "Features/Player/PlayPauseDisc.h"
#include "UI/Theme.h"

#include <QPainter>

namespace qv {

namespace {

constexpr qreal kDiscGlow = 0.8;

} // namespace

TransportRow::TransportRow(QWidget *parent) : QWidget(parent) {}

void TransportRow::paintEvent(QPaintEvent *)
{
    // There is no glow until a disc is set, nor while no track is loaded.
    if (!m_disc || !m_disc->hasTrack())
        return;
    QPainter p(this);
    Theme::accentGlow(p, QRectF(m_disc->geometry()), PlayPauseDisc::kSize / 2, kDiscGlow);
}

} // namespace qv
