/*
 * Implements the track table's pure functions: the cell texts of an AudioFile, the widths and
 * rectangles that place each column's cell in its section, the reveal glyph's position, tabular
 * digit origins, click and menu rules, and summaries built from localization and conversion jobs.
 * The geometry functions build on each other: sectionWidth feeds minimumRowWidth, titleCellWidth
 * uses that to hand all spare width to the title, and cellRect takes the same padding back out of
 * a section.
 */
#include "Features/Library/TrackRowFormat.h"

#include "Platform/FileUrl.h"
#include "UI/FormatLabels.h"
#include "Core/Localization/Localization.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv::TrackRow {

QString tempoText(const AudioFile &file)
{
    if (!file.analysis || !file.analysis->bpm)
        return QStringLiteral("-");
    const double bpm = *file.analysis->bpm;
    // "%.0f" prints every double, also NaN and infinities, so no cast needs guarding here.
    char buffer[64];
    // Example: 127.6 becomes "128"; nothing past the whole number is printed.
    std::snprintf(buffer, sizeof buffer, "%.0f", bpm);
    return QString::fromLatin1(buffer);
}

QString sizeText(qint64 bytes)
{
    if (bytes < 1)
        return QStringLiteral("-");
    char buffer[64];
    // Divides by 2^20 bytes. Example: 5,767,168 bytes give "5.5 MB"; zero and negative sizes give
    // "-".
    std::snprintf(buffer, sizeof buffer, "%.1f MB", double(bytes) / 1048576.0);
    return QString::fromLatin1(buffer);
}

std::optional<CamelotKey> displayedKey(const AudioFile &file)
{
    if (!file.analysis)
        return std::nullopt;
    // A stored Camelot key takes precedence even when a musical key is also present.
    if (file.analysis->camelotKey)
        return file.analysis->camelotKey;
    if (file.analysis->musicalKey)
        return CamelotKey::fromMusicalKey(*file.analysis->musicalKey);
    return std::nullopt;
}

