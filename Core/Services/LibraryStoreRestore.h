#pragma once

// Restoring the saved library through the tracks' bookmarks, and making bookmarks. Neither
// touches the store file; both run on the store's thread.

#include "Core/Services/LibraryPersistenceStore.h"

namespace qv::store {

// The key of a bookmark map: the file URL of a standardized path, in the form the scanner
// makes (its bytes percent-encoded), so two URLs with the same text are one key.
QUrl bookmarkKey(const QByteArray &standardizedPath);

// Bookmarks keyed by bookmarkKey; URLs that cannot be bookmarked are left out.
QHash<QUrl, QByteArray> makeBookmarks(const QList<QUrl> &urls);

// Every track whose file is found, with its current location and bookmark; the others counted.
// The snapshot's records are moved into the result, not copied.
LibraryRestorationResult restoreSnapshot(LibraryPersistenceSnapshot snapshot);

} // namespace qv::store
