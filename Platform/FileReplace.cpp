#include "Platform/FileReplace.h"

#include "Platform/ServiceMessage.h"

#include "Platform/OwnWrites.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qv {
namespace {

// The message is kept as data too, so a screen says it in the interface language.
[[noreturn]] void fail(ServiceMessage::Sentence what, const QString &path, int error)
{
    throw FileOperationError(ServiceMessage{.sentence = what, .item = path, .systemError = error}, error);
}

[[noreturn]] void failWith(ServiceMessage::Sentence what, const QString &path, const QString &reason, int error)
{
    throw FileOperationError(ServiceMessage{.sentence = what, .item = path, .systemError = error, .reason = reason},
                             error);
}

// Paths travel as the file's exact bytes (a Linux name need not be UTF-8); only messages show
// them as text.
[[noreturn]] void fail(ServiceMessage::Sentence what, const QByteArray &path, int error)
{
    fail(what, QFile::decodeName(path), error);
}

[[noreturn]] void failWith(ServiceMessage::Sentence what, const QByteArray &path, const QString &reason, int error)
{
    failWith(what, QFile::decodeName(path), reason, error);
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The absolute folder that holds path, by its bytes.
QByteArray folderOf(const QByteArray &path)
{
    QByteArray absolute = path;
    if (!absolute.startsWith('/')) {
        char *cwd = ::getcwd(nullptr, 0);
        if (cwd) {
            absolute = QByteArray(cwd) + '/' + absolute;
            std::free(cwd);
        }
    }
    while (absolute.size() > 1 && absolute.endsWith('/'))
        absolute.chop(1);
    const qsizetype slash = absolute.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : absolute.left(slash);
}

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void writeAllTo(int fd, const char *data, qint64 size, const QByteArray &path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 24)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(ServiceMessage::Sentence::cannotWrite, path, errno);
        }
        data += n;
        size -= n;
    }
}

// The mode a program gives a file it creates: 0666 less the process's umask. The umask is read
// from /proc, never set and set back: that would give a file another thread creates in the
// moment between the two calls the wrong mode.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return 0666 & ~mode_t(mask);
            break;
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The names of a file's extended attributes (NUL-separated), by path or, with fd >= 0, by the
// open file. A file system without extended attributes has none.
QByteArray attributeNames(int fd, const QByteArray &path)
{
    for (;;) {
        const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path.constData(), nullptr, 0);
        if (size < 0 && errno == ENOTSUP)
            return {};
        if (size < 0)
            fail(ServiceMessage::Sentence::cannotReadAttributes, path, errno);
        if (size == 0)
            return {};
        QByteArray names(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = fd >= 0 ? ::flistxattr(fd, names.data(), size_t(size))
                                    : ::listxattr(path.constData(), names.data(), size_t(size));
        if (got >= 0) {
            names.truncate(qsizetype(got));
            return names;
        }
        if (errno != ERANGE) // grown meanwhile: ask again
            fail(ServiceMessage::Sentence::cannotReadAttributes, path, errno);
    }
}

QList<QByteArray> splitNames(const QByteArray &names)
{
    QList<QByteArray> list = names.split('\0');
    list.removeAll(QByteArray());
    return list;
}

// The user's own attributes (desktop tags, comments) and the access control lists: losing
// them loses what the user set. The system's (security.*, trusted.*) are copied where this
// process may set them and left to the system elsewhere.
bool isUsersAttribute(const QByteArray &name)
{
    return name.startsWith("user.") || name.startsWith("system.posix_acl_");
}

// Gives the open replacement fd the extended attributes (with the ACLs) of the file at target
// it is about to replace, and takes off the ones the replacement got on its own (a folder's
// default ACL) that the replaced file does not have.
void takeExtendedAttributes(int fd, const QByteArray &target)
{
    const QList<QByteArray> names = splitNames(attributeNames(-1, target));
    for (const QByteArray &name : splitNames(attributeNames(fd, target))) {
        if (isUsersAttribute(name) && !names.contains(name) && ::fremovexattr(fd, name.constData()) != 0
            && errno != ENODATA)
            fail(ServiceMessage::Sentence::cannotKeepAttributes, target, errno);
    }
    for (const QByteArray &name : names) {
        QByteArray value;
        ssize_t size = -1;
        for (;;) {
            size = ::getxattr(target.constData(), name.constData(), nullptr, 0);
            if (size < 0)
                break;
            value.resize(qsizetype(size));
            size = ::getxattr(target.constData(), name.constData(), value.data(), size_t(size));
            if (size >= 0 || errno != ERANGE)
                break;
        }
        if (size < 0) {
            if (errno == ENODATA) // removed meanwhile
                continue;
            fail(ServiceMessage::Sentence::cannotReadAttributes, target, errno);
        }
        value.truncate(qsizetype(size));
        if (::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0) != 0 && isUsersAttribute(name))
            fail(ServiceMessage::Sentence::cannotKeepAttributes, target, errno);
    }
}

