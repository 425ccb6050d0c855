/*
 * Keeps a process-wide record of the files this process is writing or has just written, so that a
 * folder watcher can tell its own changes from anyone else's. Each OwnWrite adds an entry under
 * the file's last name component when constructed. On destruction it marks the entry ended, stamps
 * the file as the write left it, and queues the entry for purging. All shared state sits in one
 * registry behind a single mutex. isOwn claims a file for a running write whose folder matches,
 * and for an ended one only while the file's stamp is unchanged.
 */
#include "Platform/OwnWrites.h"

#include <QHash>
#include <QList>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// How long an ended write still claims the events of its file. Its events are normally read
// within milliseconds; a main thread held up far longer only sees one rescan more.
constexpr std::chrono::seconds kLinger{60};

// The identity and times of a path as lstat reports them. Two stamps are equal only when both
// paths existed and device, inode, size, modification and change times all match to the
// nanosecond, so any later write or replacement of the file breaks the match.
struct Stamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    timespec modified{};
    timespec changed{};
    bool present = false;

    static Stamp of(const QByteArray &path)
    {
        Stamp s;
        struct stat info {};
        // A failing lstat (the file is gone) leaves present false, and such a stamp equals
        // nothing, not even another absent stamp.
        if (::lstat(path.constData(), &info) != 0)
            return s;
        s.device = info.st_dev;
        s.inode = info.st_ino;
        s.size = info.st_size;
        s.modified = info.st_mtim;
        s.changed = info.st_ctim;
        s.present = true;
        return s;
    }
    bool operator==(const Stamp &o) const
    {
        return present && o.present && device == o.device && inode == o.inode && size == o.size
            && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
            && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

struct Entry {
    quint64 id = 0;
    // The folder that holds the file, by identity: a watch may know it by another path.
    quint64 folderDevice = 0;
    quint64 folderInode = 0;
    bool folderKnown = false;
    QByteArray path;
    bool running = true;
    Stamp left; // the file as the write left it
    Clock::time_point endedAt{};
};

struct Registry {
    std::mutex lock;
    quint64 nextId = 1;
    QHash<QByteArray, QList<Entry>> byName;
    // Ended writes with their end time, name key and id. Each is appended with the steady clock's
    // current time under the lock, so the front is the oldest and purge can stop at the first one
    // still young.
    std::deque<std::pair<Clock::time_point, std::pair<QByteArray, quint64>>> ended;
    // Keyed by handles drawn from the same counter as the write ids.
    std::map<quint64, std::function<void(const QByteArray &)>> listeners;

    // Under the lock: forgets the writes that ended long enough ago.
    void purge(Clock::time_point now)
    {
        while (!ended.empty() && now - ended.front().first > kLinger) {
            const auto &[name, id] = ended.front().second;
            auto it = byName.find(name);
            if (it != byName.end()) {
                // Only the entry with this id goes; other writes of the same name, running or
                // ended, stay.
                it->removeIf([id = id](const Entry &e) { return e.id == id; });
                if (it->isEmpty())
                    byName.erase(it);
            }
            ended.pop_front();
        }
    }
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Follows the path only when it is itself a symlink, giving the file the write actually changes. A
// path that is no link, or whose target realpath cannot resolve, is kept as given.
QByteArray resolved(const QByteArray &path)
{
    struct stat link {};
    if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char *real = ::realpath(path.constData(), nullptr)) {
            const QByteArray out(real);
            std::free(real);
            return out;
        }
    }
    return path;
}

// The last path component after trailing slashes are dropped: "/a/b/" gives "b", and a path
// without a slash is its own name.
QByteArray nameOf(const QByteArray &path)
{
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    return slash < 0 ? p : p.mid(slash + 1);
}

// The folder part of a path: "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
QByteArray folderOf(const QByteArray &path)
{
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : p.left(slash);
}

} // namespace

OwnWrite::OwnWrite(const QByteArray &targetPath, Kind kind) : m_kind(kind)
{
    Entry entry;
    entry.path = resolved(targetPath);
    struct stat folder {};
    // The folder is held by device and inode so that a watcher reaching it by another path still
    // matches. If stat fails, the entry falls back to comparing full paths.
    if (::stat(folderOf(entry.path).constData(), &folder) == 0) {
        entry.folderDevice = folder.st_dev;
        entry.folderInode = folder.st_ino;
        entry.folderKnown = true;
    }
    Registry &r = registry();
    const std::lock_guard<std::mutex> held(r.lock);
    // Purging happens only here, when a write starts, so ended entries may outlive kLinger while
    // no new write begins.
    r.purge(Clock::now());
    entry.id = m_id = r.nextId++;
    m_name = nameOf(entry.path);
    r.byName[m_name].append(std::move(entry));
}

OwnWrite::~OwnWrite()
{
    Registry &r = registry();
    QByteArray path;
    std::vector<std::function<void(const QByteArray &)>> tell;
    {
        const std::lock_guard<std::mutex> held(r.lock);
        const Clock::time_point now = Clock::now();
        const auto it = r.byName.find(m_name);
        if (it != r.byName.end()) {
            for (Entry &e : *it) {
                if (e.id != m_id)
                    continue;
                e.running = false;
                e.left = Stamp::of(e.path);
                e.endedAt = now;
                path = e.path;
                r.ended.emplace_back(now, std::make_pair(m_name, e.id));
                break;
            }
        }
        // Only an arrival write that set m_done, and whose entry was found, tells the listeners;
        // they get the resolved path.
        if (m_kind == Kind::arrival && m_done && !path.isEmpty())
            for (const auto &[handle, listener] : r.listeners)
                tell.push_back(listener);
    }
    // Listeners are copied under the lock and called after it is released, so a listener may add
    // or remove listeners or start a write without deadlocking on the non-recursive mutex.
    for (const auto &listener : tell)
        listener(path);
}

namespace ownwrites {

bool isOwn(const QByteArray &folderPath, const QByteArray &name)
{
    Registry &r = registry();
    const std::lock_guard<std::mutex> held(r.lock);
    const auto it = r.byName.constFind(name);
    if (it == r.byName.constEnd())
        return false;
    struct stat folder {};
    // When the folder cannot be stat'ed, entries with a known folder never match.
    const bool folderKnown = ::stat(folderPath.constData(), &folder) == 0;
    QByteArray path = folderPath;
    if (!path.endsWith('/'))
        path += '/';
    path += name;
    std::optional<Stamp> now;
    for (const Entry &e : *it) {
        if (e.folderKnown && (!folderKnown || quint64(folder.st_dev) != e.folderDevice
                              || quint64(folder.st_ino) != e.folderInode))
            continue;
        if (!e.folderKnown && path != e.path)
            continue;
        if (e.running)
            return true;
        // The file is stamped at most once per call, and only once an ended entry's folder has
        // matched.
        if (!now)
            now = Stamp::of(path);
        if (*now == e.left)
            return true;
    }
    return false;
}

quint64 addListener(std::function<void(const QByteArray &path)> listener)
{
    Registry &r = registry();
    const std::lock_guard<std::mutex> held(r.lock);
    const quint64 handle = r.nextId++;
    r.listeners.emplace(handle, std::move(listener));
    return handle;
}

void removeListener(quint64 handle)
{
    Registry &r = registry();
    const std::lock_guard<std::mutex> held(r.lock);
    r.listeners.erase(handle);
}

} // namespace ownwrites

} // namespace qv
