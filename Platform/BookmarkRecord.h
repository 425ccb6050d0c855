#pragma once

// The parts of the bookmark implementation that its files share: the record as it is stored,
// with every path as bytes (file names need not be UTF-8), and the path arithmetic on bytes.

#include "Platform/Bookmark.h"
#include "Platform/FileIdentity.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace qv::bookmark {

// The fields of a stored record as views into bytes held elsewhere: the layout without the
// checks of a record's meaning, so any bytes it parses it gives back exactly.
struct RecordView {
    quint8 kind = 0;
    QByteArrayView path;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    QByteArrayView fileSystemUuid;
    QByteArrayView mountPoint;
    QByteArrayView pathInFileSystem;

    qsizetype encodedSize() const;
    // Writes the encodedSize() bytes of the record at out.
    void writeEncoded(char *out) const;
    QByteArray encoded() const;
    // The fields of bytes laid out as a record of this format, to their last byte.
    static std::optional<RecordView> parse(QByteArrayView bytes);
};

struct Record {
    QByteArray path; // standardized
    BookmarkItemKind kind = BookmarkItemKind::file;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1; // files only; -1 for folders
    QByteArray fileSystemUuid; // UTF-8; empty when the file system has none
    QByteArray mountPoint;
    QByteArray pathInFileSystem; // relative to the file system's root, no leading slash

    QByteArray encoded() const;
    static std::optional<Record> decode(const QByteArray &bytes);
};

BookmarkItemKind kindOf(const FileIdentity &item);
// Whether item is the one the record describes: same device and inode, same kind, and for a
// file the same size (a reused inode number seldom keeps the size too).
bool sameItem(const Record &record, const FileIdentity &item);
// Same inode and size, the device aside (for a look-up that already stays on one device).
bool sameInodeAndSize(const Record &record, const FileIdentity &item);

// The resolution of a found item, its path as bytes and as text.
BookmarkResolution resolution(const QByteArray &path, bool stale);

bool isUnder(const QByteArray &path, const QByteArray &folder);
QByteArray joinPath(const QByteArray &folder, const QByteArray &relative);
// path below folder without the folder and its slash; empty for the folder itself.
QByteArray relativeTo(const QByteArray &path, const QByteArray &folder);
// The folder that holds path ("/" for "/" and for items right below it).
QByteArray parentPath(const QByteArray &path);

} // namespace qv::bookmark
