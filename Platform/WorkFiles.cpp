/*
 * Creates the program's work files and folders in the user's temporary folder, and provides
 * byte-exact path helpers. Each WorkFile or WorkFolder is first made under a staging name, then
 * locked with flock, then renamed to its "quorvel-" name, so any visible entry whose lock is free
 * was left by a process that ended. removeStaleWorkFiles relies on that rule to sweep, and the
 * WorkFile constructor starts a sweep whenever sweepDue allows. Writes go through the held
 * descriptor, so the inode and its lock stay the same. isSameFile and makeFolders compare and
 * create by raw bytes, using cleanBytes to resolve "." and ".." without following links.
 */
#include "Platform/WorkFiles.h"

#include "Platform/ServiceMessage.h"

#include "Platform/FileReplace.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

// Entries are matched by strncmp with sizeof minus one, so the terminating NUL is not part of the
// compared prefix.
const char kPrefix[] = "quorvel-";
// Names under which new work items are made and locked before they are renamed to their
// final names, so that no other process ever sees one of ours unlocked.
const char kNewPrefix[] = ".quorvel-new-";

// The message is kept as data too, so a screen says it in the interface language.
[[noreturn]] void fail(ServiceMessage::Sentence what, const QByteArray &path, int error)
{
    // The same errno goes both into the message shown to the user and into the exception, for
    // callers that branch on it.
    throw FileOperationError(ServiceMessage{.sentence = what, .item = QFile::decodeName(path), .systemError = error},
                             error);
}

QByteArray folderBytes()
{
    return QFile::encodeName(temporaryFolder());
}

QByteArray freshName()
{
    // A name clash with an existing entry is still caught, because the later open uses O_EXCL and
    // mkdir fails on an existing name.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

QByteArray absoluteBytes(const QByteArray &path)
{
    // A relative path is joined to the working directory, so "a/b" in "/home/x" becomes
    // "/home/x/a/b". If getcwd fails, the relative path is returned unchanged.
    if (path.startsWith('/'))
        return path;
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here))
        return path;
    return QByteArray(here) + "/" + path;
}

void closeQuietly(int &fd)
{
    // Setting the descriptor to -1 means a second call, or a later destructor, closes nothing.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Removes a folder that we made and its direct entries (links and files; we make no folders
// inside).
void removeFolder(const QByteArray &folder)
{
    if (DIR *d = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            ::unlinkat(::dirfd(d), e->d_name, 0);
        }
        ::closedir(d);
    }
    ::rmdir(folder.constData());
}

} // namespace

WorkFile::WorkFile(const QString &extension)
{
    const QByteArray folder = folderBytes();
    // What killed writers and conversions left goes as soon as the next one starts, not only at
    // the next start of the application.
    // A tag edit of a thousand tracks makes a work file for each: the folder is read now and
    // then, not before each.
    if (sweepDue(folder + "\nwork files"))
        removeStaleWorkFiles();
    const QByteArray uuid = freshName();
    const QByteArray suffix = extension.isEmpty() ? QByteArray() : "." + QFile::encodeName(extension);
    const QByteArray staging = folder + "/" + kNewPrefix + uuid + suffix;
    const QByteArray named = folder + "/" + kPrefix + uuid + suffix;
    // O_EXCL makes the open fail rather than open a file that already exists under this name.
    m_fd = ::open(staging.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd < 0)
        fail(ServiceMessage::Sentence::cannotCreateTemporaryFileIn, folder, errno);
    // The lock is taken before the rename, so the final name never appears unlocked. On either
    // failure, the staging name is removed and the descriptor closed before throwing.
    if (::flock(m_fd, LOCK_EX) != 0 || ::rename(staging.constData(), named.constData()) != 0) {
        // errno is saved first, because unlink and close may overwrite it.
        const int error = errno;
        ::unlink(staging.constData());
        closeQuietly(m_fd);
        fail(ServiceMessage::Sentence::cannotCreateTemporaryFileIn, folder, error);
    }
    m_path = QFile::decodeName(named);
}

WorkFile::~WorkFile()
{
    reset();
}

