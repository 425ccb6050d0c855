#pragma once

#include <QByteArray>
#include <QString>

namespace qv {

// $XDG_DATA_HOME/Quorvel: holds library.sqlite and Artwork/. Not created by this call.
QString quorvelDataFolder();
QString libraryStorePath();
QString artworkFolder();
// Creates a folder and its parents; true when it exists afterwards.
bool ensureFolder(const QString &path);
// The user's temporary folder (TMPDIR, else /tmp).
QString temporaryFolder();
// A clean absolute path without a trailing slash ("/" keeps its one); symlinks not resolved.
QString standardizedPath(const QString &path);
// The same on a path's bytes (file names need not be UTF-8): ".", ".." and repeated slashes
// resolved, a relative path taken from the current folder; empty stays empty.
QByteArray standardizedPathBytes(const QByteArray &path);

} // namespace qv
