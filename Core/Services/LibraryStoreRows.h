#pragma once

// The rows of the library store: a track written to its columns (with its JSON and the digest
// of what it was written from), read back from them, and the source bookmark rows. Every call
// runs on the store's thread with its connection, inside the caller's transaction for writes.

#include "Core/Services/LibraryPersistenceStore.h"
#include "Platform/Sqlite.h"

#include <QHash>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace qv::store {

// A 64-bit digest of everything a track row is written from: the track and its bookmark.
qint64 trackDigest(const AudioFile &track, const std::optional<QByteArray> &bookmark);

// What the track table holds, as far as a save needs it to find the rows it must write: each
// row with a track identifier (its rowid and stored digest, absent when the row has none) and
// the rows whose identifier is not one, which a save always deletes.
struct TrackRows {
    struct Row {
        qint64 rowId = 0;
        std::optional<qint64> digest;
        bool kept = false; // taken by a track of the save running now
    };
    QHash<QUuid, Row> byId;
    std::vector<qint64> unidentified;

    // One row as read (a null id when the row has no track identifier).
    struct Read {
        QUuid id;
        qint64 rowId = 0;
        std::optional<qint64> digest;
    };
    // Rows read but not filed yet: a load only lists them, so that filing them by identifier
    // is left to the save that needs it, not added to the load.
    std::vector<Read> unfiled;

    void add(const Read &row);
    // Files the unfiled rows.
    void fileAll();
};

// Reads every row of the track table; expected is a guess of their number.
TrackRows readTrackRows(qv::sql::Connection &db, qsizetype expected);

// Every track row that yields a track, in first-insertion order, and the source bookmarks.
// With rows, also what the table holds (every row, those that yield no track too), read in
// the same statement.
LibraryPersistenceSnapshot readSnapshot(qv::sql::Connection &db, TrackRows *rows = nullptr);

// Makes the track rows hold exactly these tracks, a track without a bookmark of its own with
// its bookmark in bookmarks; rows whose digest agrees are left alone. rows holds what the table
// holds before; when the call returns it holds what the table holds after (after an exception
// it is of no use). progress is called with the number of rows written so far.
void writeTracks(qv::sql::Connection &db, const QList<PersistedLibraryTrack> &tracks,
                 const qv::PackedBookmarks &bookmarks, const std::function<void(qint64 rowsWritten)> &progress,
                 TrackRows &rows);
// Makes the source bookmark rows hold exactly these bookmarks, in order.
void writeSourceBookmarks(qv::sql::Connection &db, const QList<QByteArray> &bookmarks);

} // namespace qv::store
