#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace qv {

// What an item in the file system is.
enum class FileKind : quint8 { regularFile, folder, symbolicLink, other };

// The identity of one item: where it lives (device and inode), its size and kind, and how
// many names it has. Paths are taken as bytes: Linux file names need not be UTF-8.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    FileKind kind = FileKind::other;
    quint64 linkCount = 0;
};

enum class SymbolicLinks { follow, doNotFollow };

// None when nothing is at the path (or it cannot be examined); an empty path is never an item.
std::optional<FileIdentity> fileIdentity(const QByteArray &path, SymbolicLinks links = SymbolicLinks::follow);
// The same, and when there is none, `error` tells why (an errno value; ENOENT for an empty path).
std::optional<FileIdentity> fileIdentity(const QByteArray &path, SymbolicLinks links, int &error);

} // namespace qv
