/*
 * Turns a path into an encoded record of the item's path, kind, device, inode and size, plus its
 * mount point, path inside the file system and file-system UUID where a mount is found. Later it
 * finds the item again from such a record. BookmarkResolver::resolve tries the stored path, then
 * trash folders, then a bounded walk around the old location, then the same file system mounted
 * elsewhere. Its State keeps what walks have listed across resolve calls, so one resolver serving
 * many bookmarks shares one cache and one total walk budget.
 */
#include "Platform/Bookmark.h"

#include "Platform/BookmarkMountTable.h"
#include "Platform/BookmarkRecord.h"
#include "Platform/BookmarkTrashIndex.h"
#include "Platform/DirectoryReader.h"
#include "Platform/FileIdentity.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QStandardPaths>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>

namespace qv {

using bookmark::Record;
using bookmark::isUnder;
using bookmark::joinPath;
using bookmark::parentPath;
using bookmark::relativeTo;
using bookmark::resolution;
using bookmark::sameInodeAndSize;
using bookmark::sameItem;

std::optional<QByteArray> makeBookmark(const QString &path)
{
    const QString standardized = standardizedPath(path);
    if (standardized.isEmpty())
        return std::nullopt;
    return makeBookmarkOfPathBytes(QFile::encodeName(standardized));
}

std::optional<QByteArray> makeBookmarkOfPathBytes(const QByteArray &path)
{
    const QByteArray standardized = standardizedPathBytes(path);
    const std::optional<FileIdentity> item = fileIdentity(standardized);
    if (!item)
        return std::nullopt;
    Record record;
    record.path = standardized;
    record.kind = bookmark::kindOf(*item);
    record.device = item->device;
    record.inode = item->inode;
    // Only files keep a size; every other kind stores -1.
    record.size = record.kind == BookmarkItemKind::file ? item->size : -1;
    const std::shared_ptr<const bookmark::SystemTables> tables = bookmark::systemTables();
    if (const bookmark::MountEntry *mount = bookmark::mountOf(tables->mounts, record.device, standardized)) {
        record.mountPoint = mount->mountPoint;
        // The path inside the file system is the mount's root joined with the path below the mount
        // point, stored without leading slashes. findOnRemount rebuilds a path from it the other
        // way round.
        QByteArray inFileSystem = joinPath(mount->root, relativeTo(standardized, mount->mountPoint));
        while (inFileSystem.startsWith('/'))
            inFileSystem.remove(0, 1);
        record.pathInFileSystem = inFileSystem;
        // A device absent from the UUID table leaves the UUID empty. That disables findOnRemount
        // and makes bookmarkFileSystemMounted match on the mount point instead.
        record.fileSystemUuid = tables->uuids.value(record.device).toUtf8();
    }
    return record.encoded();
}

// --- Resolver -------------------------------------------------------------------------------

struct BookmarkResolver::State {
    Options options;
    QByteArray homeTrash;
    QByteArray home = QFile::encodeName(standardizedPath(QDir::homePath()));
    bookmark::TrashIndex trash;

    // What earlier walks saw: (device, inode) → paths, and the folders listed completely.
    QHash<QPair<quint64, quint64>, QList<QByteArray>> seen;
    // Folders listed without being cut short by the budget. Walks skip them because their entries
    // are already in seen.
    QSet<QByteArray> walkedFolders;
    // Shared by every findByWalk call of this resolver and set from totalWalkBudget in the
    // constructor.
    int totalBudgetLeft = 0;

