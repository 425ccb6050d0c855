#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace qv {

// The text form of a URL, as stored and compared. A local file URL is written as "file://"
// followed by its path, whose UTF-8 bytes are percent-encoded with upper-case hex except the
// unreserved characters, the sub-delimiters, ":", "@" and "/". Any other URL keeps Qt's fully
// encoded form. Two URLs are the same when these texts are equal.
QString urlText(const QUrl &url);
// The same text as UTF-8 bytes (it is ASCII), made to measure without a QString on the way.
QByteArray urlTextBytes(const QUrl &url);

// Percent-encodes a local path the way urlText writes it (without the scheme).
QString percentEncodePath(const QString &path);
// The same for a path's raw bytes.
QByteArray percentEncodePathBytes(const QByteArray &path);

// Parses a URL text strictly: no value for an empty text or one that is not a valid URL
// (a blank, a broken percent escape, a malformed host).
std::optional<QUrl> urlFromText(const QString &text);

// The file URL of a local path (the path is not normalised).
QUrl fileUrl(const QString &path);

// The last path component of a URL, percent-decoded; trailing slashes are ignored.
QString lastPathComponent(const QUrl &url);

// The text after the last dot of a file name; empty when there is no dot.
QString pathExtension(const QString &fileName);

// File URLs that keep a path's exact bytes. Linux file names are byte strings and need not be
// valid UTF-8; QUrl::toLocalFile() replaces such bytes with U+FFFD and then names another file.
// A URL made here percent-encodes the raw bytes (upper-case hex; unreserved characters,
// sub-delims, ":", "@" and "/" kept), and localPathBytes() gives them back exactly, for URLs
// made by QUrl::fromLocalFile() too.
QUrl fileUrlFromPathBytes(const QByteArray &path);
QByteArray localPathBytes(const QUrl &url);
// The path bytes of a text that is exactly the text urlText gives for fileUrlFromPathBytes of
// a path starting with one "/" ("file://", then that path percent-encoded as written there);
// no value for any other text. Told without parsing a URL.
std::optional<QByteArray> pathBytesOfFileUrlText(QStringView text);
// The path as text for display and ordering only (invalid bytes shown as U+FFFD).
QString displayPath(const QUrl &url);

// The same URL in less memory, for URLs that are kept (a library's records, its folder tree). A
// file URL that Qt parsed from text keeps its path in a buffer of about twice the path's length
// and a scheme text of its own: near 800 bytes for a library track's URL. Made from its parts
// it holds the path to measure and shares one "file" text: near 500. The result is taken only
// when it equals url in every component and in its text, so no reader can tell the two apart;
// any other URL is returned as it is. Costs about one more parse.
QUrl compactFileUrl(const QUrl &url);

} // namespace qv
