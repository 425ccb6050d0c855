#include "Platform/Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace qv {

QString quorvelDataFolder()
{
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
    if (clean.size() > 1 && clean.endsWith(u'/'))
        clean.chop(1);
    return clean;
}

} // namespace qv
