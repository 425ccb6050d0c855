#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QStyledItemDelegate>

namespace qv {

class TrackTableModel;

// The one painter of the track table: draws each cell of a track row from what its model gives
// (the track, whether it is selected, its converted file) and the view's hovered row. Fonts and
// their metrics are made once. Painting never touches the file system: thumbnails and file sizes
// come from the row content service, and a cell painted without them is painted again when they
// arrive.
class TrackRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TrackRowDelegate(const TrackTableModel &model, QObject *parent = nullptr);

    void setHoveredRow(int row) { m_hoveredRow = row; }
    int hoveredRow() const { return m_hoveredRow; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where the reveal button of a converted track sits in a title section, or an empty
    // rectangle when the row has none.
    QRectF revealButtonRect(const QRectF &titleSection, int row) const;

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
    void paintThumbnail(QPainter &painter, const QRectF &cell, const QUrl *artwork, int row) const;
    // Paints again the cells that were painted while their content was still being read.
    void repaintWaiting(QHash<QString, QList<int>> &waiting, const QString &key, int column);

    const TrackTableModel &m_model;
    int m_hoveredRow = -1;
    QFont m_font;
    QFont m_titleSelectedFont;
    QFontMetricsF m_metrics;
    QFontMetricsF m_selectedMetrics;
    qreal m_digitAdvance = 0;
    // The rows painted without their thumbnail or size, by the key of what they wait for.
    mutable QHash<QString, QList<int>> m_waitingThumbnails;
    mutable QHash<QString, QList<int>> m_waitingSizes;
};

} // namespace qv