// Gives the file open at fd the owner, group, extended attributes and permissions of the file
// it is about to replace, or those of a new file when there is none. Only a privileged user
// may give a file away: where the change of owner or group is refused, this throws, so that a
// replacement never takes another user's file over.
void takeAttributes(int fd, const struct stat *replaced, const QByteArray &target)
{
    mode_t mode = newFileMode();
    if (replaced) {
        mode = replaced->st_mode & 07777;
        struct stat own {};
        if (::fstat(fd, &own) != 0)
            fail(ServiceMessage::Sentence::cannotReplace, target, errno);
        const uid_t uid = own.st_uid == replaced->st_uid ? uid_t(-1) : replaced->st_uid;
        const gid_t gid = own.st_gid == replaced->st_gid ? gid_t(-1) : replaced->st_gid;
        // A change of owner clears the set-user and set-group bits and file capabilities: the
        // attributes and the mode come after.
        if ((uid != uid_t(-1) || gid != gid_t(-1)) && ::fchown(fd, uid, gid) != 0)
            fail(ServiceMessage::Sentence::cannotKeepOwner, target, errno);
        // The ACL sets the group bits from its mask, which the replaced file's mode already
        // shows: the mode set after it agrees.
        takeExtendedAttributes(fd, target);
    }
    if (::fchmod(fd, mode) != 0)
        fail(ServiceMessage::Sentence::cannotSetPermissions, target, errno);
}

