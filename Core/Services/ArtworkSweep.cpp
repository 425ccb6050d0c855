#include "Core/Services/ArtworkSweep.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

bool isCacheArtworkName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot != 36)
        return false;
    static const QStringList extensions{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("gif"),
                                        QStringLiteral("img")};
    if (!extensions.contains(fileName.mid(dot + 1)))
        return false;
    const QString stem = fileName.left(dot);
    // The cache writes the upper-case canonical form; nothing else is ours.
    return !QUuid::fromString(stem).isNull() && stem == stem.toUpper();
}

int removeUnnamedArtwork(const QString &folder, const QList<QList<AudioFile>> &trackLists, const QDateTime &writtenBefore)
{
    QSet<QString> named;
    for (const QList<AudioFile> &tracks : trackLists) {
        for (const AudioFile &track : tracks) {
            // By file name wherever the URL points: a name any track gives is kept.
            if (track.metadata.artworkLocation)
                named.insert(QFileInfo(track.metadata.artworkLocation->path()).fileName());
        }
    }
    const QByteArray folderBytes = QFile::encodeName(folder);
    DIR *dir = ::opendir(folderBytes.constData());
    if (!dir)
        return 0;
    // File times come from the kernel's coarse clock, a few milliseconds behind the precise
    // one: a cover written just after writtenBefore may carry an earlier time.
    constexpr qint64 coarseClockMargin = 2000;
    const qint64 limit = writtenBefore.toMSecsSinceEpoch() - coarseClockMargin;
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isCacheArtworkName(name) || named.contains(name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The cache writes every cover afresh (a new file renamed into place): its modification
        // time is the moment it was written.
        const qint64 written = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (written >= limit)
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace qv
