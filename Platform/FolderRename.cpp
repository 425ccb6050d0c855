#include "Platform/FolderRename.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

namespace qv {

std::optional<QString> renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    // A NUL would end the path early and name another item.
    if (from.isEmpty() || to.isEmpty() || from.contains('\0') || to.contains('\0'))
        return QString::fromLocal8Bit(std::strerror(EINVAL));
    // A plain rename() silently replaces an empty folder at the target.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    const int error = errno;
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace qv