// Writes the whole content of the finished file at source (named sourcePath) over the file at
// target through the target's own inode, and flushes it. A file with several hard links is
// updated this way: a rename would give only the one name the new content and leave the
// others on the old. The source is complete (and checked by its writer) before this starts,
// so what can fail here is only the write itself.
void writeThroughInode(const QByteArray &sourcePath, const QByteArray &target)
{
    const int in = ::open(sourcePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        fail(ServiceMessage::Sentence::cannotRead, sourcePath, errno);
    FdCloser inCloser{in};
    struct stat st {};
    if (::fstat(in, &st) != 0)
        fail(ServiceMessage::Sentence::cannotRead, sourcePath, errno);
    const int out = ::open(target.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (out < 0)
        fail(ServiceMessage::Sentence::cannotWrite, target, errno);
    FdCloser outCloser{out};
    // Room for the whole content first where the file system can promise it, so that a full
    // disk is found before a byte of the old content is overwritten.
    if (st.st_size > 0 && ::fallocate(out, 0, 0, st.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        fail(ServiceMessage::Sentence::cannotWrite, target, errno);
    qint64 offset = 0;
    QByteArray buffer;
    while (offset < st.st_size) {
        loff_t from = offset, to = offset;
        ssize_t n = ::copy_file_range(in, &from, out, &to, size_t(std::min<qint64>(st.st_size - offset, 1 << 30)), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
            if (buffer.isEmpty())
                buffer.resize(1 << 20);
            n = ::pread(in, buffer.data(), size_t(std::min<qint64>(st.st_size - offset, buffer.size())), offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(ServiceMessage::Sentence::cannotRead, sourcePath, errno);
            if (n > 0) {
                for (qint64 done = 0; done < n;) {
                    const ssize_t w = ::pwrite(out, buffer.constData() + done, size_t(n - done), offset + done);
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w < 0)
                        fail(ServiceMessage::Sentence::cannotWrite, target, errno);
                    done += w;
                }
            }
        } else if (n < 0) {
            fail(ServiceMessage::Sentence::cannotWrite, target, errno);
        }
        if (n == 0)
            failWith(ServiceMessage::Sentence::cannotRead, sourcePath, QStringLiteral("the file ended early"), EIO);
        offset += n;
    }
    if (::ftruncate(out, st.st_size) != 0)
        fail(ServiceMessage::Sentence::cannotWrite, target, errno);
    if (::fsync(out) != 0)
        fail(ServiceMessage::Sentence::cannotFlush, target, errno);
}

bool hasOtherLinks(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_nlink > 1;
}

// Owns an open, locked temporary file; removes it unless committed.
class TemporarySibling {
public:
    TemporarySibling(const QByteArray &target, ReplaceOptions options) : m_options(options)
    {
        // Sweeps the folder before writing into it, but not again within a few seconds: an
        // import writes thousands of covers into one folder, and reading the whole folder
        // before each would make it quadratic.
        const QByteArray folder = folderOf(target);
        if (sweepDue(folder))
            removeStaleTemporaryFiles(folder);
        // A sweeper in another process may remove a fresh file in the moment between its
        // creation and the lock; the name is then checked again and a new one taken.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_path = temporarySiblingPath(target);
            const QByteArray &name = m_path;
            m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (m_fd < 0)
                fail(ServiceMessage::Sentence::cannotCreateTemporaryBeside, target, errno);
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                struct stat byName {}, byFd {};
                if (::stat(name.constData(), &byName) == 0 && ::fstat(m_fd, &byFd) == 0
                    && byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino)
                    return;
            }
            ::close(m_fd);
            m_fd = -1;
        }
        fail(ServiceMessage::Sentence::cannotCreateTemporaryBeside, target, EAGAIN);
    }
    ~TemporarySibling()
    {
        if (!m_committed && !m_path.isEmpty())
            ::unlink(m_path.constData());
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }
    const QByteArray &path() const { return m_path; }

    void writeAll(const char *data, qint64 size) { writeAllTo(m_fd, data, size, m_path); }

    void copyRange(int in, qint64 offset, qint64 length, const QByteArray &source)
    {
        // In-kernel copy where the file system offers it (no user-space buffer; a reflink on
        // some file systems); otherwise positioned reads through one bounded buffer.
        bool kernelCopy = true;
        while (length > 0 && kernelCopy) {
            loff_t from = offset;
            const ssize_t n = ::copy_file_range(in, &from, m_fd, nullptr,
                                                static_cast<size_t>(std::min<qint64>(length, 1 << 30)), 0);
            if (n > 0) {
                offset += n;
                length -= n;
                continue;
            }
            if (n == 0)
                failWith(ServiceMessage::Sentence::cannotRead, source, QStringLiteral("the file ended early"), EIO);
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)
                kernelCopy = false;
            else if (errno == EIO)
                fail(ServiceMessage::Sentence::cannotRead, source, errno);
            else
                fail(ServiceMessage::Sentence::cannotWrite, m_path, errno);
        }
        if (length <= 0)
            return;
        QByteArray buffer(int(std::min<qint64>(length, 1 << 20)), Qt::Uninitialized);
        while (length > 0) {
            const ssize_t n = ::pread(in, buffer.data(), size_t(std::min<qint64>(length, buffer.size())), offset);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(ServiceMessage::Sentence::cannotRead, source, errno);
            }
            if (n == 0)
                failWith(ServiceMessage::Sentence::cannotRead, source, QStringLiteral("the file ended early"), EIO);
            writeAll(buffer.constData(), n);
            offset += n;
            length -= n;
        }
    }

    // Flushes, takes the owner, group and mode of the file being replaced (or the usual mode of
    // a new file) and renames the temporary file over the target.
    void commit(const QByteArray &target)
    {
        struct stat st {};
        const bool replacing = ::stat(target.constData(), &st) == 0;
        if (replacing && hasOtherLinks(st)) {
            // Every name of the file gets the new content; owner, mode and attributes stay the
            // inode's own. The temporary file goes after (still locked until then).
            if (m_options.flush && ::fsync(m_fd) != 0)
                fail(ServiceMessage::Sentence::cannotFlush, m_path, errno);
            writeThroughInode(m_path, target);
            return;
        }
        takeAttributes(m_fd, replacing ? &st : nullptr, target);
        if (m_options.flush && ::fsync(m_fd) != 0)
            fail(ServiceMessage::Sentence::cannotFlush, m_path, errno);
        // Renamed while the lock is still held: a file of this name that nobody locks counts as
        // left behind, and a writer beside this one (another thread or process) sweeping the
        // folder in the moment between a close and the rename would remove it, losing the write.
        if (::rename(m_path.constData(), target.constData()) != 0)
            fail(ServiceMessage::Sentence::cannotReplace, target, errno);
        m_committed = true;
        const int fd = m_fd;
        m_fd = -1;
        // The contents are in place under the target's name by now (and on disk when flushed);
        // a late error of close() cannot undo that and is not reported as a failed write.
        (void)::close(fd);
        if (!m_options.flush)
            return;
        // Make the rename itself durable.
        const int dir = ::open(folderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

private:
    ReplaceOptions m_options;
    QByteArray m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// A symbolic link is followed: the file it names is replaced and the link stays a link.
QByteArray finalTarget(const QByteArray &path)
{
    struct stat link {};
    if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char *resolved = ::realpath(path.constData(), nullptr)) {
            const QByteArray out(resolved);
            std::free(resolved);
            return out;
        }
    }
    return path;
}

bool isUpperHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

} // namespace

