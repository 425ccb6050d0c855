#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

namespace qvtest {

// Points the user's temporary folder (TMPDIR) at a fresh folder of its own for as long as it
// lives, so a test can check what a service leaves behind there; restores TMPDIR afterwards.
class TemporaryFolderOverride {
public:
    TemporaryFolderOverride() : m_old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(m_folder.path()));
    }
    ~TemporaryFolderOverride()
    {
        if (m_old.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_old);
    }
    TemporaryFolderOverride(const TemporaryFolderOverride &) = delete;
    TemporaryFolderOverride &operator=(const TemporaryFolderOverride &) = delete;

    QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    QByteArray m_old;
};

} // namespace qvtest
