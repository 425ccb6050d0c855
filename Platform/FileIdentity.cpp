#include "Platform/FileIdentity.h"

#include "Platform/FileIdentityStat.h"

#include <sys/stat.h>

namespace qv {

FileIdentity identityFromStat(const struct stat &st)
{
    FileIdentity identity;
    identity.device = quint64(st.st_dev);
    identity.inode = quint64(st.st_ino);
    identity.size = qint64(st.st_size);
    identity.linkCount = quint64(st.st_nlink);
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
    if (path.isEmpty())
        return std::nullopt;
    struct stat st {};
    const int rc = links == SymbolicLinks::follow ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    if (rc != 0)
        return std::nullopt;
    return identityFromStat(st);
}

} // namespace qv
