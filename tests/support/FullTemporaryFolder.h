#pragma once

#include "Fixtures.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace qvtest {

// A small tmpfs, filled up to `freeBytes` of room, that the user's temporary folder (TMPDIR)
// points at while this object lives: what a full disk does to a program that writes there.
// Mounting needs root (or CAP_SYS_ADMIN); without it isValid() is false and the test skips.
class FullTemporaryFolder {
public:
    explicit FullTemporaryFolder(qint64 freeBytes = 4096) : m_old(qgetenv("TMPDIR"))
    {
        m_mount = m_base.path() + QStringLiteral("/full");
        if (!QDir().mkpath(m_mount))
            return;
        if (!runProgram(QStringLiteral("/usr/bin/mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                           QStringLiteral("size=256k,mode=1777"), QStringLiteral("tmpfs"), m_mount},
                        nullptr, 10000))
            return;
        m_mounted = true;
        // Fill in pages: tmpfs counts whole pages.
        QFile fill(m_mount + QStringLiteral("/.fill"));
        if (!fill.open(QIODevice::WriteOnly))
            return;
        const qint64 total = 256 * 1024 - freeBytes;
        fill.write(QByteArray(total, 'f'));
        fill.close();
        qputenv("TMPDIR", QFile::encodeName(m_mount));
        m_valid = true;
    }
    ~FullTemporaryFolder()
    {
        if (m_old.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_old);
        if (m_mounted)
            runProgram(QStringLiteral("/usr/bin/umount"), {QStringLiteral("-l"), m_mount}, nullptr, 10000);
    }
    FullTemporaryFolder(const FullTemporaryFolder &) = delete;
    FullTemporaryFolder &operator=(const FullTemporaryFolder &) = delete;

    bool isValid() const { return m_valid; }
    const QString &path() const { return m_mount; }
    // What is in the folder besides the filler.
    QStringList entries() const
    {
        QStringList out = QDir(m_mount).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        out.removeAll(QStringLiteral(".fill"));
        return out;
    }

private:
    QTemporaryDir m_base;
    QString m_mount;
    QByteArray m_old;
    bool m_mounted = false;
    bool m_valid = false;
};

} // namespace qvtest
