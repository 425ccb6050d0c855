#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

namespace qvtest {

// A small tmpfs mounted at a fresh folder of its own for as long as this lives: another file
// system than the one of the usual temporary folder. Mounting needs privileges; isMounted()
// tells whether it worked (a test skips when it did not).
class TmpfsMount {
public:
    TmpfsMount()
    {
        if (!m_point.isValid())
            return;
        m_mounted = mountAgain();
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_point.path()).constData(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_point.path(); }

    // Unmounts the file system (its contents go with it); the folder it covered stays.
    bool unmount()
    {
        if (!m_mounted)
            return false;
        m_mounted = ::umount2(QFile::encodeName(m_point.path()).constData(), 0) != 0;
        return !m_mounted;
    }
    // Mounts a new, empty tmpfs at the same folder.
    bool mountAgain()
    {
        if (m_mounted)
            return false;
        m_mounted = ::mount("none", QFile::encodeName(m_point.path()).constData(), "tmpfs", 0, "size=64m") == 0;
        return m_mounted;
    }

private:
    QTemporaryDir m_point;
    bool m_mounted = false;
};

} // namespace qvtest
