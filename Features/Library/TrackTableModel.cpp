/*
 * Keeps the table's rows as library positions, each paired with the id of the track it was found
 * for, and turns each new search result into as few model signals as it can. refresh asks the view
 * model for the filtered rows off the main thread. showRows then compares the old and new ids with
 * diffRows and either resets the model or removes and inserts row ranges, after which
 * announceChangedTexts re-announces rows whose tracks changed. data reads each cell from the
 * library, stamps the row through recordShown, and registers cells still missing a thumbnail or
 * size, which contentArrived announces when the shared content service signals.
 */
#include "Features/Library/TrackTableModel.h"

#include "App/AppViewModel.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Library/TrackRowFormat.h"
#include "Platform/FileUrl.h"
#include "UI/KeyBadge.h"
#include "Core/Localization/Localization.h"
#include "UI/RowContentCache.h"

#include <QImage>

#include <algorithm>

namespace qv {

namespace {

// Past this many rows read since the last change, every row is announced at the next one.
constexpr qsizetype kShownStampLimit = 512;

// An inclusive run of rows, first through last.
struct RowRange {
    qsizetype first = 0;
    qsizetype last = 0;
};

// How the rows of one list of track ids become another's.
struct RowDiff {
    // When set, the caller resets the whole model and ignores the other fields, which may be
    // partly filled.
    bool reset = false;
    // The rows that show the same tracks at the start and at the end of both lists.
    qsizetype head = 0;
    qsizetype tail = 0;
    // Ascending and apart: the old rows that go, and the new rows that come.
    QList<RowRange> removed;
    QList<RowRange> inserted;
    // Between head and tail: where an old row's track is among the new rows.
    QHash<qsizetype, qsizetype> keptMiddle;
};

// Ranges must be fed in ascending order: a row right after the last range extends it, so rows 3,
// 4, 6 give {3,4} and {6,6}.
void appendRow(QList<RowRange> &ranges, qsizetype row)
{
    if (!ranges.isEmpty() && ranges.last().last + 1 == row)
        ranges.last().last = row;
    else
        ranges.append({row, row});
}

// Linear in the lists' length: the ends are compared in place, and only a middle of at most
// middleRowLimit rows is matched by id.
RowDiff diffRows(const QList<QUuid> &before, const QList<QUuid> &after)
{
    RowDiff diff;
    const qsizetype oldCount = before.size(), newCount = after.size();
    while (diff.head < oldCount && diff.head < newCount && before[diff.head] == after[diff.head])
        ++diff.head;
    // The tail is bounded by what the head left, so the two never overlap: before [A] and after
    // [A, A] give head 1 and tail 0, and row 1 is one insertion.
    while (diff.tail < oldCount - diff.head && diff.tail < newCount - diff.head &&
           before[oldCount - 1 - diff.tail] == after[newCount - 1 - diff.tail])
        ++diff.tail;
    // oldEnd and newEnd are exclusive ends of the middle in each list.
    const qsizetype oldEnd = oldCount - diff.tail, newEnd = newCount - diff.tail;
    const qsizetype oldMiddle = oldEnd - diff.head, newMiddle = newEnd - diff.head;
    if (oldMiddle == 0 && newMiddle == 0)
        return diff;
    // Pure insertion: before [A, C] and after [A, B, C] give head 1, tail 1, and an inserted range
    // {1,1}.
    if (oldMiddle == 0) {
        diff.inserted.append({diff.head, newEnd - 1});
        return diff;
    }
    if (newMiddle == 0) {
        diff.removed.append({diff.head, oldEnd - 1});
        return diff;
    }
    // Past the limit the matching below would cost too much, so the caller resets instead.
    if (oldMiddle + newMiddle > TrackTableModel::middleRowLimit) {
        diff.reset = true;
        return diff;
    }
    // With duplicate ids, a later row replaces an earlier one, so a duplicated track is matched to
    // its last new row.
    QHash<QUuid, qsizetype> newRows;
    newRows.reserve(newMiddle);
    for (qsizetype row = diff.head; row < newEnd; ++row)
        newRows.insert(after[row], row);
    // The tracks that stay must keep their order; a track that moved resets the rows.
    QList<bool> kept(newMiddle, false);
    // Starting just below the head lets the first match always pass the order check.
    qsizetype lastKept = diff.head - 1;
    for (qsizetype old = diff.head; old < oldEnd; ++old) {
        const auto found = newRows.constFind(before[old]);
        if (found == newRows.constEnd()) {
            appendRow(diff.removed, old);
            continue;
        }
        // A track found at or before the last kept row has moved: an old middle [X, Y] against a
        // new [Y, X] resets.
        if (*found <= lastKept) {
            diff.reset = true;
            return diff;
        }
        lastKept = *found;
        kept[*found - diff.head] = true;
        diff.keptMiddle.insert(old, *found);
    }
    // New middle rows that no old row claimed are the insertions.
    for (qsizetype row = diff.head; row < newEnd; ++row) {
        if (!kept[row - diff.head])
            appendRow(diff.inserted, row);
    }
    // Many scattered ranges would mean many signals, so a reset is chosen instead.
    if (diff.removed.size() + diff.inserted.size() > TrackTableModel::rangeLimit)
        diff.reset = true;
    return diff;
}

} // namespace

TrackTableModel::TrackTableModel(AppViewModel &appState, ConversionQueueViewModel &conversionQueue,
                                 Localization &loc, std::optional<QUrl> filterFolder, QObject *parent)
    : QAbstractTableModel(parent), m_appState(appState), m_conversionQueue(conversionQueue), m_loc(loc),
      m_filterFolder(std::move(filterFolder))
{
    // The first rows are computed synchronously, so the table is filled as soon as it is built;
    // later searches go through refresh.
    m_rows = m_appState.filteredRows(m_searchText, m_filterFolder);
    m_rowIds = idsOf(m_rows);
    refreshDestinations();
    RowContentService &content = RowContentService::shared();
    // The keys signalled here must match the urlText keys that data and cellText pass to waitFor.
    connect(&content, &RowContentService::thumbnailReady, this,
            [this](const QString &key) { contentArrived(m_waitingThumbnails, key, int(TrackRow::Column::artwork)); });
    connect(&content, &RowContentService::fileSizeReady, this,
            [this](const QString &key) { contentArrived(m_waitingSizes, key, int(TrackRow::Column::size)); });
    connect(&m_appState, &AppViewModel::libraryChanged, this, &TrackTableModel::refresh);
    // The title cell's tooltip and ConvertedRole depend on the destinations, so every title cell
    // is announced after they are rebuilt.
    connect(&m_conversionQueue, &ConversionQueueViewModel::jobsChanged, this, [this] {
        refreshDestinations();
        if (!m_rows.isEmpty())
            emit dataChanged(index(0, TrackRow::titleColumn), index(int(m_rows.size()) - 1, TrackRow::titleColumn));
    });
    // Only captions change with the language, so only the header is announced.
    connect(&m_loc, &Localization::changed, this,
            [this] { emit headerDataChanged(Qt::Horizontal, 0, TrackRow::columnCount - 1); });
}

int TrackTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: valid parents have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TrackTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : TrackRow::columnCount;
}

