#pragma once

#include <QString>

#include <memory>

namespace qv {

// An exclusive advisory lock (flock) on one file of a profile's data folder: while a process
// holds it, no other process gets it. Within a process every holder of one path shares the
// same lock, so the window and the store of one run never stand in each other's way. The lock
// goes with the last handle, and with the process however it ends.
class ProfileLock {
public:
    enum class State {
        held,       // this process holds the lock
        busy,       // another process holds it
        unavailable // the lock file cannot be made (a read-only or missing folder): no one can hold it
    };
    struct Claim {
        State state = State::unavailable;
        // Set while held.
        std::shared_ptr<ProfileLock> lock;
    };

    // Opens (creating it when missing) and locks the file without waiting.
    static Claim claim(const QString &lockPath);
    // The lock file of a data folder.
    static QString lockPathIn(const QString &folder);

    ~ProfileLock();
    ProfileLock(const ProfileLock &) = delete;
    ProfileLock &operator=(const ProfileLock &) = delete;

private:
    ProfileLock(QString path, int fd);
    QString m_path;
    int m_fd = -1;
};

} // namespace qv
