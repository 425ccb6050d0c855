/*
 * Wraps opendir and readdir for one folder and hands out entries that refer to themselves through
 * the open folder's descriptor. Every examination and removal uses the *at calls on that
 * descriptor, so it acts inside the folder that the reader opened, with symbolic links not
 * followed.
 */
#include "Platform/DirectoryReader.h"

#include "Platform/FileIdentityStat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace qv {

DirectoryReader::DirectoryReader(const QByteArray &folder)
{
    // An empty path leaves the reader closed, so next() returns nothing.
    if (!folder.isEmpty())
        m_dir = ::opendir(folder.constData());
}

DirectoryReader::~DirectoryReader()
{
    if (m_dir)
        ::closedir(m_dir);
}

std::optional<DirectoryReader::Entry> DirectoryReader::next()
{
    if (!m_dir)
        return std::nullopt;
    while (const dirent *entry = ::readdir(m_dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // The name points into the buffer that readdir returned, which the next readdir may reuse,
        // so an Entry lasts only until the next call.
        return Entry(::dirfd(m_dir), name, entry->d_type);
    }
    return std::nullopt;
}

std::optional<FileKind> DirectoryReader::Entry::kind() const
{
    switch (m_type) {
    case DT_REG:
        return FileKind::regularFile;
    case DT_DIR:
        return FileKind::folder;
    case DT_LNK:
        return FileKind::symbolicLink;
    // Some file systems give no type in the listing; only then is the entry examined with fstatat.
    case DT_UNKNOWN:
        break;
    default:
        return FileKind::other;
    }
    const std::optional<FileIdentity> examined = identity();
    if (!examined)
        return std::nullopt;
    return examined->kind;
}

std::optional<FileIdentity> DirectoryReader::Entry::identity() const
{
    struct stat st {};
    if (::fstatat(m_folder, m_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return identityFromStat(st);
}

std::optional<qint64> DirectoryReader::Entry::modifiedMsecsSinceEpoch() const
{
    struct stat st {};
    if (::fstatat(m_folder, m_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    // Seconds and nanoseconds become milliseconds; for example, 5 s and 2,500,000 ns give 5002.
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool DirectoryReader::Entry::removeFile() const
{
    // With flags 0, unlinkat removes only entries that are not folders; for a folder it fails, and
    // this returns false.
    return ::unlinkat(m_folder, m_name, 0) == 0;
}

} // namespace qv
