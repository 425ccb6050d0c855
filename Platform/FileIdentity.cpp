/*
 * Describes the item at a byte path from a stat or lstat record, and reports the errno reason when
 * the path has none.
 */
#include "Platform/FileIdentity.h"

#include "Platform/FileIdentityStat.h"

#include <cerrno>
#include <sys/stat.h>

namespace qv {

FileIdentity identityFromStat(const struct stat &st)
{
    FileIdentity identity;
    identity.device = quint64(st.st_dev);
    identity.inode = quint64(st.st_ino);
    identity.size = qint64(st.st_size);
    identity.linkCount = quint64(st.st_nlink);
    // FIFOs, devices and sockets all become other; symbolicLink can come only from lstat, because
    // stat describes what the link points to.
    if (S_ISREG(st.st_mode))
        identity.kind = FileKind::regularFile;
    else if (S_ISDIR(st.st_mode))
        identity.kind = FileKind::folder;
    else if (S_ISLNK(st.st_mode))
        identity.kind = FileKind::symbolicLink;
    else
        identity.kind = FileKind::other;
    return identity;
}

std::optional<FileIdentity> fileIdentity(const QByteArray &path, SymbolicLinks links)
{
    // This overload throws the reason away.
    int error = 0;
    return fileIdentity(path, links, error);
}

std::optional<FileIdentity> fileIdentity(const QByteArray &path, SymbolicLinks links, int &error)
{
    // An empty path is answered with ENOENT without making any system call.
    if (path.isEmpty()) {
        error = ENOENT;
        return std::nullopt;
    }
    struct stat st {};
    const int rc = links == SymbolicLinks::follow ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    if (rc != 0) {
        // errno is captured immediately after the failed call, before anything else can overwrite
        // it.
        error = errno;
        return std::nullopt;
    }
    return identityFromStat(st);
}

} // namespace qv