// Null for a row out of range, a position outside the library, or a position that now holds a
// different track.
const AudioFile *TrackTableModel::track(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    const qsizetype position = m_rows[row];
    const QList<AudioFile> &library = m_appState.library();
    if (position < 0 || position >= library.size())
        return nullptr;
    // Until the rows of a changed library arrive, a row whose position now holds another
    // track shows nothing rather than that track.
    if (library[position].id != m_rowIds[row])
        return nullptr;
    return &library[position];
}

// A linear scan; a row whose position no longer shows the id's track is skipped, as if absent.
int TrackTableModel::rowOf(const QUuid &id) const
{
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_rowIds[row] == id && track(int(row)))
            return int(row);
    }
    return -1;
}

LibraryRows TrackTableModel::shownTracks() const
{
    // Only the rows that still show their track (see track()).
    QList<qsizetype> shown;
    shown.reserve(m_rows.size());
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (track(int(row)))
            shown.append(m_rows[row]);
    }
    return LibraryRows(m_appState.library(), std::move(shown));
}

bool TrackTableModel::isSelected(const AudioFile &track) const
{
    return m_appState.selectedAudioFileIDs().contains(track.id);
}

// Keyed by the source file's urlText; the empty check skips making that text when no conversion
// has completed.
std::optional<QUrl> TrackTableModel::convertedDestination(const AudioFile &file) const
{
    if (m_destinations.isEmpty())
        return std::nullopt;
    const auto it = m_destinations.constFind(urlText(file.url));
    if (it == m_destinations.constEnd())
        return std::nullopt;
    return *it;
}