    std::optional<QByteArray> findByWalk(const Record &record);
    std::optional<QByteArray> findOnRemount(const Record &record);
    std::optional<QByteArray> lookUpSeen(const Record &record);
};

// Each remembered path is checked again without following symbolic links, because the item may
// have moved since it was listed. The first path that still holds it wins.
std::optional<QByteArray> BookmarkResolver::State::lookUpSeen(const Record &record)
{
    const auto it = seen.constFind({record.device, record.inode});
    if (it == seen.constEnd())
        return std::nullopt;
    for (const QByteArray &path : *it) {
        const std::optional<FileIdentity> item = fileIdentity(path, SymbolicLinks::doNotFollow);
        if (item && sameItem(record, *item))
            return path;
    }
    return std::nullopt;
}

std::optional<QByteArray> BookmarkResolver::State::findByWalk(const Record &record)
{
    if (auto found = lookUpSeen(record))
        return found;

    // The nearest existing ancestor of the old location, then upwards to the mount point or
    // the home folder, whichever comes first.
    auto isFolder = [](const QByteArray &path) {
        const std::optional<FileIdentity> item = fileIdentity(path);
        return item && item->kind == FileKind::folder;
    };
    // Climbs from the old parent to the first folder that still exists, or to / if none does.
    QByteArray start = parentPath(record.path);
    while (!isFolder(start) && start != "/")
        start = parentPath(start);
    // The walk stops at the mount point only when the start lies under it. Otherwise it may climb
    // to /, unless it meets the home folder first.
    const QByteArray stop = !record.mountPoint.isEmpty() && isUnder(start, record.mountPoint) ? record.mountPoint
                                                                                               : QByteArrayLiteral("/");

    // Each bookmark may look at walkBudget new entries, and one resolver at totalWalkBudget in
    // all, so a restore of many vanished files stays bounded.
    int budget = std::min(options.walkBudget, totalBudgetLeft);
    // The walk charges the shared budget with granted minus what is left. With walkBudget 500 and
    // 300 left in total, budget is 300, and a hit after 120 entries leaves 180 in total.
    const int granted = budget;
    QByteArray level = start;
    QByteArray cameFrom;
    // Each round walks the whole tree below level breadth-first and then moves up one folder. The
    // folder it came from is skipped because the previous round already walked it.
    while (budget > 0) {
        std::deque<QByteArray> queue{level};
        while (!queue.empty() && budget > 0) {
            const QByteArray folder = queue.front();
            queue.pop_front();
            if (folder == cameFrom)
                continue; // walked as the level below
            if (walkedFolders.contains(folder))
                continue;
            DirectoryReader dir(folder);
            if (!dir.isOpen())
                continue;
            bool complete = true;
            std::optional<QByteArray> hit;
            while (const std::optional<DirectoryReader::Entry> entry = dir.next()) {
                if (entry->isHidden())
                    continue; // hidden entries
                // Every visible entry costs one. Once the budget reaches zero, the next entry
                // marks the folder incomplete, so it stays out of walkedFolders and the outer
                // loops end.
                if (--budget < 0) {
                    complete = false;
                    break;
                }
                const std::optional<FileIdentity> item = entry->identity();
                if (!item)
                    continue;
                const QByteArray path = joinPath(folder, entry->nameBytes());
                // Every identified entry is remembered, matching or not, for lookUpSeen. The
                // listing goes on after a hit, so the folder can still be recorded as complete.
                seen[{item->device, item->inode}].append(path);
                if (!hit && sameItem(record, *item))
                    hit = path;
                if (item->kind == FileKind::folder)
                    queue.push_back(path);
            }
            if (complete)
                walkedFolders.insert(folder);
            if (hit) {
                totalBudgetLeft -= granted - std::max(budget, 0);
                return hit;
            }
        }
        // The level just walked is the last when it is the stop folder, the home folder or /.
        if (level == stop || level == home || level == "/")
            break;
        cameFrom = level;
        level = parentPath(level);
    }
    totalBudgetLeft -= granted - std::max(budget, 0);
    return std::nullopt;
}

std::optional<QByteArray> BookmarkResolver::State::findOnRemount(const Record &record)
{
    if (record.fileSystemUuid.isEmpty())
        return std::nullopt;
    const QString uuid = QString::fromUtf8(record.fileSystemUuid);
    const std::shared_ptr<const bookmark::SystemTables> tables = bookmark::systemTables();
    // Every device now carrying the recorded UUID, and every mount of it whose root contains the
    // stored path, gives one candidate.
    for (auto it = tables->uuids.constBegin(); it != tables->uuids.constEnd(); ++it) {
        if (it.value() != uuid)
            continue;
        for (const bookmark::MountEntry &mount : tables->mounts) {
            if (mount.device != it.key())
                continue;
            QByteArray root = mount.root;
            while (root.startsWith('/'))
                root.remove(0, 1);
            const QByteArray full = '/' + record.pathInFileSystem;
            // An empty root stands for the whole file system. For a mount whose root is /music, a
            // stored music/a.flac gives a.flac below that mount point.
            const QByteArray rootPath = root.isEmpty() ? QByteArrayLiteral("/") : '/' + root;
            if (!isUnder(full, rootPath))
                continue;
            const QByteArray candidate = standardizedPathBytes(joinPath(mount.mountPoint, relativeTo(full, rootPath)));
            // The stored path is not tried again.
            if (candidate == record.path)
                continue;
            const std::optional<FileIdentity> item = fileIdentity(candidate);
            // sameInodeAndSize is used rather than sameItem, since device numbers can change when
            // a file system is mounted again.
            if (item && sameInodeAndSize(record, *item))
                return candidate;
        }
    }
    return std::nullopt;
}

BookmarkResolver::BookmarkResolver() : BookmarkResolver(Options{}) {}

BookmarkResolver::BookmarkResolver(Options options) : m_state(std::make_unique<State>())
{
    // The default follows the freedesktop.org trash layout in the generic data location.
    if (options.homeTrash.isEmpty())
        options.homeTrash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    m_state->totalBudgetLeft = options.totalWalkBudget;
    m_state->homeTrash = QFile::encodeName(standardizedPath(options.homeTrash));
    m_state->options = std::move(options);
}

BookmarkResolver::~BookmarkResolver() = default;

std::optional<BookmarkResolution> BookmarkResolver::resolve(const QByteArray &bookmark)
{
    const std::optional<Record> decoded = Record::decode(bookmark);
    if (!decoded)
        return std::nullopt;
    const Record &record = *decoded;

    // An existing stored path is returned even when another item sits there now. The second
    // argument is then true, as it is for every item found elsewhere.
    if (const std::optional<FileIdentity> item = fileIdentity(record.path))
        return resolution(record.path, !sameItem(record, *item));

    // The home trash is searched first. When a mount point was recorded, that file system's
    // .Trash/<uid> and .Trash-<uid> folders follow.
    QList<QByteArray> trashFolders{m_state->homeTrash};
    if (!record.mountPoint.isEmpty()) {
        const QByteArray uid = QByteArray::number(getuid());
        trashFolders.append(joinPath(record.mountPoint, ".Trash/" + uid));
        trashFolders.append(joinPath(record.mountPoint, ".Trash-" + uid));
    }
    for (const QByteArray &folder : trashFolders) {
        if (auto found = m_state->trash.find(record, folder))
            return resolution(standardizedPathBytes(*found), true);
    }
    // The walk and then the remount search each run only when the earlier steps found nothing.
    // Walk hits are standardized here; remount candidates were standardized when built.
    if (auto found = m_state->findByWalk(record))
        return resolution(standardizedPathBytes(*found), true);
    if (auto found = m_state->findOnRemount(record))
        return resolution(*found, true);
    return std::nullopt;
}

// Looks only at the stored path, with no trash, walk or remount search.
std::optional<BookmarkResolution> resolveBookmarkAtStoredPath(const QByteArray &bookmark)
{
    const std::optional<Record> record = Record::decode(bookmark);
    if (!record)
        return std::nullopt;
    const std::optional<FileIdentity> item = fileIdentity(record->path);
    if (!item)
        return std::nullopt;
    return resolution(record->path, !sameItem(*record, *item));
}

std::optional<bool> bookmarkFileSystemMounted(const QByteArray &bookmark)
{
    const std::optional<Record> record = Record::decode(bookmark);
    // Gives no value for an unreadable bookmark or one recorded without a mount point.
    if (!record || record->mountPoint.isEmpty())
        return std::nullopt;
    const std::shared_ptr<const bookmark::SystemTables> tables = bookmark::systemTables();
    if (!record->fileSystemUuid.isEmpty()) {
        // Wherever it is mounted now: a drive comes back under another folder as often as not.
        const QString uuid = QString::fromUtf8(record->fileSystemUuid);
        for (auto it = tables->uuids.constBegin(); it != tables->uuids.constEnd(); ++it) {
            if (it.value() != uuid)
                continue;
            for (const bookmark::MountEntry &mount : tables->mounts) {
                if (mount.device == it.key())
                    return true;
            }
        }
        // A recorded UUID that no mounted device carries means not mounted, whatever now sits at
        // the old mount point.
        return false;
    }
    // No UUID (a share, a memory file system): something mounted at its mount point. Device
    // numbers of such file systems change from one mount to the next.
    return std::any_of(tables->mounts.begin(), tables->mounts.end(),
                       [&](const bookmark::MountEntry &mount) { return mount.mountPoint == record->mountPoint; });
}

// Each call builds a fresh resolver, so it starts with no cache and the full total budget.
std::optional<BookmarkResolution> resolveBookmark(const QByteArray &bookmark)
{
    BookmarkResolver resolver;
    return resolver.resolve(bookmark);
}

} // namespace qv
