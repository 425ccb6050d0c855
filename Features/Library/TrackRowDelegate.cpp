#include "Features/Library/TrackRowDelegate.h"

#include "Features/Library/TrackRowFormat.h"
#include "Features/Library/TrackTableModel.h"
#include "Platform/FileUrl.h"
#include "UI/Icons.h"
#include "UI/KeyBadge.h"
#include "UI/RowContentCache.h"
#include "UI/Theme.h"

#include <QAbstractItemView>
#include <QPainter>

#include <algorithm>

namespace qv {

using namespace Theme;

namespace {
constexpr int kThumbnailColumn = 1;
constexpr int kSizeColumn = 8;
} // namespace

TrackRowDelegate::TrackRowDelegate(const TrackTableModel &model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model), m_font(Theme::font(13, QFont::Normal)),
      m_titleSelectedFont(Theme::font(13, QFont::DemiBold)), m_metrics(m_font), m_selectedMetrics(m_titleSelectedFont)
{
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        m_digitAdvance = std::max(m_digitAdvance, m_metrics.horizontalAdvance(QChar(digit)));
    RowContentService &content = RowContentService::shared();
    connect(&content, &RowContentService::thumbnailReady, this,
            [this](const QString &key) { repaintWaiting(m_waitingThumbnails, key, kThumbnailColumn); });
    connect(&content, &RowContentService::fileSizeReady, this,
            [this](const QString &key) { repaintWaiting(m_waitingSizes, key, kSizeColumn); });
}

void TrackRowDelegate::repaintWaiting(QHash<QString, QList<int>> &waiting, const QString &key, int column)
{
    const QList<int> rows = waiting.take(key);
    auto *view = qobject_cast<QAbstractItemView *>(parent());
    if (!view || view->model() != &m_model)
        return;
    // A row that moved meanwhile (a new search) was painted afresh anyway; this repaints at
    // most a stale cell.
    for (int row : rows)
        view->update(m_model.index(row, column));
}

QSize TrackRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    return QSize(TrackRow::sectionWidth(index.column()), TrackRow::rowHeight);
}

void TrackRowDelegate::drawTabularDigits(QPainter &painter, const QRectF &cell, const QString &text) const
{
    // A duration is a few characters; longer texts are cut rather than allocated for.
    constexpr qsizetype kMaxCharacters = 32;
    const QString shown = text.left(kMaxCharacters);
    qreal origins[kMaxCharacters];
    TrackRow::tabularOrigins(shown, cell.right(), m_digitAdvance, m_metrics, origins);
    const qreal baseline = cell.center().y() + (m_metrics.ascent() - m_metrics.descent()) / 2;
    for (qsizetype i = 0; i < shown.size(); ++i)
        painter.drawText(QPointF(origins[i], baseline), QString(shown[i]));
}

QRectF TrackRowDelegate::revealButtonRect(const QRectF &titleSection, int row) const
{
    const AudioFile *file = m_model.track(row);
    if (!file || !m_model.convertedDestination(*file))
        return {};
    const QRectF cell = TrackRow::cellRect(TrackRow::titleColumn, titleSection);
    const bool selected = m_model.isSelected(*file);
    return convertedTitle(cell, file->displayTitle(), selected ? m_selectedMetrics : m_metrics).glyph;
}

TrackRowDelegate::ConvertedTitle TrackRowDelegate::convertedTitle(const QRectF &cell, const QString &title,
                                                                  const QFontMetricsF &metrics)
{
    // The glyph follows the title as drawn: after the cut title when it is too long, so the
    // click area is where the glyph is.
    const qreal room = std::max(0.0, cell.width() - TrackRow::revealButtonGap - TrackRow::revealButtonWidth);
    ConvertedTitle out;
    out.shown = metrics.elidedText(title, Qt::ElideRight, room);
    out.glyph = TrackRow::revealButtonRect(cell, metrics.horizontalAdvance(out.shown));
    return out;
}

void TrackRowDelegate::paintThumbnail(QPainter &painter, const QRectF &cell, const QUrl *artwork, int row) const
{
    const QRectF frame(cell.center().x() - TrackRow::thumbnailSize / 2.0, cell.center().y() - TrackRow::thumbnailSize / 2.0,
                       TrackRow::thumbnailSize, TrackRow::thumbnailSize);
    const QPainterPath shape = Theme::roundedRect(frame, TrackRow::thumbnailRadius);
    QImage image;
    if (artwork) {
        image = RowContentService::shared().thumbnail(*artwork);
        if (image.isNull()) {
            QList<int> &rows = m_waitingThumbnails[urlText(*artwork)];
            if (!rows.contains(row))
                rows.append(row);
        }
    }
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
    Theme::hairline(painter, frame, TrackRow::thumbnailRadius, Colors::borderSubtle());
}

void TrackRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const AudioFile *file = m_model.track(index.row());
    if (!file)
        return;
    const int column = index.column();
    const QRectF section = option.rect;
    const bool selected = m_model.isSelected(*file);
    const bool hovered = index.row() == m_hoveredRow;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF rowArea(section.left(), section.top(), section.width(), section.height() - 1);
    if (selected) {
        painter->fillRect(rowArea, withOpacity(Colors::accentPrimary(), 0.12));
        if (column == 0) {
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
    switch (column) {
    case 0:
        painter->setPen(Colors::textMuted());
        painter->drawText(cell, flags, QString::number(index.row() + 1));
        break;
    case 1:
        paintThumbnail(*painter, cell,
                       file->metadata.artworkLocation ? &*file->metadata.artworkLocation : nullptr, index.row());
        break;
    case 2: {
        const QFontMetricsF &metrics = selected ? m_selectedMetrics : m_metrics;
        painter->setFont(selected ? m_titleSelectedFont : m_font);
        painter->setPen(Colors::textPrimary());
        const QString title = file->displayTitle();
        if (m_model.convertedDestination(*file)) {
            const ConvertedTitle converted = convertedTitle(cell, title, metrics);
            painter->drawText(cell, flags, converted.shown);
            Icons::draw(*painter, converted.glyph, QStringLiteral("folder.fill"), 13, Colors::accentPrimary());
        } else {
            painter->drawText(cell, flags, metrics.elidedText(title, Qt::ElideRight, cell.width()));
        }
        break;
    }
    case 3:
        painter->setPen(Colors::textSecondary());
        painter->drawText(cell, flags, m_metrics.elidedText(file->displayArtist(), Qt::ElideRight, cell.width()));
        break;
    case 4:
        KeyBadge::paint(*painter, cell, TrackRow::displayedKey(*file), true);
        break;
    case 5:
        painter->setPen(Colors::textSecondary());
        painter->drawText(cell, flags, TrackRow::tempoText(*file));
        break;
    case 6:
        painter->setPen(Colors::textSecondary());
        drawTabularDigits(*painter, cell, file->displayDuration());
        break;
    case 7:
        painter->setPen(Colors::textSecondary());
        painter->drawText(cell, flags, m_metrics.elidedText(file->displayCodec(), Qt::ElideRight, cell.width()));
        break;
    case 8:
        // Nothing is shown until the size has been read.
        if (const std::optional<qint64> size = RowContentService::shared().fileSize(file->url)) {
            painter->setPen(Colors::textMuted());
            painter->drawText(cell, flags, TrackRow::sizeText(*size));
        } else {
            QList<int> &rows = m_waitingSizes[urlText(file->url)];
            if (!rows.contains(index.row()))
                rows.append(index.row());
        }
        break;
    }
    painter->restore();
}

} // namespace qv
