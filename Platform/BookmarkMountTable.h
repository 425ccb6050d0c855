#pragma once

// The mounted file systems and their UUIDs, as bookmarks record and use them.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace qv::bookmark {

struct MountEntry {
    quint64 device = 0;
    QByteArray root;       // the folder of the file system that is mounted here
    QByteArray mountPoint;
};

struct SystemTables {
    std::vector<MountEntry> mounts;
    QHash<quint64, QString> uuids; // device number of a block device → its file-system UUID
};

// The mount and UUID tables change rarely; re-reading them for each of thousands of bookmarks
// made in a row would dominate, so they are kept for a short while. Thread-safe.
std::shared_ptr<const SystemTables> systemTables();

// The mount of device under which path lies, the one with the longest mount point.
const MountEntry *mountOf(const std::vector<MountEntry> &mounts, quint64 device, const QByteArray &path);

} // namespace qv::bookmark
