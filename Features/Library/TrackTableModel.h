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
// from the library. The columns are TrackRow::Column, the cells of a track row; each cell's text
// is made here, once for each time it is asked for, and the row delegate paints only what the
// roles give.
//
// New rows replace the shown ones by the tracks' ids: the rows at both ends that show the same
// tracks stay, and what lies between them is one removal or insertion, or (when both sides of it
// hold at most middleRowLimit rows together, in the same order) at most rangeLimit removals and
// insertions. A longer or reordered change resets the rows. The rows read since the last change
// keep a stamp of what they were shown from, so a track that changed is announced by its row
// (past a few hundred such rows, every row is).
class TrackTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role {
        TrackIdRole = Qt::UserRole + 1,
        // Every cell: the row's track is in the selection.
        SelectedRole,
        // The key cell: the CamelotKey its badge shows; no value without one.
        KeyRole,
        // The title cell: the track has a converted file to reveal.
        ConvertedRole,
    };
    // The artwork cell gives its thumbnail as Qt::DecorationRole: a QImage, null while it is
    // read or when there is none. A thumbnail or a size asked for before it was read is
    // announced (dataChanged of that cell) when it arrives.

    static constexpr qsizetype middleRowLimit = 4096;
    static constexpr qsizetype rangeLimit = 16;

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
    // What a row was shown from when it was first read after the last change of the rows.
    struct ShownStamp {
        QUuid id;
        size_t inputs = 0;
    };

    void refresh();
    // The rows of a search of the library as it is now, in place of the shown ones.
    void showRows(QList<qsizetype> rows);
    QList<QUuid> idsOf(const QList<qsizetype> &rows) const;
    void resetRows(QList<qsizetype> rows, QList<QUuid> ids);
    // Announces the rows read before whose tracks changed since; `newRow` gives where an old
    // row's track is now (-1: gone).
    template <typename NewRow>
    void announceChangedTexts(const NewRow &newRow);
    void refreshDestinations();
    QString cellText(const AudioFile &file, int row, int column) const;
    void recordShown(int row, const AudioFile &file) const;
    static size_t shownInputs(const AudioFile &file);
    // Remembers a cell painted without the content it waits for, and announces it when it is in.
    void waitFor(QHash<QString, QList<int>> &waiting, const QString &key, int row) const;
    void contentArrived(QHash<QString, QList<int>> &waiting, const QString &key, int column);

    AppViewModel &m_appState;
    ConversionQueueViewModel &m_conversionQueue;
    Localization &m_loc;
    std::optional<QUrl> m_filterFolder;
    QString m_searchText;
    QList<qsizetype> m_rows;
    // The track each row was found for: a row whose position holds another track after a
    // change of the library shows nothing until the new rows arrive.
    QList<QUuid> m_rowIds;
    // While rows are inserted and removed, the number each row showed before (the number cell
    // of a row that moves is announced once the rows are in place); empty otherwise.
    QList<int> m_movingNumbers;
    // Keyed by row; bounded: past its limit every row is announced at the next change.
    mutable QHash<int, ShownStamp> m_shownStamps;
    mutable bool m_shownStampsFull = false;
    // The rows whose thumbnail or size was asked for before it was read, by its key.
    mutable QHash<QString, QList<int>> m_waitingThumbnails;
    mutable QHash<QString, QList<int>> m_waitingSizes;
    quint64 m_refreshRequests = 0;
    QHash<QString, QUrl> m_destinations;
};

} // namespace qv
