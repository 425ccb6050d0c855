/*
 * Paints every cell of a track row and works out where a converted track's reveal glyph sits, so
 * painting and clicks share one geometry. Fonts, their metrics and the widest digit's advance are
 * measured once in the constructor and reused on every paint. paint() first draws the row
 * background (selection tint and bar, or hover fill) and the divider, then switches on the column
 * to draw text, thumbnail, key badge or tabular digits. All content comes from the index's roles
 * plus the hovered row the view sets. Layout numbers come from the TrackRow functions, so the size
 * hints and the painted cells agree.
 */
#include "Features/Library/TrackRowDelegate.h"

#include "Features/Library/TrackRowFormat.h"
#include "Features/Library/TrackTableModel.h"
#include "UI/Icons.h"
#include "UI/KeyBadge.h"
#include "UI/Theme.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace qv {

using namespace Theme;

// The metrics are built from the two fonts, which works because the header declares the fonts
// before the metrics; members initialise in declaration order, so reordering the fields would
// measure fonts not yet set.
TrackRowDelegate::TrackRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent), m_font(Theme::font(13, QFont::Normal)),
      m_titleSelectedFont(Theme::font(13, QFont::DemiBold)), m_metrics(m_font), m_selectedMetrics(m_titleSelectedFont)
{
    // Keeps the widest of the ten digit advances, so every digit can take the same width and times
    // in the duration column line up from row to row.
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        m_digitAdvance = std::max(m_digitAdvance, m_metrics.horizontalAdvance(QChar(digit)));
}

QSize TrackRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The title is sized at its minimum here. Example: number column 24 + 30 + 12 = 66, title 150
    // + 12 = 162, and every row is 8 * 2 + 36 + 1 = 53 high.
    return QSize(TrackRow::sectionWidth(index.column()), TrackRow::rowHeight);
}

void TrackRowDelegate::drawTabularDigits(QPainter &painter, const QRectF &cell, const QString &text) const
{
    // A duration is a few characters; longer texts are cut rather than allocated for.
    constexpr qsizetype kMaxCharacters = 32;
    // The cut keeps `shown` within the fixed `origins` array, since tabularOrigins writes one
    // entry per character.
    const QString shown = text.left(kMaxCharacters);
    qreal origins[kMaxCharacters];
    TrackRow::tabularOrigins(shown, cell.right(), m_digitAdvance, m_metrics, origins);
    // Centres the glyphs vertically: the baseline sits half the ascent-minus-descent difference
    // below the cell's middle.
    const qreal baseline = cell.center().y() + (m_metrics.ascent() - m_metrics.descent()) / 2;
    for (qsizetype i = 0; i < shown.size(); ++i)
        painter.drawText(QPointF(origins[i], baseline), QString(shown[i]));
}

QRectF TrackRowDelegate::revealButtonRect(const QRectF &titleSection, const QModelIndex &titleIndex) const
{
    // Only converted rows carry a glyph; others give an empty rectangle, which a click can never
    // fall into.
    if (!titleIndex.data(TrackTableModel::ConvertedRole).toBool())
        return {};
    const QRectF cell = TrackRow::cellRect(TrackRow::titleColumn, titleSection);
    const bool selected = titleIndex.data(TrackTableModel::SelectedRole).toBool();
    // Measures with the semibold metrics when the row is selected, because paint draws a selected
    // title in that wider font, and the click area must match the glyph as painted.
    return convertedTitle(cell, titleIndex.data().toString(), selected ? m_selectedMetrics : m_metrics).glyph;
}

TrackRowDelegate::ConvertedTitle TrackRowDelegate::convertedTitle(const QRectF &cell, const QString &title,
                                                                  const QFontMetricsF &metrics)
{
    // The glyph follows the title as drawn: after the cut title when it is too long, so the
    // click area is where the glyph is.
    const qreal room = std::max(0.0, cell.width() - TrackRow::revealButtonGap - TrackRow::revealButtonWidth);
    ConvertedTitle out;
    // Example: a 200-wide cell leaves 200 - 6 - 16 = 178 for the title, so a longer title is cut
    // to at most 178 and the glyph follows 6 after its drawn width.
    out.shown = metrics.elidedText(title, Qt::ElideRight, room);
    out.glyph = TrackRow::revealButtonRect(cell, metrics.horizontalAdvance(out.shown));
    return out;
}

