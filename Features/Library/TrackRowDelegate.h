#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QStyledItemDelegate>

class QImage;

namespace qv {

// The one painter of the track table: draws each cell of a track row from what its index gives
// (the text, the thumbnail, the key, whether the row is selected and whether it has a converted
// file) and the view's hovered row. Fonts and their metrics are made once. Painting never
// touches the file system: the model hands thumbnails and sizes from the row content service,
// and announces a cell painted without them again when they arrive.
class TrackRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TrackRowDelegate(QObject *parent = nullptr);

    void setHoveredRow(int row) { m_hoveredRow = row; }
    int hoveredRow() const { return m_hoveredRow; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where the reveal button of a converted track sits in a title section (the section of
    // `titleIndex`), or an empty rectangle when the row has none.
    QRectF revealButtonRect(const QRectF &titleSection, const QModelIndex &titleIndex) const;

    // The time text with every digit in a cell of the widest digit's width, right-aligned.
    void drawTabularDigits(QPainter &painter, const QRectF &cell, const QString &text) const;

    // A converted track's title as drawn (cut to leave room for the reveal glyph) and where the
    // glyph is: one geometry for painting and for clicks.
    struct ConvertedTitle {
        QString shown;
        QRectF glyph;
    };
    static ConvertedTitle convertedTitle(const QRectF &titleCell, const QString &title, const QFontMetricsF &metrics);

private:
    void paintThumbnail(QPainter &painter, const QRectF &cell, const QImage &image) const;

    int m_hoveredRow = -1;
    QFont m_font;
    QFont m_titleSelectedFont;
    QFontMetricsF m_metrics;
    QFontMetricsF m_selectedMetrics;
    qreal m_digitAdvance = 0;
};

} // namespace qv
