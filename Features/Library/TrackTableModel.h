#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Models/LibraryRows.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;
class Localization;

// The track table's rows: the positions in the view model's library of the tracks the search
// text and the folder let through, in library order. No track is copied; a row reads its track
// from the library. Nine columns, the cells of a track row.
class TrackTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { TrackIdRole = Qt::UserRole + 1 };

    TrackTableModel(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, Localization &loc,
                    std::optional<QUrl> filterFolder, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    std::optional<QUrl> filterFolder() const { return m_filterFolder; }
    void setFilterFolder(std::optional<QUrl> folder);

    // The track of a row; null outside the rows.
    const AudioFile *track(int row) const;
    // The row showing a track id, or -1.
    int rowOf(const QUuid &id) const;
    // The shown list as tracks (for the view model's range and select-all calls), read from the
    // library in place. Made when asked for and never kept: rows kept here would hold the
    // library, and each change of it would then copy the whole list.
    LibraryRows shownTracks() const;
    const QList<qsizetype> &shownPositions() const { return m_rows; }

    // The track is in the view model's selection.
    bool isSelected(const AudioFile &track) const;

    // The converted file of a track's latest completed conversion.
    std::optional<QUrl> convertedDestination(const AudioFile &file) const;

    // The header captions (looked up when asked for).
    QString headerText(int column) const;

signals:
    // The shown rows were computed again.
    void rowsRefreshed();

private:
    void refresh();
    // The rows of a search of the library as it is now.
    void showRows(QList<qsizetype> rows);
    void refreshDestinations();

    AppViewModel &m_appState;
    ConversionQueueViewModel &m_conversionQueue;
    Localization &m_loc;
    std::optional<QUrl> m_filterFolder;
    QString m_searchText;
    QList<qsizetype> m_rows;
    // The track each row was found for: a row whose position holds another track after a
    // change of the library shows nothing until the new rows arrive.
    QList<QUuid> m_rowIds;
    quint64 m_refreshRequests = 0;
    QHash<QString, QUrl> m_destinations;
};

} // namespace qv
