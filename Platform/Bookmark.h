#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace qv {

// A bookmark is an opaque, versioned byte record that finds a file or folder again after it
// was renamed, moved within its file system, moved to the Trash, or its volume was mounted
// somewhere else. It holds the standardized path, the kind (file or folder), the device and
// inode, the size of a file, and the file system's UUID with its mount point and the item's
// path relative to the file system's root. It holds no times, so making a bookmark of an
// unchanged item always gives identical bytes.

enum class BookmarkItemKind : quint8 { file = 0, folder = 1 };

// The decoded record (for diagnostics and tests; callers treat bookmarks as opaque bytes). The
// record stores paths as bytes; here they are text, so a name that is not UTF-8 shows U+FFFD.
struct BookmarkRecord {
    QString path;
    BookmarkItemKind kind = BookmarkItemKind::file;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1; // files only; -1 for folders
    QString fileSystemUuid; // empty when the file system has none
    QString mountPoint;
    QString pathInFileSystem; // relative to the file system's root, no leading slash

    QByteArray encoded() const;
    static std::optional<BookmarkRecord> decode(const QByteArray &bytes);
};

// Makes the bookmark of an existing item (path standardized first). None when the item is
// missing or cannot be examined.
std::optional<QByteArray> makeBookmark(const QString &path);
// The same for a path given by its bytes, which need not be UTF-8 (a library track's path).
std::optional<QByteArray> makeBookmarkOfPathBytes(const QByteArray &path);

struct BookmarkResolution {
    QString path;       // standardized, as text (for display; a name that is not UTF-8 is lossy)
    bool stale = false; // the item was found elsewhere, or is no longer the same item
    QByteArray pathBytes; // the same path, its exact bytes: the one to open or stat
};

// Resolves bookmarks, in this order: the stored path (stale when the item there is not the same
// inode on the same device); the freedesktop Trash of the file system (an info file whose
// Path= is the stored path, then device + inode + size among the trashed files); a bounded walk
// of the old parent folder and its ancestors up to the mount point or the home folder (no
// symbolic links, no hidden entries, a budget of entries) for device + inode + size; and for a
// file system mounted elsewhere now, the same relative path under its current mount point.
// One resolver may serve many bookmarks in a row (a restore): it remembers the Trash listings
// and the folders it walked, so many moved items cost one walk. Not thread-safe.
class BookmarkResolver {
public:
    struct Options {
        // Entries examined by the walk for one bookmark, beyond those already remembered.
        int walkBudget = 20000;
        // Entries examined by all walks of this resolver together.
        int totalWalkBudget = 200000;
        // The home trash; empty means $XDG_DATA_HOME/Trash as Qt moves files there.
        QString homeTrash;
    };

    BookmarkResolver();
    explicit BookmarkResolver(Options options);
    ~BookmarkResolver();
    BookmarkResolver(const BookmarkResolver &) = delete;
    BookmarkResolver &operator=(const BookmarkResolver &) = delete;

    // None when the bytes are not a bookmark or the item cannot be found.
    std::optional<BookmarkResolution> resolve(const QByteArray &bookmark);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// One-off resolution with a fresh resolver.
std::optional<BookmarkResolution> resolveBookmark(const QByteArray &bookmark);

// The first step of a resolution alone: the item at the stored path, when something exists
// there (stale when it is not the same item). None means "search further" (or not a
// bookmark). Thread-safe, for resolving many bookmarks at once.
std::optional<BookmarkResolution> resolveBookmarkAtStoredPath(const QByteArray &bookmark);

// Whether the file system that held the bookmark's item is mounted now: the one with its UUID
// anywhere, or, for one without a UUID, anything at its mount point. None when the bytes are
// not a bookmark or name no file system. Thread-safe.
std::optional<bool> bookmarkFileSystemMounted(const QByteArray &bookmark);

// Security-scoped access has no counterpart on Linux: access is always granted, ending it
// does nothing. Kept so callers read like the platforms that need it.
inline bool startAccessingSecurityScopedResource(const QString &) { return true; }
inline void stopAccessingSecurityScopedResource(const QString &) {}
inline bool startAccessingSecurityScopedResource(const QByteArray &) { return true; }
inline void stopAccessingSecurityScopedResource(const QByteArray &) {}

} // namespace qv
