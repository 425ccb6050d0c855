#pragma once

// Restoring the saved library through the tracks' bookmarks, and making bookmarks. Neither
// touches the store file; both run on the store's thread.

#include "Core/Services/LibraryPersistenceStore.h"

namespace qv::store {

// Bookmarks keyed by standardized file URL; URLs that cannot be bookmarked are left out.
QHash<QUrl, QByteArray> makeBookmarks(const QList<QUrl> &urls);

// Every track whose file is found, with its current location and bookmark; the others counted.
LibraryRestorationResult restoreSnapshot(const LibraryPersistenceSnapshot &snapshot);

} // namespace qv::store
