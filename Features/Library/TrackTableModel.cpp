#include "Features/Library/TrackTableModel.h"

#include "App/AppViewModel.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Library/TrackRowFormat.h"
#include "Platform/FileUrl.h"
#include "UI/KeyBadge.h"
#include "Core/Localization/Localization.h"
#include "UI/RowContentCache.h"

namespace qv {

TrackTableModel::TrackTableModel(AppViewModel &appState, ConversionQueueViewModel &conversionQueue,
                                 Localization &loc, std::optional<QUrl> filterFolder, QObject *parent)
    : QAbstractTableModel(parent), m_appState(appState), m_conversionQueue(conversionQueue), m_loc(loc),
      m_filterFolder(std::move(filterFolder))
{
    showRows(m_appState.filteredRows(m_searchText, m_filterFolder));
    refreshDestinations();
    connect(&m_appState, &AppViewModel::libraryChanged, this, &TrackTableModel::refresh);
    connect(&m_conversionQueue, &ConversionQueueViewModel::jobsChanged, this, [this] {
        refreshDestinations();
        if (!m_rows.isEmpty())
            emit dataChanged(index(0, TrackRow::titleColumn), index(int(m_rows.size()) - 1, TrackRow::titleColumn));
    });
    connect(&m_loc, &Localization::changed, this,
            [this] { emit headerDataChanged(Qt::Horizontal, 0, TrackRow::columnCount - 1); });
}

int TrackTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TrackTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : TrackRow::columnCount;
}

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

std::optional<QUrl> TrackTableModel::convertedDestination(const AudioFile &file) const
{
    if (m_destinations.isEmpty())
        return std::nullopt;
    const auto it = m_destinations.constFind(urlText(file.url));
    if (it == m_destinations.constEnd())
        return std::nullopt;
    return *it;
}

QVariant TrackTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid())
        return {};
    const AudioFile *file = track(index.row());
    if (!file)
        return {};
    if (role == TrackIdRole)
        return QVariant::fromValue(file->id);
    if (role == Qt::TextAlignmentRole)
        return int(TrackRow::cellAlignment(index.column()));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    if (role == Qt::ToolTipRole) {
        if (index.column() == TrackRow::titleColumn && convertedDestination(*file))
            return QStringLiteral("Reveal Converted File in File Manager");
        return {};
    }
    switch (index.column()) {
    case 0:
        return QString::number(index.row() + 1);
    case 1:
        return QString();
    case 2:
        return file->displayTitle();
    case 3:
        return file->displayArtist();
    case 4:
        return KeyBadge::text(TrackRow::displayedKey(*file));
    case 5:
        return TrackRow::tempoText(*file);
    case 6:
        return file->displayDuration();
    case 7:
        return file->displayCodec();
    case 8:
        // Read on a worker when not known yet; the table's own cell shows it once there.
        if (const std::optional<qint64> size = RowContentService::shared().fileSize(file->url))
            return TrackRow::sizeText(*size);
        return QString();
    }
    return {};
}

QString TrackTableModel::headerText(int column) const
{
    switch (column) {
    case 0:
        return QStringLiteral("#");
    case 2:
        return m_loc.text(QStringLiteral("НАЗВАНИЕ"));
    case 3:
        return m_loc.text(QStringLiteral("АРТИСТ"));
    case 4:
        return QStringLiteral("KEY");
    case 5:
        return QStringLiteral("BPM");
    case 6:
        return m_loc.text(QStringLiteral("ВРЕМЯ"));
    case 7:
        return m_loc.text(QStringLiteral("ФОРМАТ"));
    case 8:
        return m_loc.text(QStringLiteral("РАЗМЕР"));
    default:
        return QString();
    }
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= TrackRow::columnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return headerText(section);
    if (role == Qt::TextAlignmentRole)
        return int(TrackRow::cellAlignment(section));
    return {};
}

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
        beginResetModel();
        showRows(std::move(rows));
        endResetModel();
        emit rowsRefreshed();
    });
}

void TrackTableModel::showRows(QList<qsizetype> rows)
{
    m_rows = std::move(rows);
    const QList<AudioFile> &library = m_appState.library();
    m_rowIds.resize(m_rows.size());
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        const qsizetype position = m_rows[row];
        m_rowIds[row] = position >= 0 && position < library.size() ? library[position].id : QUuid();
    }
}

void TrackTableModel::refreshDestinations()
{
    m_destinations = TrackRow::completedDestinations(m_conversionQueue.jobs());
}

} // namespace qv
