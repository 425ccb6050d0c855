#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace qv {

// File URLs that keep a path's exact bytes. Linux file names are byte strings and need not be
// valid UTF-8; QUrl::toLocalFile() replaces such bytes with U+FFFD and then names another file.
// A URL made here percent-encodes the raw bytes (upper-case hex; unreserved characters,
// sub-delims, ":", "@" and "/" kept), and localPathBytes() gives them back exactly, for URLs
// made by QUrl::fromLocalFile() too.
QUrl fileUrlFromPathBytes(const QByteArray &path);
QByteArray localPathBytes(const QUrl &url);
// The path as text for display and ordering only (invalid bytes shown as U+FFFD).
QString displayPath(const QUrl &url);

} // namespace qv
