#include "Platform/FileReplace.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw FileOperationError(what + QStringLiteral(" \u201C") + path + QStringLiteral("\u201D: ")
                                 + QString::fromLocal8Bit(std::strerror(error)),
                             error);
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Owns an open temporary file; removes it unless released.
class TemporarySibling {
public:
    explicit TemporarySibling(const QString &target) : m_path(temporarySiblingPath(target))
    {
        m_fd = ::open(native(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0)
            fail(QStringLiteral("Cannot create a temporary file beside"), target, errno);
    }
    ~TemporarySibling()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed)
            ::unlink(native(m_path).constData());
    }
    int fd() const { return m_fd; }
    const QString &path() const { return m_path; }

    void writeAll(const char *data, qint64 size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 24)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(QStringLiteral("Cannot write"), m_path, errno);
            }
            data += n;
            size -= n;
        }
    }

    // Flushes, takes the mode of the file being replaced (or the usual mode of a new file) and
    // renames the temporary file over the target.
    void commit(const QString &target)
    {
        struct stat st {};
        mode_t mode;
        if (::stat(native(target).constData(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(m_fd, mode) != 0)
            fail(QStringLiteral("Cannot set the permissions of"), m_path, errno);
        if (::fsync(m_fd) != 0)
            fail(QStringLiteral("Cannot flush"), m_path, errno);
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            fail(QStringLiteral("Cannot write"), m_path, errno);
        if (::rename(native(m_path).constData(), native(target).constData()) != 0)
            fail(QStringLiteral("Cannot replace"), target, errno);
        m_committed = true;
        // Make the rename itself durable.
        const QString folder = QFileInfo(target).absolutePath();
        const int dir = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// A symbolic link is followed: the file it names is replaced and the link stays a link.
QString finalTarget(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString resolved = info.canonicalFilePath();
        if (!resolved.isEmpty())
            return resolved;
    }
    return path;
}

} // namespace

QString temporarySiblingPath(const QString &targetPath)
{
    const QFileInfo info(targetPath);
    return info.absolutePath() + QStringLiteral("/.")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".qvtmp");
}

void removeFileQuietly(const QString &path)
{
    if (!path.isEmpty())
        ::unlink(native(path).constData());
}

void replaceFileContents(const QString &requestedTarget, const QByteArray &data)
{
    const QString targetPath = finalTarget(requestedTarget);
    TemporarySibling temp(targetPath);
    temp.writeAll(data.constData(), data.size());
    temp.commit(targetPath);
}

void moveFileReplacing(const QString &sourcePath, const QString &requestedTarget)
{
    const QString targetPath = finalTarget(requestedTarget);
    struct stat target {};
    const bool targetExists = ::stat(native(targetPath).constData(), &target) == 0;
    // Same file system: one rename, keeping the replaced file's permissions.
    if (targetExists)
        ::chmod(native(sourcePath).constData(), target.st_mode & 07777);
    if (::rename(native(sourcePath).constData(), native(targetPath).constData()) == 0)
        return;
    if (errno != EXDEV)
        fail(QStringLiteral("Cannot move the file to"), targetPath, errno);
    // Another file system: copy beside the target, rename into place, then remove the source.
    const int in = ::open(native(sourcePath).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail(QStringLiteral("Cannot read"), sourcePath, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeIn{in};
    TemporarySibling temp(targetPath);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot read"), sourcePath, errno);
        }
        if (n == 0)
            break;
        temp.writeAll(buffer.constData(), n);
    }
    temp.commit(targetPath);
    ::unlink(native(sourcePath).constData());
}

} // namespace qv