WorkFile::WorkFile(WorkFile &&other) noexcept : m_path(std::move(other.m_path)), m_fd(other.m_fd)
{
    // Clearing the source leaves it null, so its destructor neither unlinks nor closes the moved
    // file.
    other.m_path.clear();
    other.m_fd = -1;
}

WorkFile &WorkFile::operator=(WorkFile &&other) noexcept
{
    // Without this check, a self-move would reset the object and so unlink and close its own file.
    if (this != &other) {
        reset();
        m_path = std::move(other.m_path);
        m_fd = other.m_fd;
        other.m_path.clear();
        other.m_fd = -1;
    }
    return *this;
}

void WorkFile::reset()
{
    if (!m_path.isEmpty()) {
        // Only our own file goes: after a move the name is free or names someone else's file.
        const QByteArray name = QFile::encodeName(m_path);
        struct stat byName {}, held {};
        // lstat is used so that a link now sitting at the name is compared as itself, not as its
        // target. The name is unlinked only when its device and inode match the held descriptor.
        if (m_fd >= 0 && ::lstat(name.constData(), &byName) == 0 && ::fstat(m_fd, &held) == 0
            && byName.st_dev == held.st_dev && byName.st_ino == held.st_ino)
            ::unlink(name.constData());
    }
    closeQuietly(m_fd);
    m_path.clear();
}

void WorkFile::replaceContent(const QByteArray &data)
{
    // The content is truncated and the offset reset through the held descriptor. Without the
    // lseek, the next write would start at the old offset and leave a hole before it.
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
        fail(ServiceMessage::Sentence::cannotWrite, QFile::encodeName(m_path), errno);
    append(data.constData(), data.size());
    flush();
}