bool sweepDue(const QByteArray &key)
{
    static QMutex mutex;
    static QHash<QByteArray, qint64> lastSweep;
    constexpr qint64 interval = 5000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QMutexLocker lock(&mutex);
    const auto it = lastSweep.constFind(key);
    if (it != lastSweep.constEnd() && now - it.value() >= 0 && now - it.value() < interval)
        return false;
    if (lastSweep.size() > 1000)
        lastSweep.clear();
    lastSweep.insert(key, now);
    return true;
}

QByteArray temporarySiblingPath(const QByteArray &targetPath)
{
    return folderOf(targetPath) + "/." + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper() + ".qvtmp";
}

QString temporarySiblingPath(const QString &targetPath)
{
    return QFile::decodeName(temporarySiblingPath(native(targetPath)));
}

bool isTemporarySiblingName(const QString &name)
{
    // "." + 8-4-4-4-12 upper-case hexadecimal + ".qvtmp"
    if (name.size() != 1 + 36 + 6 || !name.startsWith(u'.') || !name.endsWith(QLatin1String(".qvtmp")))
        return false;
    for (int i = 0; i < 36; ++i) {
        const QChar c = name[1 + i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!isUpperHex(c)) {
            return false;
        }
    }
    return true;
}

void removeStaleTemporaryFiles(const QString &folder)
{
    removeStaleTemporaryFiles(native(folder));
}

