#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Models/ConversionSettings.h"
#include "Core/Models/MusicalKey.h"

#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace qv {
class Localization;
}

// The track table's texts, geometry and rules as pure functions, so that they are tested
// without a display.
namespace qv::TrackRow {

// --- cells ---

// Tempo: "-" without analysis or tempo, else the tempo rounded to a whole number ("%.0f",
// ties to even under the C locale). No range test: 0 shows 0.
QString tempoText(const AudioFile &file);
// Size: "-" below one byte, else the size in mebibytes with one decimal and " MB".
QString sizeText(qint64 bytes);
// The key the badge shows: the stored Camelot key, else the one derived from the musical key,
// else none (also without analysis).
std::optional<CamelotKey> displayedKey(const AudioFile &file);

// --- geometry ---

// The cells of a track row, left to right (a model column is the enumerator's value).
enum class Column : int { number, artwork, title, artist, key, tempo, duration, format, size };
inline constexpr int columnCount = int(Column::size) + 1;
inline constexpr int titleColumn = int(Column::title);
inline constexpr int sidePadding = 24;  // before the first cell and after the last
inline constexpr int cellSpacing = 12;  // between two cells
inline constexpr int verticalPadding = 8;
inline constexpr int thumbnailSize = 36;
inline constexpr int thumbnailRadius = 6;
inline constexpr int minimumTitleWidth = 150;
// Content (8 + 36 + 8) and the row's divider line below it.
inline constexpr int rowHeight = verticalPadding * 2 + thumbnailSize + 1;
inline constexpr qreal selectionBarWidth = 2.5;

// Cell widths in order; the title's entry is its minimum (it grows into the free width).
inline constexpr std::array<int, columnCount> cellWidths = {30, 50, minimumTitleWidth, 120, 50, 50, 60, 60, 60};
// How each cell places its content.
Qt::Alignment cellAlignment(int column);

// Each column's section of the table holds its cell plus the space that follows it (the
// spacing, or the trailing padding after the last); the first also holds the leading padding.
int sectionWidth(int column, int titleCellWidth = minimumTitleWidth);
// The title cell's width in a table of that width: what the fixed cells leave, at least 150.
int titleCellWidth(int tableWidth);
// The width every fixed section takes together, with the title at its minimum.
int minimumRowWidth();
// The cell inside a column's section (the section's rectangle in the table).
QRectF cellRect(int column, const QRectF &section);

// The reveal button beside the title of a converted track, and the room left for the title.
inline constexpr qreal revealButtonWidth = 16;
inline constexpr qreal revealButtonGap = 6;
// Where the button sits in the title cell when the title's text is titleWidth wide.
QRectF revealButtonRect(const QRectF &titleCell, qreal titleWidth);

// Tabular digits without the font's help: each character's left edge (into `origins`, one per
// character of `text`) for a text set right-aligned to `right`, every digit centred in a cell
// of `digitCell` width, every other character at its own advance. Returns the text's width.
qreal tabularOrigins(const QString &text, qreal right, qreal digitCell, const QFontMetricsF &metrics,
                     qreal *origins);

// --- the table's rules ---

// What a single click does, by the modifier keys held: Ctrl wins over Shift.
enum class ClickAction { select, toggle, range };
ClickAction clickAction(Qt::KeyboardModifiers modifiers);

// The seven items of a row's menu in their order (a separator is not an item).
enum class MenuItem { play, reveal, convert, editMetadata, selectAll, deselectAll, remove };
inline constexpr std::array<MenuItem, 7> menuItems = {MenuItem::play,      MenuItem::reveal,      MenuItem::convert,
                                                      MenuItem::editMetadata, MenuItem::selectAll, MenuItem::deselectAll,
                                                      MenuItem::remove};
// The lookup key and symbol of an item; a separator goes before convert, selectAll and remove.
QString menuKey(MenuItem item);
QString menuSymbol(MenuItem item);
bool separatorBefore(MenuItem item);
// Only "deselect all" is ever greyed out: while nothing is selected.
bool menuItemEnabled(MenuItem item, qsizetype selectedCount);

// The remove confirmation's message for that many selected tracks.
QString removeConfirmationMessage(const Localization &loc, qsizetype selectedCount);

// The source URL (as text) of every completed job mapped to its destination; a later
// completed job of a source replaces an earlier one, jobs in other states are skipped.
QHash<QString, QUrl> completedDestinations(const QList<ConversionJob> &jobs);

// --- the toolbar ---

// The selection bar (count, compact conversion controls, reveal, delete, deselect) from two
// selected tracks on; the full conversion controls below that.
inline bool toolbarIsCompact(qsizetype selectedCount) { return selectedCount >= 2; }
QString selectionCountText(const Localization &loc, qsizetype selectedCount);
// The format picker's labels, in the formats' order.
QString formatLabel(ConversionSettings::OutputFormat format);

} // namespace qv::TrackRow