QString TrackTableModel::cellText(const AudioFile &file, int row, int column) const
{
    switch (TrackRow::Column(column)) {
    case TrackRow::Column::number:
        // While rows move, each shows its old number; otherwise the number is simply the row plus
        // one.
        return QString::number(m_movingNumbers.isEmpty() ? row + 1 : m_movingNumbers[row]);
    case TrackRow::Column::artwork:
        return QString();
    case TrackRow::Column::title:
        return file.displayTitle();
    case TrackRow::Column::artist:
        return file.displayArtist();
    case TrackRow::Column::key:
        return KeyBadge::text(TrackRow::displayedKey(file));
    case TrackRow::Column::tempo:
        return TrackRow::tempoText(file);
    case TrackRow::Column::duration:
        return file.displayDuration();
    case TrackRow::Column::format:
        return file.displayCodec();
    case TrackRow::Column::size:
        // Read on a worker when not known yet; the cell is announced once it is there.
        if (const std::optional<qint64> size = RowContentService::shared().fileSize(file.url))
            return TrackRow::sizeText(*size);
        // Rows, not cells, are recorded: the column is given when the size arrives.
        waitFor(m_waitingSizes, urlText(file.url), row);
        return QString();
    }
    return QString();
}

// Any role read from a row that shows its track stamps it before the role is chosen.
QVariant TrackTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid())
        return {};
    const AudioFile *file = track(index.row());
    if (!file)
        return {};
    recordShown(index.row(), *file);
    const int column = index.column();
    switch (role) {
    case TrackIdRole:
        return QVariant::fromValue(file->id);
    case SelectedRole:
        return isSelected(*file);
    case Qt::TextAlignmentRole:
        return int(TrackRow::cellAlignment(column));
    case Qt::DisplayRole:
        return cellText(*file, index.row(), column);
    case Qt::ToolTipRole:
        if (column == TrackRow::titleColumn && convertedDestination(*file))
            return QStringLiteral("Reveal Converted File in File Manager");
        return {};
    case ConvertedRole:
        if (column == TrackRow::titleColumn)
            return convertedDestination(*file).has_value();
        return {};
    case KeyRole:
        if (column == int(TrackRow::Column::key)) {
            if (const std::optional<CamelotKey> key = TrackRow::displayedKey(*file))
                return QVariant::fromValue(*key);
        }
        return {};
    case Qt::DecorationRole:
        if (column == int(TrackRow::Column::artwork) && file->metadata.artworkLocation) {
            const QUrl &artwork = *file->metadata.artworkLocation;
            const QImage image = RowContentService::shared().thumbnail(artwork);
            // A null image means it is not read yet; the row is recorded and its cell is announced
            // when it arrives.
            if (image.isNull())
                waitFor(m_waitingThumbnails, urlText(artwork), index.row());
            return image;
        }
        return {};
    }
    return {};
}

// A row asked for repeatedly before the content arrives is listed once.
void TrackTableModel::waitFor(QHash<QString, QList<int>> &waiting, const QString &key, int row) const
{
    QList<int> &rows = waiting[key];
    if (!rows.contains(row))
        rows.append(row);
}

// take removes the key, so each arrival announces its waiting cells once; rows past the current
// count are skipped.
void TrackTableModel::contentArrived(QHash<QString, QList<int>> &waiting, const QString &key, int column)
{
    // A row that moved meanwhile was shown afresh anyway; this announces at most a stale cell.
    for (int row : waiting.take(key)) {
        if (row < m_rows.size())
            emit dataChanged(index(row, column), index(row, column));
    }
}

// The has_value flags are mixed in so a missing title and an empty one give different stamps.
size_t TrackTableModel::shownInputs(const AudioFile &file)
{
    // What the row's texts, thumbnail and size are made from, taken as they are: no text is
    // made for this, and a change that shows the same text only paints the row again.
    QtPrivate::QHashCombine combine;
    size_t seed = 0;
    seed = combine(seed, file.metadata.title.has_value());
    seed = combine(seed, file.metadata.title.value_or(QString()));
    seed = combine(seed, file.metadata.artist.has_value());
    seed = combine(seed, file.metadata.artist.value_or(QString()));
    seed = combine(seed, file.metadata.artworkLocation ? urlText(*file.metadata.artworkLocation) : QString());
    seed = combine(seed, file.url);
    seed = combine(seed, file.analysis.has_value());
    if (file.analysis)
        seed = qHash(*file.analysis, seed);
    return seed;
}

