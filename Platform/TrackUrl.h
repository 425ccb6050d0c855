#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <optional>

namespace qv {

// A file's URL in little memory, for values kept per track of a library. It reads as the QUrl
// it was made from (equal, same text, same path bytes): a plain local file URL that is exactly
// the file URL of its path (fileUrlFromPathBytes) keeps only the path's bytes, and a QUrl is
// made from them on demand (a parse); any other URL is kept as it is. The readers below answer
// without making a QUrl, so loops over a whole library never parse. Copies share their data,
// and the bytes handed out are the held ones (keys made from them share them too).
class TrackUrl {
public:
    TrackUrl() = default;
    TrackUrl(const QUrl &url); // NOLINT: converts as the QUrl it holds
    // The file URL of path's exact bytes, as fileUrlFromPathBytes(path) reads. The URL is
    // made (and checked) once.
    static TrackUrl fromPathBytes(const QByteArray &path);
    // urlFromText(text) held: no value when the text is not a URL. The text urlText writes for
    // a plain local file is taken without parsing a URL.
    static std::optional<TrackUrl> fromText(const QString &text);

    QUrl toUrl() const;
    operator QUrl() const { return toUrl(); } // NOLINT

    bool isEmpty() const { return m_path.isNull() && m_url.isEmpty(); }
    bool isLocalFile() const { return !m_path.isNull() || m_url.isLocalFile(); }
    // True when only the path's bytes are held.
    bool isCompact() const { return !m_path.isNull(); }
    // localPathBytes of the URL: the held bytes themselves when compact.
    QByteArray pathBytes() const;
    // urlText of the URL.
    QString text() const;
    // lastPathComponent of the URL.
    QString fileName() const;

    // QUrl::toLocalFile of the URL (names that are not UTF-8 lose bytes: see localPathBytes).
    QString toLocalFile() const { return toUrl().toLocalFile(); }
    // QUrl::path of the URL.
    QString path(QUrl::ComponentFormattingOptions options = QUrl::FullyDecoded) const { return toUrl().path(options); }

    // True when both hold the same data (copies of one value): a cheap test for "unchanged".
    bool sharesData(const TrackUrl &other) const;

    friend bool operator==(const TrackUrl &a, const TrackUrl &b);
    friend bool operator==(const TrackUrl &a, const QUrl &b);
    friend bool operator==(const QUrl &a, const TrackUrl &b) { return b == a; }

private:
    QByteArray m_path; // the path, when the URL is made from it
    QUrl m_url;        // else the URL
};

// Consistent with ==, as qHash of the QUrl.
size_t qHash(const TrackUrl &url, size_t seed = 0);

// The readers of Platform/FileUrl.h for a held URL, with the same results, made without a QUrl.
inline QString urlText(const TrackUrl &url) { return url.text(); }
inline QByteArray localPathBytes(const TrackUrl &url) { return url.pathBytes(); }
inline QString lastPathComponent(const TrackUrl &url) { return url.fileName(); }
inline QString displayPath(const TrackUrl &url) { return QString::fromUtf8(url.pathBytes()); }

} // namespace qv