void TrackRowDelegate::paintThumbnail(QPainter &painter, const QRectF &cell, const QImage &image) const
{
    const QRectF frame(cell.center().x() - TrackRow::thumbnailSize / 2.0, cell.center().y() - TrackRow::thumbnailSize / 2.0,
                       TrackRow::thumbnailSize, TrackRow::thumbnailSize);
    const QPainterPath shape = Theme::roundedRect(frame, TrackRow::thumbnailRadius);
    // A null or zero-sized image gets the placeholder, which also keeps the divisions below from
    // dividing by zero.
    if (!image.isNull() && image.width() > 0 && image.height() > 0) {
        // Scaled to fill the frame, centred: the longer side is cropped.
        const qreal scale = std::max(frame.width() / image.width(), frame.height() / image.height());
        const QSizeF shown(frame.width() / scale, frame.height() / scale);
        const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
                            shown.height());
        painter.save();
        painter.setClipPath(shape, Qt::IntersectClip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(frame, image, source);
        painter.restore();
    } else {
        painter.fillPath(shape, Colors::bgHover());
        Icons::draw(painter, frame, QStringLiteral("music.note"), 13, Colors::textMuted());
    }
    // The hairline outline is drawn over both the image and the placeholder.
    Theme::hairline(painter, frame, TrackRow::thumbnailRadius, Colors::borderSubtle());
}

void TrackRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A row whose track is not there (yet) gives no id and is left blank.
    if (!index.data(TrackTableModel::TrackIdRole).isValid())
        return;
    const int column = index.column();
    const QRectF section = option.rect;
    const bool selected = index.data(TrackTableModel::SelectedRole).toBool();
    const bool hovered = index.row() == m_hoveredRow;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The bottom pixel is left out so the fills never cover the divider drawn after them.
    const QRectF rowArea(section.left(), section.top(), section.width(), section.height() - 1);
    if (selected) {
        painter->fillRect(rowArea, withOpacity(Colors::accentPrimary(), 0.12));
        // The bar is drawn only in the first column, so it appears once at the row's left edge
        // rather than in every cell.
        if (column == int(TrackRow::Column::number)) {
            const QRectF bar(rowArea.left(), rowArea.top(), TrackRow::selectionBarWidth, rowArea.height());
            painter->fillRect(bar, Colors::accentGradient(bar));
        }
    } else if (hovered) {
        painter->fillRect(rowArea, Colors::bgHover());
    }
    // The divider under every row.
    painter->fillRect(QRectF(section.left(), section.top() + section.height() - 1, section.width(), 1),
                      withOpacity(Colors::border(), 0.5));

    const QRectF cell = TrackRow::cellRect(column, section);
    // Every cell is one line, also for tags that hold line breaks.
    const int flags = int(TrackRow::cellAlignment(column)) | Qt::TextSingleLine;
    painter->setFont(m_font);
    switch (TrackRow::Column(column)) {
    case TrackRow::Column::number:
        painter->setPen(Colors::textMuted());
        painter->drawText(cell, flags, index.data().toString());
        break;
    case TrackRow::Column::artwork:
        paintThumbnail(*painter, cell, index.data(Qt::DecorationRole).value<QImage>());
        break;
    case TrackRow::Column::title: {
        const QFontMetricsF &metrics = selected ? m_selectedMetrics : m_metrics;
        painter->setFont(selected ? m_titleSelectedFont : m_font);
        painter->setPen(Colors::textPrimary());
        const QString title = index.data().toString();
        if (index.data(TrackTableModel::ConvertedRole).toBool()) {
            const ConvertedTitle converted = convertedTitle(cell, title, metrics);
            painter->drawText(cell, flags, converted.shown);
            Icons::draw(*painter, converted.glyph, QStringLiteral("folder.fill"), 13, Colors::accentPrimary());
        } else {
            painter->drawText(cell, flags, metrics.elidedText(title, Qt::ElideRight, cell.width()));
        }
        break;
    }
    case TrackRow::Column::artist:
    case TrackRow::Column::format:
        painter->setPen(Colors::textSecondary());
        painter->drawText(cell, flags, m_metrics.elidedText(index.data().toString(), Qt::ElideRight, cell.width()));
        break;
    case TrackRow::Column::key: {
        const QVariant key = index.data(TrackTableModel::KeyRole);
        // A key role without a value shows the badge's empty state instead of a key.
        KeyBadge::paint(*painter, cell, key.isValid() ? std::optional(key.value<CamelotKey>()) : std::nullopt, true);
        break;
    }
    case TrackRow::Column::tempo:
        painter->setPen(Colors::textSecondary());
        painter->drawText(cell, flags, index.data().toString());
        break;
    case TrackRow::Column::duration:
        painter->setPen(Colors::textSecondary());
        // Durations go through tabular digits so that "1:05" and "11:11" end at the same right
        // edge, digit for digit.
        drawTabularDigits(*painter, cell, index.data().toString());
        break;
    case TrackRow::Column::size:
        // Nothing is shown until the size has been read.
        painter->setPen(Colors::textMuted());
        painter->drawText(cell, flags, index.data().toString());
        break;
    }
    painter->restore();
}

} // namespace qv
