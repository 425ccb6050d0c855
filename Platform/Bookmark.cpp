#include "Platform/Bookmark.h"

#include "Platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace qv {

namespace {

constexpr quint32 kMagic = 0x5156424b; // "QVBK"
constexpr quint8 kVersion = 1;

QByteArray encodePath(const QString &path) { return QFile::encodeName(path); }
QString decodePath(const QByteArray &bytes) { return QFile::decodeName(bytes); }

bool statPath(const QString &path, struct stat &st)
{
    return ::stat(encodePath(path).constData(), &st) == 0;
}

BookmarkItemKind kindOf(const struct stat &st)
{
    return S_ISDIR(st.st_mode) ? BookmarkItemKind::folder : BookmarkItemKind::file;
}

// Whether st is the item the record describes: same device and inode, same kind, and for a
// file the same size (a reused inode number seldom keeps the size too).
bool sameItem(const BookmarkRecord &record, const struct stat &st)
{
    if (quint64(st.st_dev) != record.device || quint64(st.st_ino) != record.inode)
        return false;
    if (kindOf(st) != record.kind)
        return false;
    return record.kind == BookmarkItemKind::folder || qint64(st.st_size) == record.size;
}

// Same inode and size, the device aside (for a look-up that already stays on one device).
bool sameInodeAndSize(const BookmarkRecord &record, const struct stat &st)
{
    if (quint64(st.st_ino) != record.inode || kindOf(st) != record.kind)
        return false;
    return record.kind == BookmarkItemKind::folder || qint64(st.st_size) == record.size;
}

bool isUnder(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(u'/');
    return path == folder || (path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == u'/');
}

QString joinPath(const QString &folder, const QString &relative)
{
    if (relative.isEmpty())
        return folder;
    if (folder.endsWith(u'/'))
        return folder + relative;
    return folder + u'/' + relative;
}

// --- Mount table ----------------------------------------------------------------------------

struct MountEntry {
    quint64 device = 0;
    QString root;       // the folder of the file system that is mounted here
    QString mountPoint;
};

// /proc/self/mountinfo escapes blanks, tabs, newlines and backslashes as octal (\040).
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return decodePath(out);
}

std::vector<MountEntry> readMountTable()
{
    std::vector<MountEntry> mounts;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> majorMinor = fields[2].split(':');
        if (majorMinor.size() != 2)
            continue;
        MountEntry entry;
        entry.device = quint64(makedev(majorMinor[0].toUInt(), majorMinor[1].toUInt()));
        entry.root = unescapeMountField(fields[3]);
        entry.mountPoint = unescapeMountField(fields[4]);
        mounts.push_back(entry);
    }
    return mounts;
}

// Device number of a block device → its file-system UUID, from /dev/disk/by-uuid.
QHash<quint64, QString> readUuidTable()
{
    QHash<quint64, QString> table;
    const QDir dir(QStringLiteral("/dev/disk/by-uuid"));
    const QStringList names = dir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        struct stat st {};
        if (statPath(dir.filePath(name), st) && S_ISBLK(st.st_mode))
            table.insert(quint64(st.st_rdev), name);
    }
    return table;
}

// The mount and UUID tables change rarely; re-reading them for each of thousands of bookmarks
// made in a row would dominate, so they are kept for a short while.
struct SystemTables {
    std::vector<MountEntry> mounts;
    QHash<quint64, QString> uuids;
};

std::shared_ptr<const SystemTables> systemTables()
{
    static QMutex mutex;
    static std::shared_ptr<const SystemTables> cached;
    static QElapsedTimer age;
    QMutexLocker lock(&mutex);
    if (!cached || !age.isValid() || age.elapsed() > 2000) {
        auto fresh = std::make_shared<SystemTables>();
        fresh->mounts = readMountTable();
        fresh->uuids = readUuidTable();
        cached = std::move(fresh);
        age.start();
    }
    return cached;
}

// The mount of device under which path lies, the one with the longest mount point.
const MountEntry *mountOf(const std::vector<MountEntry> &mounts, quint64 device, const QString &path)
{
    const MountEntry *best = nullptr;
    for (const MountEntry &m : mounts) {
        if (m.device != device || !isUnder(path, m.mountPoint))
            continue;
        if (!best || m.mountPoint.size() > best->mountPoint.size())
            best = &m;
    }
    return best;
}

QString relativeTo(const QString &path, const QString &folder)
{
    if (path == folder)
        return QString();
    if (folder == QLatin1String("/"))
        return path.mid(1);
    return path.mid(folder.size() + 1);
}

} // namespace

// --- Record ---------------------------------------------------------------------------------

// Layout, big-endian: magic (4 bytes), version (1), kind (1), path, device (8), inode (8),
// size (8, signed), UUID, mount point, path in the file system; each text is a 4-byte length
// and its bytes (paths in the file-name encoding, the UUID in UTF-8).
namespace {

void putU64(QByteArray &out, quint64 v)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xff));
}