void WorkFile::append(const char *data, long long size)
{
    while (size > 0) {
        // Writes go in chunks of at most 1<<24 bytes (16 MiB), so 40 MiB goes out as 16, 16 and 8.
        // A short write advances by n, and EINTR retries the same chunk.
        const ssize_t n = ::write(m_fd, data, size_t(std::min<long long>(size, 1 << 24)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(ServiceMessage::Sentence::cannotWrite, QFile::encodeName(m_path), errno);
        }
        data += n;
        size -= n;
    }
}

void WorkFile::flush()
{
    if (::fsync(m_fd) != 0)
        fail(ServiceMessage::Sentence::cannotFlush, QFile::encodeName(m_path), errno);
}

WorkFolder::~WorkFolder()
{
    // The entries are removed while the descriptor is still open, so the lock is held until the
    // folder is gone.
    if (!m_folder.isEmpty())
        removeFolder(m_folder);
    closeQuietly(m_fd);
}

void WorkFolder::create()
{
    const QByteArray folder = folderBytes();
    const QByteArray uuid = freshName();
    const QByteArray staging = folder + "/" + kNewPrefix + uuid;
    const QByteArray named = folder + "/" + kPrefix + uuid;
    if (::mkdir(staging.constData(), 0700) != 0)
        fail(ServiceMessage::Sentence::cannotCreateTemporaryFolderIn, folder, errno);
    // The directory is opened read-only only to hold a descriptor that flock can lock.
    m_fd = ::open(staging.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0 || ::rename(staging.constData(), named.constData()) != 0) {
        const int error = errno;
        ::rmdir(staging.constData());
        closeQuietly(m_fd);
        fail(ServiceMessage::Sentence::cannotCreateTemporaryFolderIn, folder, error);
    }
    m_folder = named;
}

QString WorkFolder::textPathFor(const QByteArray &pathBytes, const QString &extension)
{
    const QByteArray absolute = absoluteBytes(pathBytes);
    // When the path survives text, no folder is made and the cleaned absolute path is returned as
    // it is.
    if (pathSurvivesText(absolute))
        return childArgumentPath(QFile::decodeName(absolute));
    if (m_folder.isEmpty())
        create();
    // The folder is created on first need. The counter gives input-1, input-2 and so on, unique
    // within this folder.
    QByteArray link = m_folder + "/input-" + QByteArray::number(++m_links);
    if (!extension.isEmpty())
        link += "." + extension.toUtf8();
    // The link stores the absolute bytes, so it resolves the same way whatever the child's working
    // directory.
    if (::symlink(absolute.constData(), link.constData()) != 0)
        fail(ServiceMessage::Sentence::cannotLink, absolute, errno);
    return QString::fromUtf8(link);
}

QString childArgumentPath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool pathSurvivesText(const QByteArray &pathBytes)
{
    return QFile::encodeName(QFile::decodeName(pathBytes)) == pathBytes;
}

void moveWorkFileToTarget(const QString &workPath, const QByteArray &targetBytes)
{
    // By the target's exact bytes: a name that text cannot carry lands under that name.
    moveFileReplacing(QFile::encodeName(workPath), targetBytes);
}

namespace {

// "." and ".." and repeated slashes resolved on the bytes, without following links.
QByteArray cleanBytes(const QByteArray &path)
{
    QList<QByteArray> kept;
    // Empty parts from repeated slashes are skipped, and ".." at the root is dropped, so
    // "/a/../../b" gives "/b".
    for (const QByteArray &part : absoluteBytes(path).split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    QByteArray out;
    for (const QByteArray &part : kept)
        out += "/" + part;
    return out.isEmpty() ? QByteArray("/") : out;
}

} // namespace

bool isSameFile(const QByteArray &a, const QByteArray &b)
{
    struct stat sa {}, sb {};
    const bool hasA = ::stat(a.constData(), &sa) == 0;
    const bool hasB = ::stat(b.constData(), &sb) == 0;
    // When both paths exist, the device and inode decide. When only one exists, the answer is
    // false. When neither exists, the clean paths are compared, so "/t/x/../y" equals "/t/y".
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB)
        return false;
    return cleanBytes(a) == cleanBytes(b);
}

void makeFolders(const QByteArray &folder)
{
    const QByteArray clean = cleanBytes(folder);
    struct stat st {};
    // An existing folder needs no mkdir at all.
    if (::stat(clean.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    // Starting at 1 skips the leading slash, so "/a/b" creates "/a" and then "/a/b".
    qsizetype from = 1;
    for (;;) {
        const qsizetype slash = clean.indexOf('/', from);
        const QByteArray step = slash < 0 ? clean : clean.left(slash);
        // EEXIST is tolerated here, but the stat that follows rejects a non-folder at that step
        // with ENOTDIR.
        if (::mkdir(step.constData(), 0777) != 0 && errno != EEXIST)
            fail(ServiceMessage::Sentence::cannotCreateFolder, step, errno);
        if (::stat(step.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            fail(ServiceMessage::Sentence::cannotCreateFolder, step, ENOTDIR);
        if (slash < 0)
            return;
        from = slash + 1;
    }
}

int removeStaleWorkFiles()
{
    const QByteArray folder = folderBytes();
    DIR *d = ::opendir(folder.constData());
    if (!d)
        return 0;
    int removed = 0;
    // Only entries owned by the effective user are considered.
    const uid_t me = ::geteuid();
    const time_t now = ::time(nullptr);
    while (const dirent *e = ::readdir(d)) {
        const char *entry = e->d_name;
        const bool ours = std::strncmp(entry, kPrefix, sizeof kPrefix - 1) == 0;
        const bool staging = std::strncmp(entry, kNewPrefix, sizeof kNewPrefix - 1) == 0;
        if (!ours && !staging)
            continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW examines links themselves; the next check skips them because they
        // are neither files nor folders.
        if (::fstatat(::dirfd(d), entry, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me)
            continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            continue;
        // A staging name lives for a moment only; one older than an hour was left by a kill.
        if (staging && now - st.st_mtime < 3600)
            continue;
        // O_NOFOLLOW refuses a link swapped in since the fstatat call.
        const int fd = ::openat(::dirfd(d), entry, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK
                                                        | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
        if (fd < 0)
            continue;
        struct stat held {};
        // Held by a living process: its lock cannot be taken.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_ino == st.st_ino
            && held.st_dev == st.st_dev) {
            const QByteArray full = folder + "/" + entry;
            if (S_ISDIR(st.st_mode)) {
                removeFolder(full);
                ++removed;
            } else if (::unlinkat(::dirfd(d), entry, 0) == 0) {
                ++removed;
            }
        }
        ::close(fd);
    }
    ::closedir(d);
    return removed;
}

} // namespace qv
