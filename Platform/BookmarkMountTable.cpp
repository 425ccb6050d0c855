/*
 * Reads the kernel's mount table and the UUID links of block devices into a SystemTables snapshot,
 * which systemTables() caches behind a mutex and rebuilds once it is more than two seconds old.
 * Callers hold a shared pointer, so a snapshot stays alive for them while a newer one replaces it.
 * mountOf then picks, among the mounts of one device, the deepest mount point that contains a
 * path.
 */
#include "Platform/BookmarkMountTable.h"

#include "Platform/BookmarkRecord.h"
#include "Platform/DirectoryReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QMutex>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qv::bookmark {

namespace {

// /proc/self/mountinfo escapes blanks, tabs, newlines and backslashes as octal (\040).
QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // The three bytes after the backslash must exist and be octal digits; for example \040 is
        // octal 40, which is 32, a blank. Anything else, including a backslash too near the end,
        // is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

std::vector<MountEntry> readMountTable()
{
    std::vector<MountEntry> mounts;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    // Fields are split on single blanks: field 2 is major:minor, field 3 the root within the file
    // system and field 4 the mount point. The empty line after the last newline has fewer than
    // five fields and is skipped.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> majorMinor = fields[2].split(':');
        if (majorMinor.size() != 2)
            continue;
        MountEntry entry;
        // makedev packs the pair into a dev_t, the form stat reports as st_dev, so an entry
        // compares directly with a file's device.
        entry.device = quint64(makedev(majorMinor[0].toUInt(), majorMinor[1].toUInt()));
        entry.root = unescapeMountField(fields[3]);
        entry.mountPoint = unescapeMountField(fields[4]);
        mounts.push_back(entry);
    }
    return mounts;
}

// From the links in /dev/disk/by-uuid, each named after a UUID and leading to its device.
QHash<quint64, QString> readUuidTable()
{
    QHash<quint64, QString> table;
    const QByteArray folder = QByteArrayLiteral("/dev/disk/by-uuid");
    DirectoryReader dir(folder);
    while (const std::optional<DirectoryReader::Entry> entry = dir.next()) {
        if (entry->isHidden())
            continue;
        // The device number a block device stands for is no part of a file's identity: this
        // one look at it stays here.
        struct stat st {};
        // stat follows the link to the device node, and st_rdev is the device that node stands
        // for, which keys the table the same way as MountEntry::device.
        if (::stat(joinPath(folder, entry->nameBytes()).constData(), &st) == 0 && S_ISBLK(st.st_mode))
            table.insert(quint64(st.st_rdev), QString::fromUtf8(entry->name()));
    }
    return table;
}

} // namespace

std::shared_ptr<const SystemTables> systemTables()
{
    static QMutex mutex;
    static std::shared_ptr<const SystemTables> cached;
    static QElapsedTimer age;
    QMutexLocker lock(&mutex);
    // A missing snapshot, or one older than 2000 ms, is rebuilt while the lock is held, so
    // concurrent callers wait for it and then share the same snapshot.
    if (!cached || !age.isValid() || age.elapsed() > 2000) {
        auto fresh = std::make_shared<SystemTables>();
        fresh->mounts = readMountTable();
        fresh->uuids = readUuidTable();
        cached = std::move(fresh);
        age.start();
    }
    return cached;
}

const MountEntry *mountOf(const std::vector<MountEntry> &mounts, quint64 device, const QByteArray &path)
{
    const MountEntry *best = nullptr;
    for (const MountEntry &m : mounts) {
        if (m.device != device || !isUnder(path, m.mountPoint))
            continue;
        // The strict comparison keeps the first of equal-length mount points; for example, for
        // /home/a/x with mounts / and /home of the same device, /home wins.
        if (!best || m.mountPoint.size() > best->mountPoint.size())
            best = &m;
    }
    return best;
}

} // namespace qv::bookmark