void removeStaleTemporaryFiles(const QByteArray &folderPath)
{
    DIR *dir = ::opendir(folderPath.constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' || !isTemporarySiblingName(QFile::decodeName(entry->d_name)))
            continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        FdCloser closer{fd};
        struct stat byFd {}, byName {};
        if (::fstat(fd, &byFd) != 0 || !S_ISREG(byFd.st_mode))
            continue;
        // A running writer holds the lock for the file's whole life; only an abandoned file
        // can be locked here. The name must still be the file that was locked.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(dirFd, entry->d_name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && byName.st_dev == byFd.st_dev
            && byName.st_ino == byFd.st_ino)
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

void removeFileQuietly(const QString &path)
{
    removeFileQuietly(native(path));
}

void removeFileQuietly(const QByteArray &path)
{
    if (!path.isEmpty())
        ::unlink(path.constData());
}

void requireWritableInPlace(const QString &path)
{
    requireWritableInPlace(native(path));
}

void requireWritableInPlace(const QByteArray &path)
{
    const QByteArray &name = path;
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return;
    bool writable = ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) == 0;
    if (!writable && errno != EACCES && errno != EPERM)
        fail(ServiceMessage::Sentence::cannotWrite, path, errno);
    // A privileged user passes every mode check; a file that nobody may write stays read-only
    // for it too.
    if (writable && ::geteuid() == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        writable = false;
    if (!writable)
        fail(ServiceMessage::Sentence::cannotWrite, path, EACCES);
}

struct ReplacementFile::Impl {
    QByteArray target;
    // Registered before the temporary file appears and ended once it is in place: a watch of
    // the folder sees the application's own write, not a change.
    std::optional<OwnWrite> own;
    TemporarySibling temp;
    Impl(const QByteArray &t, ReplaceOptions o) : target(t), own(std::in_place, t), temp(t, o) {}
};

ReplacementFile::ReplacementFile(const QString &requestedTarget, ReplaceOptions options)
    : ReplacementFile(native(requestedTarget), options)
{
}

ReplacementFile::ReplacementFile(const QByteArray &requestedTarget, ReplaceOptions options)
{
    const QByteArray target = finalTarget(requestedTarget);
    requireWritableInPlace(target);
    m_impl = std::make_unique<Impl>(target, options);
}

ReplacementFile::~ReplacementFile() = default;

void ReplacementFile::write(const QByteArray &data)
{
    m_impl->temp.writeAll(data.constData(), data.size());
}

void ReplacementFile::copyRange(int fd, qint64 offset, qint64 length, const QString &sourcePath)
{
    m_impl->temp.copyRange(fd, offset, length, native(sourcePath));
}

void ReplacementFile::copyRange(int fd, qint64 offset, qint64 length, const QByteArray &sourcePath)
{
    m_impl->temp.copyRange(fd, offset, length, sourcePath);
}

void ReplacementFile::commit()
{
    m_impl->temp.commit(m_impl->target);
    m_impl->own.reset();
}

QString ReplacementFile::temporaryPath() const
{
    return QFile::decodeName(m_impl->temp.path());
}

void replaceFileContents(const QString &requestedTarget, const QByteArray &data, ReplaceOptions options)
{
    replaceFileContents(native(requestedTarget), data, options);
}

void replaceFileContents(const QByteArray &requestedTarget, const QByteArray &data, ReplaceOptions options)
{
    ReplacementFile file(requestedTarget, options);
    file.write(data);
    file.commit();
}

void moveFileReplacing(const QString &sourcePath, const QString &requestedTarget)
{
    moveFileReplacing(native(sourcePath), native(requestedTarget));
}

void moveFileReplacing(const QByteArray &sourcePath, const QByteArray &requestedTarget)
{
    const QByteArray targetPath = finalTarget(requestedTarget);
    requireWritableInPlace(targetPath);
    const OwnWrite own(targetPath);
    struct stat target {}, source {};
    const bool targetExists = ::stat(targetPath.constData(), &target) == 0;
    if (::stat(sourcePath.constData(), &source) != 0)
        fail(ServiceMessage::Sentence::cannotMoveTo, targetPath, errno);
    struct stat folder {};
    const bool sameFileSystem = targetExists ? target.st_dev == source.st_dev
                                             : ::stat(folderOf(targetPath).constData(), &folder) == 0
                                                   && folder.st_dev == source.st_dev;
    if (targetExists && hasOtherLinks(target)) {
        // Every name of the file gets the new content, written through its inode.
        writeThroughInode(sourcePath, targetPath);
        ::unlink(sourcePath.constData());
        return;
    }
    if (sameFileSystem) {
        // One rename, the source first taking the replaced file's owner, group and mode.
        {
            const int fd = ::open(sourcePath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                fail(ServiceMessage::Sentence::cannotMoveTo, targetPath, errno);
            FdCloser closer{fd};
            takeAttributes(fd, targetExists ? &target : nullptr, targetPath);
        }
        if (::rename(sourcePath.constData(), targetPath.constData()) == 0)
            return;
        if (errno != EXDEV)
            fail(ServiceMessage::Sentence::cannotMoveTo, targetPath, errno);
    }
    // Another file system: copy beside the target, rename into place, then remove the source.
    const RegularFile in(sourcePath);
    TemporarySibling temp(targetPath, {});
    temp.copyRange(in.fd(), 0, in.size(), sourcePath);
    temp.commit(targetPath);
    ::unlink(sourcePath.constData());
}

RegularFile::RegularFile(const QString &path) : RegularFile(native(path)) {}

RegularFile::RegularFile(const QByteArray &path) : m_path(path)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    m_fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        fail(ServiceMessage::Sentence::cannotRead, path, errno);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        const int error = errno;
        ::close(m_fd);
        fail(ServiceMessage::Sentence::cannotRead, path, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(m_fd);
        failWith(ServiceMessage::Sentence::cannotRead, path, QStringLiteral("not a regular file"), EINVAL);
    }
    m_size = st.st_size;
}

QString RegularFile::path() const
{
    return QFile::decodeName(m_path);
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray RegularFile::read(qint64 offset, qint64 length) const
{
    length = std::max<qint64>(0, std::min(length, m_size - offset));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, out.data() + done, size_t(length - done), offset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(ServiceMessage::Sentence::cannotRead, m_path, errno);
        }
        if (n == 0)
            break;
        done += n;
    }
    out.truncate(qsizetype(done));
    return out;
}

QByteArray readRegularFile(const QString &path, qint64 maxBytes)
{
    return readRegularFile(native(path), maxBytes);
}

QByteArray readRegularFile(const QByteArray &path, qint64 maxBytes)
{
    const RegularFile file(path);
    if (file.size() > maxBytes)
        failWith(ServiceMessage::Sentence::cannotRead, path,
                 QStringLiteral("larger than %1 MB").arg(maxBytes / (1024 * 1024)), EFBIG);
    // At most the size found at the open: a file that grows meanwhile stays bounded.
    return file.read(0, file.size());
}

} // namespace qv
