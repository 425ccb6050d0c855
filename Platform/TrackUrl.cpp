#include "Platform/TrackUrl.h"

#include "Platform/FileUrl.h"

#include <QHashFunctions>

namespace qv {

TrackUrl::TrackUrl(const QUrl &url)
{
    // Taken compact only when nothing can tell the two apart: the URL made again from the
    // bytes is equal to this one and has the same text.
    if (url.isLocalFile() && url.host().isEmpty() && url.port() == -1 && !url.hasQuery() && !url.hasFragment()
        && url.userInfo().isEmpty()) {
        QByteArray path = localPathBytes(url);
        if (!path.isEmpty()) {
            const QUrl remade = fileUrlFromPathBytes(path);
            if (remade == url && remade.toString(QUrl::FullyEncoded) == url.toString(QUrl::FullyEncoded)) {
                m_path = std::move(path);
                return;
            }
        }
    }
    m_url = compactFileUrl(url);
}

TrackUrl TrackUrl::fromPathBytes(const QByteArray &path)
{
    return TrackUrl(fileUrlFromPathBytes(path));
}

std::optional<TrackUrl> TrackUrl::fromText(const QString &text)
{
    if (std::optional<QByteArray> path = pathBytesOfFileUrlText(text)) {
        TrackUrl out;
        out.m_path = std::move(*path);
        return out;
    }
    if (const std::optional<QUrl> url = urlFromText(text))
        return TrackUrl(*url);
    return std::nullopt;
}

bool operator==(const TrackUrl &a, const QUrl &b)
{
    return a.m_path.isNull() ? a.m_url == b : fileUrlFromPathBytes(a.m_path) == b;
}

QUrl TrackUrl::toUrl() const
{
    // In its compact form: a URL parsed from its text holds several times its size, and the
    // caller may keep it (the URLs of an import's files while they are read).
    return m_path.isNull() ? m_url : compactFileUrl(fileUrlFromPathBytes(m_path));
}

QByteArray TrackUrl::pathBytes() const
{
    return m_path.isNull() ? localPathBytes(m_url) : m_path;
}

QString TrackUrl::text() const
{
    if (m_path.isNull())
        return urlText(m_url);
    return QLatin1StringView("file://") + QLatin1StringView(percentEncodePathBytes(m_path));
}

QString TrackUrl::fileName() const
{
    if (m_path.isNull())
        return lastPathComponent(m_url);
    qsizetype end = m_path.size();
    while (end > 1 && m_path.at(end - 1) == '/')
        --end;
    if (end == 1)
        return QStringLiteral("/");
    const qsizetype slash = m_path.lastIndexOf('/', end - 1);
    const QString name = QString::fromUtf8(m_path.constData() + slash + 1, end - slash - 1);
    // Bytes that are not UTF-8 are shown as the URL shows them.
    if (name.contains(QChar::ReplacementCharacter))
        return lastPathComponent(toUrl());
    return name;
}

bool TrackUrl::sharesData(const TrackUrl &other) const
{
    if (m_path.isNull() != other.m_path.isNull())
        return false;
    if (!m_path.isNull())
        return m_path.constData() == other.m_path.constData() && m_path.size() == other.m_path.size();
    return const_cast<QUrl &>(m_url).data_ptr() == const_cast<QUrl &>(other.m_url).data_ptr();
}

bool operator==(const TrackUrl &a, const TrackUrl &b)
{
    // Two compact URLs are the file URLs of their paths: equal exactly when the bytes are.
    if (!a.m_path.isNull() && !b.m_path.isNull())
        return a.m_path == b.m_path;
    return a.m_path.isNull() ? b == a.m_url : a == b.m_url;
}

size_t qHash(const TrackUrl &url, size_t seed)
{
    return qHash(url.toUrl(), seed);
}

} // namespace qv
