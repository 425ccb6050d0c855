#include "Core/Services/ArtworkSweep.h"

#include "Platform/DirectoryReader.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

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
    qv::DirectoryReader dir(QFile::encodeName(folder));
    if (!dir.isOpen())
        return 0;
    // File times come from the kernel's coarse clock, a few milliseconds behind the precise
    // one: a cover written just after writtenBefore may carry an earlier time.
    constexpr qint64 coarseClockMargin = 2000;
    const qint64 limit = writtenBefore.toMSecsSinceEpoch() - coarseClockMargin;
    int removed = 0;
    while (const std::optional<qv::DirectoryReader::Entry> entry = dir.next()) {
        const QString name = QFile::decodeName(entry->name());
        if (!isCacheArtworkName(name) || named.contains(name))
            continue;
        if (entry->kind() != qv::FileKind::regularFile)
            continue;
        // The cache writes every cover afresh (a new file renamed into place): its modification
        // time is the moment it was written.
        const std::optional<qint64> written = entry->modifiedMsecsSinceEpoch();
        if (!written || *written >= limit)
            continue;
        if (entry->removeFile())
            ++removed;
    }
    return removed;
}

} // namespace qv
