/*
 * Finds where the application keeps its data (its library store and artwork folder), creates
 * folders, and turns paths into absolute ones with ".", ".." and repeated slashes removed, either
 * as text or as raw bytes.
 */
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStandardPaths>

namespace qv {

QString quorvelDataFolder()
{
    // With no writable data location, the data folder falls back to the temporary folder.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = temporaryFolder();
    return base + QStringLiteral("/Quorvel");
}

QString libraryStorePath()
{
    return quorvelDataFolder() + QStringLiteral("/library.sqlite");
}

QString artworkFolder()
{
    return quorvelDataFolder() + QStringLiteral("/Artwork");
}

bool ensureFolder(const QString &path)
{
    return QDir().mkpath(path);
}

QString temporaryFolder()
{
    return standardizedPath(QDir::tempPath());
}

QString standardizedPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path;
    QString clean = QDir::cleanPath(absolute);
    // The size check keeps "/" as it is; any longer path loses its trailing slash.
    if (clean.size() > 1 && clean.endsWith(u'/'))
        clean.chop(1);
    return clean;
}

QByteArray standardizedPathBytes(const QByteArray &path)
{
    if (path.isEmpty())
        return path;
    const QByteArray absolute = path.startsWith('/') ? path : QFile::encodeName(QDir::currentPath()) + '/' + path;
    // Most paths are clean already: no empty, "." or ".." component and no trailing slash.
    bool clean = absolute.size() == 1 || !absolute.endsWith('/');
    // Each slash is checked for what follows it: another slash, or a "." or ".." component, marks
    // the path for rebuilding. For example, in "/a/./b" the slash at index 2 is followed by "./",
    // so the path is rebuilt.
    for (qsizetype i = 0; clean && i < absolute.size(); ++i) {
        if (absolute[i] != '/')
            continue;
        const qsizetype next = i + 1;
        if (next < absolute.size() && absolute[next] == '/')
            clean = false;
        else if (next < absolute.size() && absolute[next] == '.') {
            const qsizetype after = next + 1;
            if (after == absolute.size() || absolute[after] == '/'
                || (absolute[after] == '.' && (after + 1 == absolute.size() || absolute[after + 1] == '/')))
                clean = false;
        }
    }
    if (clean)
        return absolute;
    QList<QByteArray> parts;
    for (const QByteArray &part : absolute.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        // A ".." above the root is dropped, so "/../x" gives "/x".
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.push_back(part);
    }
    QByteArray out;
    for (const QByteArray &part : parts) {
        out += '/';
        out += part;
    }
    // A path whose components all cancel out, such as "/a/..", gives "/".
    return out.isEmpty() ? QByteArrayLiteral("/") : out;
}

} // namespace qv