// Only the first read of a row for its current track is stamped; once the stamps overflow, nothing
// is recorded until the next change of rows.
void TrackTableModel::recordShown(int row, const AudioFile &file) const
{
    if (m_shownStampsFull)
        return;
    const auto found = m_shownStamps.constFind(row);
    if (found != m_shownStamps.constEnd() && found->id == file.id)
        return;
    // Reaching the limit drops the stamps, and the full flag makes the next change announce every
    // row instead.
    if (m_shownStamps.size() >= kShownStampLimit) {
        m_shownStamps.clear();
        m_shownStampsFull = true;
        return;
    }
    m_shownStamps.insert(row, {file.id, shownInputs(file)});
}

QString TrackTableModel::headerText(int column) const
{
    switch (TrackRow::Column(column)) {
    case TrackRow::Column::number:
        return QStringLiteral("#");
    case TrackRow::Column::title:
        return m_loc.text(QStringLiteral("НАЗВАНИЕ"));
    case TrackRow::Column::artist:
        return m_loc.text(QStringLiteral("АРТИСТ"));
    case TrackRow::Column::key:
        return QStringLiteral("KEY");
    case TrackRow::Column::tempo:
        return QStringLiteral("BPM");
    case TrackRow::Column::duration:
        return m_loc.text(QStringLiteral("ВРЕМЯ"));
    case TrackRow::Column::format:
        return m_loc.text(QStringLiteral("ФОРМАТ"));
    case TrackRow::Column::size:
        return m_loc.text(QStringLiteral("РАЗМЕР"));
    default:
        return QString();
    }
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections outside the columns fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= TrackRow::columnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return headerText(section);
    if (role == Qt::TextAlignmentRole)
        return int(TrackRow::cellAlignment(section));
    return {};
}

// An unchanged text starts no search; setFilterFolder below always does.
void TrackTableModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    refresh();
}

void TrackTableModel::setFilterFolder(std::optional<QUrl> folder)
{
    m_filterFolder = std::move(folder);
    refresh();
}

void TrackTableModel::refresh()
{
    // A large library is searched off the main thread; only the latest request's rows are
    // shown, so an older search that ends later never replaces a newer one's.
    const quint64 request = ++m_refreshRequests;
    m_appState.filteredRowsLater(m_searchText, m_filterFolder, this, [this, request](QList<qsizetype> rows) {
        if (request != m_refreshRequests)
            return;
        showRows(std::move(rows));
        emit rowsRefreshed();
    });
}

// Positions outside the library get a null id, so such rows never match a track.
QList<QUuid> TrackTableModel::idsOf(const QList<qsizetype> &rows) const
{
    const QList<AudioFile> &library = m_appState.library();
    QList<QUuid> ids(rows.size());
    for (qsizetype row = 0; row < rows.size(); ++row) {
        const qsizetype position = rows[row];
        ids[row] = position >= 0 && position < library.size() ? library[position].id : QUuid();
    }
    return ids;
}

// After a reset no stamp refers to a valid row, so they are all dropped and recording starts
// again.
void TrackTableModel::resetRows(QList<qsizetype> rows, QList<QUuid> ids)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_rowIds = std::move(ids);
    m_shownStamps.clear();
    m_shownStampsFull = false;
    endResetModel();
}

template <typename NewRow>
void TrackTableModel::announceChangedTexts(const NewRow &newRow)
{
    // After an overflow, every cell of every row is announced once and stamping resumes.
    if (m_shownStampsFull) {
        m_shownStampsFull = false;
        if (!m_rows.isEmpty())
            emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, TrackRow::columnCount - 1));
        return;
    }
    // The stamps follow their tracks to their new rows; a row whose track changed is announced
    // whole, a run of them at once.
    QHash<int, ShownStamp> stamps;
    stamps.reserve(m_shownStamps.size());
    QList<int> changed;
    for (auto it = m_shownStamps.cbegin(); it != m_shownStamps.cend(); ++it) {
        // A stamp whose track went, or whose row now shows another track, is dropped.
        const int row = newRow(it.key());
        const AudioFile *file = row >= 0 ? track(row) : nullptr;
        if (!file || file->id != it->id)
            continue;
        const size_t inputs = shownInputs(*file);
        if (inputs != it->inputs)
            changed.append(row);
        stamps.insert(row, {file->id, inputs});
    }
    m_shownStamps = std::move(stamps);
    std::sort(changed.begin(), changed.end());
    // Consecutive rows are grouped: changed rows 2, 3, 4 and 9 give two signals, rows 2–4 and row
    // 9.
    for (qsizetype first = 0; first < changed.size();) {
        qsizetype last = first;
        while (last + 1 < changed.size() && changed[last + 1] == changed[last] + 1)
            ++last;
        emit dataChanged(index(changed[first], 0), index(changed[last], TrackRow::columnCount - 1));
        first = last + 1;
    }
}