Qt::Alignment cellAlignment(int column)
{
    switch (Column(column)) {
    case Column::artwork:
        return Qt::AlignCenter;
    case Column::tempo:
    case Column::duration:
    case Column::format:
    case Column::size:
        return Qt::AlignRight | Qt::AlignVCenter;
    // Number, title, artist and key fall here and stay left-aligned.
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

int sectionWidth(int column, int titleCellWidth)
{
    // Out-of-range columns take no width.
    if (column < 0 || column >= columnCount)
        return 0;
    // A title narrower than 150 is raised to it. Example: titleCellWidth 100 still gives a section
    // of 150 + 12 = 162.
    const int cell = column == titleColumn ? std::max(titleCellWidth, minimumTitleWidth) : cellWidths[size_t(column)];
    const int leading = column == 0 ? sidePadding : 0;
    const int trailing = column == columnCount - 1 ? sidePadding : cellSpacing;
    return leading + cell + trailing;
}

int minimumRowWidth()
{
    int total = 0;
    // With the title at 150 the cells sum to 630, plus eight spacings of 12 and two side paddings
    // of 24: 774 in all.
    for (int c = 0; c < columnCount; ++c)
        total += sectionWidth(c);
    return total;
}

int titleCellWidth(int tableWidth)
{
    // Example: a 900-wide table gives the title 150 + 900 - 774 = 276; a 700-wide table would give
    // 76, so the minimum 150 is kept and the table is wider than the view.
    return std::max(minimumTitleWidth, minimumTitleWidth + tableWidth - minimumRowWidth());
}

QRectF cellRect(int column, const QRectF &section)
{
    const qreal leading = column == 0 ? sidePadding : 0;
    const qreal trailing = column == columnCount - 1 ? sidePadding : cellSpacing;
    // The extra pixel at the bottom leaves out the divider: a 53-high section yields a 36-high
    // cell, exactly the thumbnail size.
    return section.adjusted(leading, verticalPadding, -trailing, -(verticalPadding + 1));
}

QRectF revealButtonRect(const QRectF &titleCell, qreal titleWidth)
{
    const qreal room = titleCell.width() - revealButtonGap - revealButtonWidth;
    // The title width is clamped to the room left after the gap and glyph, so an over-long or
    // negative width still keeps the glyph inside the cell; a cell narrower than gap plus glyph
    // places it just after the gap.
    const qreal x = titleCell.left() + std::clamp(titleWidth, 0.0, std::max(0.0, room)) + revealButtonGap;
    // A square of revealButtonWidth, centred vertically in the cell.
    return QRectF(x, titleCell.center().y() - revealButtonWidth / 2, revealButtonWidth, revealButtonWidth);
}

qreal tabularOrigins(const QString &text, qreal right, qreal digitCell, const QFontMetricsF &metrics,
                     qreal *origins)
{
    // First each character's offset from the text's left edge, measuring every glyph once;
    // then the shift that sets the whole text against `right`.
    qreal total = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const qreal advance = metrics.horizontalAdvance(c);
        if (c.isDigit()) {
            // Example: "3:05" with digitCell 8, digit advance 7 and colon advance 3 gives offsets
            // 0.5, 8, 11.5 and 19.5 with a total of 27; right = 100 then shifts them to 73.5, 81,
            // 84.5 and 92.5.
            origins[i] = total + (digitCell - advance) / 2;
            total += digitCell;
        } else {
            origins[i] = total;
            total += advance;
        }
    }
    const qreal left = right - total;
    for (qsizetype i = 0; i < text.size(); ++i)
        origins[i] += left;
    return total;
}

ClickAction clickAction(Qt::KeyboardModifiers modifiers)
{
    // Ctrl is tested first, so holding Ctrl and Shift together toggles.
    if (modifiers & Qt::ControlModifier)
        return ClickAction::toggle;
    if (modifiers & Qt::ShiftModifier)
        return ClickAction::range;
    return ClickAction::select;
}

QString menuKey(MenuItem item)
{
    switch (item) {
    case MenuItem::play:
        // These are lookup keys for the localization; a value outside the enumerators falls
        // through to the empty string below.
        return QStringLiteral("Играть");
    case MenuItem::reveal:
        return QStringLiteral("Показать в файловом менеджере");
    case MenuItem::convert:
        return QStringLiteral("Конвертировать");
    case MenuItem::editMetadata:
        return QStringLiteral("Изменить метаданные");
    case MenuItem::selectAll:
        return QStringLiteral("Выбрать всё");
    case MenuItem::deselectAll:
        return QStringLiteral("Снять выделение");
    case MenuItem::remove:
        return QStringLiteral("Убрать из библиотеки");
    }
    return {};
}

QString menuSymbol(MenuItem item)
{
    switch (item) {
    case MenuItem::play:
        return QStringLiteral("play.fill");
    case MenuItem::reveal:
        return QStringLiteral("folder");
    case MenuItem::convert:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case MenuItem::editMetadata:
        return QStringLiteral("tag");
    case MenuItem::selectAll:
        return QStringLiteral("checkmark.circle.fill");
    case MenuItem::deselectAll:
        return QStringLiteral("circle");
    case MenuItem::remove:
        return QStringLiteral("trash");
    }
    return {};
}

bool separatorBefore(MenuItem item)
{
    return item == MenuItem::convert || item == MenuItem::selectAll || item == MenuItem::remove;
}

bool menuItemEnabled(MenuItem item, qsizetype selectedCount)
{
    // Every item other than deselectAll is enabled regardless of the count.
    return item != MenuItem::deselectAll || selectedCount > 0;
}

QString removeConfirmationMessage(const Localization &loc, qsizetype selectedCount)
{
    // Localized text, a space-padded dash, the count and a question mark, in that order.
    return loc.text(QStringLiteral("Убрать из библиотеки")) + QStringLiteral(" \u2014 ") +
           QString::number(selectedCount) + QLatin1Char('?');
}

QHash<QString, QUrl> completedDestinations(const QList<ConversionJob> &jobs)
{
    QHash<QString, QUrl> map;
    for (const ConversionJob &job : jobs) {
        if (job.status == ConversionJob::Status::completed)
            map.insert(urlText(job.sourceURL), job.destinationURL);
    }
    return map;
}

QString selectionCountText(const Localization &loc, qsizetype selectedCount)
{
    // The count comes first, then the localized word after a space.
    return QString::number(selectedCount) + QLatin1Char(' ') + loc.text(QStringLiteral("выбрано"));
}

QString formatLabel(ConversionSettings::OutputFormat format)
{
    return outputFormatLabel(format);
}

} // namespace qv::TrackRow
