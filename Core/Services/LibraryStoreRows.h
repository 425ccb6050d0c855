#pragma once

// The rows of the library store: a track written to its columns (with its JSON and the digest
// of what it was written from), read back from them, and the source bookmark rows. Every call
// runs on the store's thread with its connection, inside the caller's transaction for writes.

#include "Core/Services/LibraryPersistenceStore.h"
#include "Platform/Sqlite.h"

#include <functional>

namespace qv::store {

// A 64-bit digest of everything a track row is written from: the track and its bookmark.
qint64 trackDigest(const AudioFile &track, const std::optional<QByteArray> &bookmark);

// Every track row that yields a track, in first-insertion order, and the source bookmarks.
LibraryPersistenceSnapshot readSnapshot(qv::sql::Connection &db);

// Makes the track rows hold exactly these tracks, a track without a bookmark of its own with
// its bookmark in bookmarks; rows whose digest agrees are left alone. progress is called with
// the number of rows written so far.
void writeTracks(qv::sql::Connection &db, const QList<PersistedLibraryTrack> &tracks,
                 const qv::PackedBookmarks &bookmarks, const std::function<void(qint64 rowsWritten)> &progress);
// Makes the source bookmark rows hold exactly these bookmarks, in order.
void writeSourceBookmarks(qv::sql::Connection &db, const QList<QByteArray> &bookmarks);

} // namespace qv::store