void putBytes(QByteArray &out, const QByteArray &bytes)
{
    const auto n = quint32(bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((n >> shift) & 0xff));
    out.append(bytes);
}

struct Reader {
    const unsigned char *p;
    const unsigned char *end;
    bool ok = true;

    quint64 number(int bytes)
    {
        if (end - p < bytes) {
            ok = false;
            return 0;
        }
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | *p++;
        return v;
    }
    QByteArray bytes()
    {
        const quint64 n = number(4);
        if (!ok || quint64(end - p) < n) {
            ok = false;
            return {};
        }
        QByteArray out(reinterpret_cast<const char *>(p), qsizetype(n));
        p += n;
        return out;
    }
};

} // namespace

QByteArray BookmarkRecord::encoded() const
{
    const QByteArray pathBytes = encodePath(path);
    QByteArray out;
    out.reserve(64 + pathBytes.size() * 2 + mountPoint.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((kMagic >> shift) & 0xff));
    out.append(char(kVersion));
    out.append(char(kind));
    putBytes(out, pathBytes);
    putU64(out, device);
    putU64(out, inode);
    putU64(out, quint64(size));
    putBytes(out, fileSystemUuid.toUtf8());
    putBytes(out, encodePath(mountPoint));
    putBytes(out, encodePath(pathInFileSystem));
    return out;
}

std::optional<BookmarkRecord> BookmarkRecord::decode(const QByteArray &bytes)
{
    Reader in{reinterpret_cast<const unsigned char *>(bytes.constData()),
              reinterpret_cast<const unsigned char *>(bytes.constData()) + bytes.size()};
    if (in.number(4) != kMagic || in.number(1) != kVersion || !in.ok)
        return std::nullopt;
    const quint64 kind = in.number(1);
    BookmarkRecord record;
    const QByteArray path = in.bytes();
    record.device = in.number(8);
    record.inode = in.number(8);
    record.size = qint64(in.number(8));
    const QByteArray uuid = in.bytes();
    const QByteArray mountPoint = in.bytes();
    const QByteArray relative = in.bytes();
    if (!in.ok || in.p != in.end || kind > 1 || path.isEmpty())
        return std::nullopt;
    record.kind = BookmarkItemKind(kind);
    record.path = decodePath(path);
    record.fileSystemUuid = QString::fromUtf8(uuid);
    record.mountPoint = decodePath(mountPoint);
    record.pathInFileSystem = decodePath(relative);
    return record;
}

std::optional<QByteArray> makeBookmark(const QString &path)
{
    const QString standardized = standardizedPath(path);
    if (standardized.isEmpty())
        return std::nullopt;
    struct stat st {};
    if (!statPath(standardized, st))
        return std::nullopt;
    BookmarkRecord record;
    record.path = standardized;
    record.kind = kindOf(st);
    record.device = quint64(st.st_dev);
    record.inode = quint64(st.st_ino);
    record.size = record.kind == BookmarkItemKind::file ? qint64(st.st_size) : -1;
    const std::shared_ptr<const SystemTables> tables = systemTables();
    if (const MountEntry *mount = mountOf(tables->mounts, record.device, standardized)) {
        record.mountPoint = mount->mountPoint;
        QString inFileSystem = joinPath(mount->root, relativeTo(standardized, mount->mountPoint));
        while (inFileSystem.startsWith(u'/'))
            inFileSystem.remove(0, 1);
        record.pathInFileSystem = inFileSystem;
        record.fileSystemUuid = tables->uuids.value(record.device);
    }
    return record.encoded();
}

// --- Resolver -------------------------------------------------------------------------------

struct BookmarkResolver::State {
    Options options;
    QString home = standardizedPath(QDir::homePath());

    struct TrashListing {
        QString files; // the files/ folder
        // stored original path → names inside files/
        QHash<QString, QStringList> byOriginalPath;
        // every trashed item by (device, inode)
        QHash<QPair<quint64, quint64>, QString> byInode;
    };
    QHash<QString, std::optional<TrashListing>> trashes; // trash folder → its listing

    // What earlier walks saw: (device, inode) → paths, and the folders listed completely.
    QHash<QPair<quint64, quint64>, QStringList> seen;
    QSet<QString> walkedFolders;
    int totalBudgetLeft = 0;

    const TrashListing *trash(const QString &folder);
    std::optional<QString> findInTrash(const BookmarkRecord &record, const QString &folder);
    std::optional<QString> findByWalk(const BookmarkRecord &record);
    std::optional<QString> findOnRemount(const BookmarkRecord &record);
    std::optional<QString> lookUpSeen(const BookmarkRecord &record);
};

