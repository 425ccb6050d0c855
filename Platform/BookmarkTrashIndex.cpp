/*
 * Builds an index of what was trashed in each Trash folder, once per folder, and looks records up
 * in it. listing() reads the Path= line of every info file into a map from original path to
 * trashed names, and stats every entry of files/ into a map keyed by device and inode. The result
 * is cached in m_listings, and so is its absence when info/ is not a folder. find() first climbs
 * from the stored path through its ancestors in the path map, then falls back to the inode map,
 * and takes a candidate only when sameItem confirms it.
 */
#include "Platform/BookmarkTrashIndex.h"

#include "Platform/DirectoryReader.h"
#include "Platform/FileIdentity.h"
#include "Platform/Paths.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qv::bookmark {

namespace {

constexpr char kInfoSuffix[] = ".trashinfo";

bool isInfoFile(const DirectoryReader::Entry &entry, const QByteArray &folder)
{
    // An entry counts only when its name ends in .trashinfo and it is a regular file, or a link
    // whose target is one.
    const qsizetype length = qsizetype(std::strlen(entry.name()));
    const qsizetype suffix = qsizetype(std::strlen(kInfoSuffix));
    if (length < suffix || std::strcmp(entry.name() + length - suffix, kInfoSuffix) != 0)
        return false;
    // A file, or a link to one.
    const std::optional<FileKind> kind = entry.kind();
    if (kind == FileKind::regularFile)
        return true;
    if (kind != FileKind::symbolicLink)
        return false;
    const std::optional<FileIdentity> target = fileIdentity(joinPath(folder, entry.nameBytes()));
    return target && target->kind == FileKind::regularFile;
}

// Up to `limit` bytes from the start of a file named by its path's bytes.
std::optional<QByteArray> readStart(const QByteArray &path, qsizetype limit)
{
    // Reads until the limit or the end of the file and retries reads interrupted by a signal. A
    // read error ends the loop early, and the bytes read so far are still returned.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray out(limit, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < limit) {
        const ssize_t n = ::read(fd, out.data() + filled, size_t(limit - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += qsizetype(n);
    }
    ::close(fd);
    out.truncate(filled);
    return out;
}

} // namespace

const TrashIndex::Listing *TrashIndex::listing(const QByteArray &trash)
{
    // A folder without a usable info/ is cached as an empty optional, so later look-ups in that
    // trash skip the stat.
    auto it = m_listings.find(trash);
    if (it == m_listings.end()) {
        std::optional<Listing> listing;
        const QByteArray info = trash + "/info";
        const std::optional<FileIdentity> infoFolder = fileIdentity(info);
        if (infoFolder && infoFolder->kind == FileKind::folder) {
            listing.emplace();
            listing->files = trash + "/files";
            // A top-directory trash stores paths relative to the folder above ".Trash-uid".
            const bool perUserTrash = trash.endsWith("/.Trash-" + QByteArray::number(getuid()));
            const bool sharedTrash = trash.endsWith("/.Trash/" + QByteArray::number(getuid()));
            const bool topDirectoryTrash = perUserTrash || sharedTrash;
            QByteArray base = parentPath(trash);
            if (sharedTrash)
                base = parentPath(base);
            DirectoryReader infos(info);
            while (const std::optional<DirectoryReader::Entry> entry = infos.next()) {
                if (!isInfoFile(*entry, info))
                    continue;
                // Each info file is read only up to its first 64 KiB, so a Path= line beyond that
                // is never seen.
                const std::optional<QByteArray> text = readStart(joinPath(info, entry->nameBytes()), 64 * 1024);
                if (!text)
                    continue;
                const QList<QByteArray> lines = text->split('\n');
                for (const QByteArray &line : lines) {
                    if (!line.startsWith("Path="))
                        continue;
                    // The value is percent-decoded. Only the first Path= line of a file counts,
                    // and a relative value is joined to base when the trash is a top-directory
                    // one.
                    QByteArray original = QByteArray::fromPercentEncoding(line.mid(5).trimmed());
                    if (!original.startsWith('/') && topDirectoryTrash)
                        original = joinPath(base, original);
                    const QByteArray name = entry->nameBytes();
                    const QByteArray trashedName = name.left(name.size() - qsizetype(std::strlen(kInfoSuffix)));
                    // Keys are standardized so they compare with the standardized record path, and
                    // several trashed copies of one path collect in one list.
                    listing->byOriginalPath[standardizedPathBytes(original)].append(trashedName);
                    break;
                }
            }
            DirectoryReader files(listing->files);
            while (const std::optional<DirectoryReader::Entry> entry = files.next()) {
                if (const std::optional<FileIdentity> item = entry->identity())
                    listing->byInode.insert({item->device, item->inode}, listing->files + '/' + entry->nameBytes());
            }
        }
        it = m_listings.insert(trash, listing);
    }
    return it->has_value() ? &**it : nullptr;
}

std::optional<QByteArray> TrashIndex::find(const Record &record, const QByteArray &trash)
{
    const Listing *found = listing(trash);
    if (!found)
        return std::nullopt;
    // The item itself may have been trashed, or a folder that held it: try the stored path and
    // each of its ancestors, with the rest of the path below the trashed entry.
    QByteArray ancestor = record.path;
    QByteArray below;
    for (;;) {
        const QList<QByteArray> candidates = found->byOriginalPath.value(ancestor);
        for (const QByteArray &name : candidates) {
            const QByteArray path = joinPath(found->files + '/' + name, below);
            // Links are not followed, so a link in the trash is never taken for the item it points
            // to.
            const std::optional<FileIdentity> item = fileIdentity(path, SymbolicLinks::doNotFollow);
            if (item && sameItem(record, *item))
                return path;
        }
        // For example, for /a/b/c the loop tries /a/b/c with nothing below, then /a/b with c, then
        // /a with b/c, then / with a/b/c, and stops after /.
        if (ancestor == "/" || ancestor.isEmpty())
            break;
        const qsizetype slash = ancestor.lastIndexOf('/');
        const QByteArray component = ancestor.mid(slash + 1);
        below = below.isEmpty() ? component : component + '/' + below;
        ancestor = slash <= 0 ? QByteArrayLiteral("/") : ancestor.left(slash);
    }
    // The inode map holds only the top-level entries of files/, so this fallback finds the item
    // only when it was trashed itself, under whatever name.
    const auto it = found->byInode.constFind({record.device, record.inode});
    if (it != found->byInode.constEnd()) {
        const std::optional<FileIdentity> item = fileIdentity(*it, SymbolicLinks::doNotFollow);
        if (item && sameItem(record, *item))
            return *it;
    }
    return std::nullopt;
}

} // namespace qv::bookmark
