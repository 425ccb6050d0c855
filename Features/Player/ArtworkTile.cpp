/*
 * Draws a fixed square tile with rounded corners. It shows the stored image filling the tile, or,
 * while the image is null, a hover-coloured placeholder with a note symbol.
 */
#include "Features/Player/ArtworkTile.h"

#include "UI/Icons.h"
#include "UI/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace qv {

ArtworkTile::ArtworkTile(QWidget *parent) : QWidget(parent)
{
    setFixedSize(int(kSize), int(kSize));
    // Mouse events pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ArtworkTile::setImage(QImage image)
{
    m_image = std::move(image);
    update();
}

void ArtworkTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, kSize, kSize);
    const QPainterPath shape = Theme::roundedRect(frame, 4);
    if (m_image.isNull()) {
        p.fillPath(shape, Theme::Colors::bgHover());
        Icons::draw(p, frame, QStringLiteral("music.note"), 16, Theme::Colors::textMuted());
        return;
    }
    // Scaled to fill, aspect kept, the overflow cropped by the rounded clip.
    const QSizeF scaled = QSizeF(m_image.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    // Centred on the frame: a 100 × 50 image in the 50 × 50 frame stays 100 × 50 with x at 25 − 50
    // = −25, so 25 px on each side fall outside the clip.
    const QRectF target(frame.center().x() - scaled.width() / 2, frame.center().y() - scaled.height() / 2,
                        scaled.width(), scaled.height());
    p.setClipPath(shape);
    p.drawImage(target, m_image);
}

} // namespace qv
