/*
 * Hands out exclusive flock locks on lock files, sharing one ProfileLock per cleaned absolute path
 * within the process through a registry of weak pointers. claim looks in the registry first, and
 * only then opens and flocks the file without waiting. The destructor drops its registry entry and
 * closes the descriptor, which releases the lock.
 */
#include "Platform/ProfileLock.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace qv {

namespace {

// Guards heldLocks(), so claim's look-up and insert and the destructor's erase never interleave.
std::mutex gLocksChange;
// The locks this process holds, by clean path.
QHash<QString, std::weak_ptr<ProfileLock>> &heldLocks()
{
    static QHash<QString, std::weak_ptr<ProfileLock>> locks;
    return locks;
}

} // namespace

ProfileLock::ProfileLock(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}

ProfileLock::~ProfileLock()
{
    {
        const std::lock_guard<std::mutex> changing(gLocksChange);
        const auto it = heldLocks().constFind(m_path);
        // Only an expired entry is erased, so an entry that points to a live lock is kept.
        if (it != heldLocks().constEnd() && it->expired())
            heldLocks().erase(it);
    }
    // Closing the only descriptor of the open file releases its lock.
    ::close(m_fd);
}

QString ProfileLock::lockPathIn(const QString &folder)
{
    return QDir::cleanPath(folder + QStringLiteral("/library.lock"));
}

ProfileLock::Claim ProfileLock::claim(const QString &lockPath)
{
    // Relative paths are made absolute against the current folder before cleaning, so
    // "a/../library.lock" and its absolute form share one registry key.
    const QString path = QDir::cleanPath(QDir::isAbsolutePath(lockPath) ? lockPath : QDir::current().absoluteFilePath(lockPath));
    const std::lock_guard<std::mutex> changing(gLocksChange);
    // A lock this process already holds is shared, not flocked a second time.
    if (std::shared_ptr<ProfileLock> held = heldLocks().value(path).lock())
        return {State::held, std::move(held)};
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return {State::unavailable, nullptr};
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // errno is read before close(), which may change it.
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return {busy ? State::busy : State::unavailable, nullptr};
    }
    // Built with new because the constructor is private to make_shared.
    std::shared_ptr<ProfileLock> lock(new ProfileLock(path, fd));
    heldLocks().insert(path, lock);
    return {State::held, std::move(lock)};
}

} // namespace qv