// Resets when diffRows asks for it; otherwise removes and inserts ranges, then announces changed
// numbers and texts.
void TrackTableModel::showRows(QList<qsizetype> rows)
{
    QList<QUuid> ids = idsOf(rows);
    const RowDiff diff = diffRows(m_rowIds, ids);
    if (diff.reset) {
        resetRows(std::move(rows), std::move(ids));
        return;
    }
    const qsizetype oldCount = m_rows.size(), newCount = rows.size();
    const qsizetype shift = newCount - oldCount;
    // Rows in the head keep their index, tail rows shift by the count change, middle rows use
    // keptMiddle: with 5 old rows, 7 new and a tail of 2, old row 3 becomes row 5.
    const auto newRow = [&](int old) -> int {
        if (old < diff.head)
            return old;
        if (old >= oldCount - diff.tail)
            return int(old + shift);
        return int(diff.keptMiddle.value(old, -1));
    };
    const bool moving = !diff.removed.isEmpty() || !diff.inserted.isEmpty();
    if (moving) {
        // The rows that stay read their tracks at the new positions while the others go and
        // come, and each keeps the number it showed until they are all in place.
        for (qsizetype old = 0; old < oldCount; ++old) {
            // Before any row moves, kept rows take their new positions, so a view reading them
            // during the signals finds the track their ids still name.
            if (const int row = newRow(int(old)); row >= 0)
                m_rows[old] = rows[row];
        }
        m_movingNumbers.resize(oldCount);
        for (qsizetype old = 0; old < oldCount; ++old)
            m_movingNumbers[old] = int(old + 1);
        // Removed ranges are in old indices and are removed from the last one down, so earlier
        // ranges keep their indices.
        for (qsizetype i = diff.removed.size() - 1; i >= 0; --i) {
            const RowRange range = diff.removed[i];
            const qsizetype count = range.last - range.first + 1;
            beginRemoveRows({}, int(range.first), int(range.last));
            m_rows.remove(range.first, count);
            m_rowIds.remove(range.first, count);
            m_movingNumbers.remove(range.first, count);
            endRemoveRows();
        }
        // After removals only kept rows remain, in order; inserting the ascending new-index ranges
        // one by one puts each at its final index.
        for (const RowRange &range : diff.inserted) {
            const qsizetype count = range.last - range.first + 1;
            beginInsertRows({}, int(range.first), int(range.last));
            // Placeholders are inserted and then filled from the new lists, and inserted rows get
            // their final numbers.
            m_rows.insert(range.first, count, 0);
            m_rowIds.insert(range.first, count, QUuid());
            m_movingNumbers.insert(range.first, count, 0);
            for (qsizetype row = range.first; row <= range.last; ++row) {
                m_rows[row] = rows[row];
                m_rowIds[row] = ids[row];
                m_movingNumbers[row] = int(row + 1);
            }
            endInsertRows();
        }
        // Cleared so number cells show the row plus one again.
        m_movingNumbers.clear();
    }
    // The new lists are taken in every case, which also covers same ids at changed library
    // positions.
    m_rows = std::move(rows);
    m_rowIds = std::move(ids);
    // From the head on, rows may have shifted, so their number cells are announced once everything
    // is in place.
    if (moving && diff.head < newCount)
        emit dataChanged(index(int(diff.head), int(TrackRow::Column::number)), index(int(newCount) - 1, int(TrackRow::Column::number)));
    // Runs after the new lists are in place, since it reads tracks through them.
    announceChangedTexts(newRow);
}

void TrackTableModel::refreshDestinations()
{
    // Rebuilt wholly from the queue's current jobs each time.
    m_destinations = TrackRow::completedDestinations(m_conversionQueue.jobs());
}

} // namespace qv