const BookmarkResolver::State::TrashListing *BookmarkResolver::State::trash(const QString &folder)
{
    auto it = trashes.find(folder);
    if (it == trashes.end()) {
        std::optional<TrashListing> listing;
        const QDir info(folder + QStringLiteral("/info"));
        if (info.exists()) {
            listing.emplace();
            listing->files = folder + QStringLiteral("/files");
            // A top-directory trash stores paths relative to the folder above ".Trash-uid".
            const bool perUserTrash = folder.endsWith(QStringLiteral("/.Trash-%1").arg(getuid()));
            const bool sharedTrash = folder.endsWith(QStringLiteral("/.Trash/%1").arg(getuid()));
            const bool topDirectoryTrash = perUserTrash || sharedTrash;
            QString base = QFileInfo(folder).dir().path();
            if (sharedTrash)
                base = QFileInfo(base).dir().path();
            const QStringList infos = info.entryList({QStringLiteral("*.trashinfo")}, QDir::Files | QDir::Hidden);
            for (const QString &name : infos) {
                QFile file(info.filePath(name));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
                for (const QByteArray &line : lines) {
                    if (!line.startsWith("Path="))
                        continue;
                    QString original = decodePath(QByteArray::fromPercentEncoding(line.mid(5).trimmed()));
                    if (!original.startsWith(u'/') && topDirectoryTrash)
                        original = joinPath(base, original);
                    const QString trashedName = name.chopped(int(qstrlen(".trashinfo")));
                    listing->byOriginalPath[standardizedPath(original)].append(trashedName);
                    break;
                }
            }
            const QStringList names = QDir(listing->files).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                     | QDir::NoDotAndDotDot);
            for (const QString &name : names) {
                const QString path = listing->files + u'/' + name;
                struct stat st {};
                if (::lstat(encodePath(path).constData(), &st) == 0)
                    listing->byInode.insert({quint64(st.st_dev), quint64(st.st_ino)}, path);
            }
        }
        it = trashes.insert(folder, listing);
    }
    return it->has_value() ? &**it : nullptr;
}

std::optional<QString> BookmarkResolver::State::findInTrash(const BookmarkRecord &record, const QString &folder)
{
    const TrashListing *listing = trash(folder);
    if (!listing)
        return std::nullopt;
    // First the info files that name the stored path, then every trashed item. Either way it
    // must be the same item: an older file trashed from the same path is someone else.
    // The item itself may have been trashed, or a folder that held it: try the stored path and
    // each of its ancestors, with the rest of the path below the trashed entry.
    QString ancestor = record.path;
    QString below;
    for (;;) {
        const QStringList candidates = listing->byOriginalPath.value(ancestor);
        for (const QString &name : candidates) {
            const QString path = joinPath(listing->files + u'/' + name, below);
            struct stat st {};
            if (::lstat(encodePath(path).constData(), &st) == 0 && sameItem(record, st))
                return path;
        }
        if (ancestor == QLatin1String("/") || ancestor.isEmpty())
            break;
        const qsizetype slash = ancestor.lastIndexOf(u'/');
        const QString component = ancestor.mid(slash + 1);
        below = below.isEmpty() ? component : component + u'/' + below;
        ancestor = slash <= 0 ? QStringLiteral("/") : ancestor.left(slash);
    }
    const auto it = listing->byInode.constFind({record.device, record.inode});
    if (it != listing->byInode.constEnd()) {
        struct stat st {};
        if (::lstat(encodePath(*it).constData(), &st) == 0 && sameItem(record, st))
            return *it;
    }
    return std::nullopt;
}

