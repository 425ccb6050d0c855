#pragma once

#include <QImage>
#include <QWidget>

namespace qv {

// The artwork of the loaded track, or the placeholder tile with a note.
class ArtworkTile : public QWidget {
public:
    static constexpr qreal kSize = 50;

    explicit ArtworkTile(QWidget *parent);
    void setImage(QImage image);
    const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};

} // namespace qv