std::optional<QString> BookmarkResolver::State::lookUpSeen(const BookmarkRecord &record)
{
    const auto it = seen.constFind({record.device, record.inode});
    if (it == seen.constEnd())
        return std::nullopt;
    for (const QString &path : *it) {
        struct stat st {};
        if (::lstat(encodePath(path).constData(), &st) == 0 && sameItem(record, st))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> BookmarkResolver::State::findByWalk(const BookmarkRecord &record)
{
    if (auto found = lookUpSeen(record))
        return found;

    // The nearest existing ancestor of the old location, then upwards to the mount point or
    // the home folder, whichever comes first.
    QString start = QFileInfo(record.path).dir().path();
    while (!QFileInfo(start).isDir() && start != QLatin1String("/"))
        start = QFileInfo(start).dir().path();
    const QString stop = !record.mountPoint.isEmpty() && isUnder(start, record.mountPoint) ? record.mountPoint
                                                                                            : QStringLiteral("/");

    // Each bookmark may look at walkBudget new entries, and one resolver at totalWalkBudget in
    // all, so a restore of many vanished files stays bounded.
    int budget = std::min(options.walkBudget, totalBudgetLeft);
    const int granted = budget;
    QString level = start;
    QString cameFrom;
    while (budget > 0) {
        std::deque<QString> queue{level};
        while (!queue.empty() && budget > 0) {
            const QString folder = queue.front();
            queue.pop_front();
            if (folder == cameFrom)
                continue; // walked as the level below
            if (walkedFolders.contains(folder))
                continue;
            DIR *dir = ::opendir(encodePath(folder).constData());
            if (!dir)
                continue;
            const int fd = ::dirfd(dir);
            bool complete = true;
            std::optional<QString> hit;
            while (dirent *entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.')
                    continue; // ".", ".." and hidden entries
                if (--budget < 0) {
                    complete = false;
                    break;
                }
                struct stat st {};
                if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                const QString path = joinPath(folder, decodePath(QByteArray(entry->d_name)));
                seen[{quint64(st.st_dev), quint64(st.st_ino)}].append(path);
                if (!hit && sameItem(record, st))
                    hit = path;
                if (S_ISDIR(st.st_mode))
                    queue.push_back(path);
            }
            ::closedir(dir);
            if (complete)
                walkedFolders.insert(folder);
            if (hit) {
                totalBudgetLeft -= granted - std::max(budget, 0);
                return hit;
            }
        }
        if (level == stop || level == home || level == QLatin1String("/"))
            break;
        cameFrom = level;
        level = QFileInfo(level).dir().path();
    }
    totalBudgetLeft -= granted - std::max(budget, 0);
    return std::nullopt;
}

std::optional<QString> BookmarkResolver::State::findOnRemount(const BookmarkRecord &record)
{
    if (record.fileSystemUuid.isEmpty())
        return std::nullopt;
    const std::shared_ptr<const SystemTables> tables = systemTables();
    for (auto it = tables->uuids.constBegin(); it != tables->uuids.constEnd(); ++it) {
        if (it.value() != record.fileSystemUuid)
            continue;
        for (const MountEntry &mount : tables->mounts) {
            if (mount.device != it.key())
                continue;
            QString root = mount.root;
            while (root.startsWith(u'/'))
                root.remove(0, 1);
            const QString full = QLatin1Char('/') + record.pathInFileSystem;
            const QString rootPath = QLatin1Char('/') + root;
            if (!isUnder(full, root.isEmpty() ? QStringLiteral("/") : rootPath))
                continue;
            const QString candidate
                = standardizedPath(joinPath(mount.mountPoint, relativeTo(full, root.isEmpty() ? QStringLiteral("/") : rootPath)));
            if (candidate == record.path)
                continue;
            struct stat st {};
            if (statPath(candidate, st) && sameInodeAndSize(record, st))
                return candidate;
        }
    }
    return std::nullopt;
}

BookmarkResolver::BookmarkResolver() : BookmarkResolver(Options{}) {}

BookmarkResolver::BookmarkResolver(Options options) : m_state(std::make_unique<State>())
{
    if (options.homeTrash.isEmpty())
        options.homeTrash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    m_state->totalBudgetLeft = options.totalWalkBudget;
    m_state->options = std::move(options);
}

BookmarkResolver::~BookmarkResolver() = default;

std::optional<BookmarkResolution> BookmarkResolver::resolve(const QByteArray &bookmark)
{
    const std::optional<BookmarkRecord> decoded = BookmarkRecord::decode(bookmark);
    if (!decoded)
        return std::nullopt;
    const BookmarkRecord &record = *decoded;

    struct stat st {};
    if (statPath(record.path, st))
        return BookmarkResolution{record.path, !sameItem(record, st)};

    QStringList trashFolders{standardizedPath(m_state->options.homeTrash)};
    if (!record.mountPoint.isEmpty()) {
        trashFolders.append(joinPath(record.mountPoint, QStringLiteral(".Trash/%1").arg(getuid())));
        trashFolders.append(joinPath(record.mountPoint, QStringLiteral(".Trash-%1").arg(getuid())));
    }
    for (const QString &folder : trashFolders) {
        if (auto found = m_state->findInTrash(record, folder))
            return BookmarkResolution{standardizedPath(*found), true};
    }
    if (auto found = m_state->findByWalk(record))
        return BookmarkResolution{standardizedPath(*found), true};
    if (auto found = m_state->findOnRemount(record))
        return BookmarkResolution{*found, true};
    return std::nullopt;
}

std::optional<BookmarkResolution> resolveBookmarkAtStoredPath(const QByteArray &bookmark)
{
    const std::optional<BookmarkRecord> record = BookmarkRecord::decode(bookmark);
    struct stat st {};
    if (!record || !statPath(record->path, st))
        return std::nullopt;
    return BookmarkResolution{record->path, !sameItem(*record, st)};
}

std::optional<BookmarkResolution> resolveBookmark(const QByteArray &bookmark)
{
    BookmarkResolver resolver;
    return resolver.resolve(bookmark);
}

} // namespace qv
