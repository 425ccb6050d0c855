#include "Platform/InotifyTree.h"

#include "Platform/Async.h"
#include "Platform/DirectoryReader.h"
#include "Platform/FileIdentity.h"
#include "Platform/FileReplace.h"
#include "Platform/OwnWrites.h"
#include "Platform/WatchedFolders.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qv::platform {

namespace {

constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE
    | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// The descriptor, closed exactly once.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }
    void reset(int value = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = value;
    }
};

// What a watch leaves at its end: its descriptor and its table of folders. The kernel's release
// of a descriptor waits for its watches to be let go of, tens of milliseconds with thousands of
// folders, so it is closed on a thread of its own (see closeLater).
struct Remains {
    Descriptor descriptor;
    WatchedFolders folders;
};

// The thread that closes the descriptors of ended watches, one after the other. It is waited
// for when the program ends, and a close whose task never ran is made as it is dropped.
SerialExecutor &closer()
{
    static SerialExecutor executor;
    return executor;
}

void closeLater(std::unique_ptr<Remains> remains)
{
    std::shared_ptr<Remains> held(std::move(remains));
    closer().pool().start([held]() mutable { held.reset(); });
}

// A folder still to be watched, and the watch descriptor of the folder it is in.
struct PendingFolder {
    std::string path;
    int parent = WatchedFolders::kNoParent;
};

std::string joinPath(const std::string &folder, const char *name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Whether the item at path lies in the folder of the given identity, at any depth (by the
// identities of its ancestors: the path may name the folder another way).
bool isBelow(const QByteArray &path, quint64 device, quint64 inode)
{
    std::string folder = path.toStdString();
    for (int depth = 0; depth < 256; ++depth) {
        const std::string::size_type slash = folder.rfind('/');
        if (slash == std::string::npos)
            return false;
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0 && quint64(info.st_dev) == device && quint64(info.st_ino) == inode)
            return true;
        if (folder == "/")
            return false;
    }
    return false;
}

using Clock = std::chrono::steady_clock;

// How long start() goes on walking subfolders on the caller's thread; the rest of the tree is
// walked on the walk thread. A small tree is thus watched whole when start() returns, and a
// large one, or one whose folders are not cached (a read from the disk each), costs the caller
// about this long plus one folder.
constexpr std::chrono::nanoseconds kCallerWalkBudget = std::chrono::milliseconds(10);

// How long start() waits at most for the coarse clock to pass the fine one (see
// stampsAfterStart), a few milliseconds at most unless the clock stands still.
constexpr std::chrono::nanoseconds kCoarseClockWait = std::chrono::milliseconds(100);

bool isLater(const timespec &a, const timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// The moment just before `t`, so that "later than" it means "at or after" t.
timespec justBefore(timespec t)
{
    if (t.tv_nsec > 0) {
        --t.tv_nsec;
    } else {
        --t.tv_sec;
        t.tv_nsec = 999999999;
    }
    return t;
}

// The time stamps of a change that the file system hands out come from the coarse real-time
// clock (its last tick) or, for an item whose time stamps were just looked at, from the fine
// one; both are no later than the fine clock at that moment. So every item changed before a
// reading of the fine clock has time stamps no later than that reading, and every one changed
// after the coarse clock has passed it has later ones. This is that reading, taken at the start
// of a watch: `stampsAfterStart` then waits for the coarse clock to pass it (less than one
// tick) before the walk may compare time stamps with it. The coarse clock alone would not do:
// it lags the fine one by up to a tick (more when a tick comes late), so an item changed just
// before it was read can have a later time stamp.
struct StartTime {
    timespec coarse{};
    timespec fine{};
    static StartTime now()
    {
        StartTime t;
        clock_gettime(CLOCK_REALTIME_COARSE, &t.coarse);
        clock_gettime(CLOCK_REALTIME, &t.fine);
        return t;
    }
};

// Waits until the coarse clock is past the fine reading at the start and returns that reading:
// an item with a later time stamp was changed after the start, one changed from now on has a
// later one. Should the coarse clock not move, the coarse reading at the start is used instead
// ("at or after" it): no change from now on is missed, an item changed within the tick before
// the start may count as changed.
timespec stampsAfterStart(const StartTime &start)
{
    const Clock::time_point giveUp = Clock::now() + kCoarseClockWait;
    for (;;) {
        timespec coarse{};
        clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
        if (isLater(coarse, start.fine))
            return start.fine;
        if (Clock::now() >= giveUp)
            return justBefore(start.coarse);
        const timespec pause{0, 100 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// One watch from start() to stop(): the descriptor and what it watches. Its events are read on
// the owner's thread; the walk of the rest of a large tree, at the start or when one appears in
// it, runs on the walk thread meanwhile, one folder at a time under `lock`, which the owner
// holds while it reads events and when it ends the watch.
struct Session {
    Descriptor descriptor;
    std::unique_ptr<QSocketNotifier> notifier; // on the owner's thread
    std::mutex lock;
    // Tells the owner "something changed" (from either thread: it is posted).
    std::function<void()> changed;
    std::atomic<bool> cancelled{false};
    std::atomic<int> watched{0};
    std::string root;
    // Every folder watched, the watched one (rootWd while it is watched) and those below it.
    WatchedFolders folders;
    int rootWd = -1;
    // While the watched folder itself is gone: a watch on its nearest existing ancestor, for
    // the next folder on the way back to it appearing again.
    int vigil = -1;
    std::string vigilFolder;
    // The watched folder as it was when it was watched last: a file system mounted over its
    // path, or one unmounted from under it, puts another folder there without an event on
    // its watch. The mount table tells each change (mounts, read on the owner's thread).
    quint64 rootDevice = 0;
    quint64 rootInode = 0;
    Descriptor mounts;
    std::unique_ptr<QSocketNotifier> mountsNotifier;
    // The registration for the application's own new files (see OwnWrites.h).
    quint64 arrivals = 0;
    // After lost events the tree is walked again on the walk thread (a walk of thousands of
    // folders takes seconds): walkAgainLater posts it there. While it runs every folder
    // watched by either thread is noted in walkSeen, so its end drops only the watches of
    // folders that are gone; more lost events meanwhile ask for one more walk.
    bool walking = false;
    bool walkAgainAfter = false;
    std::unordered_set<int> *walkSeen = nullptr;
    // Runs a task on the walk thread, with this session unless it is gone by then.
    std::function<void(std::function<void(Session &)>)> onWalkThread;
    // A tree that appears in the watched one (moved in, made, or the watched folder come back)
    // is walked while its event is handled, for as long as `walkUntil` allows (the owner's
    // thread gets callerWalkBudget for each read of the descriptor, the walk thread none, as it
    // holds the lock meanwhile); the folders left are walked on the walk thread. They wait here
    // until the lock is let go of: those of trees moved in (a change already, so only what is
    // changed afterwards counts) and those of trees made or come back (whose entries count).
    std::chrono::nanoseconds callerWalkBudget = kCallerWalkBudget;
    Clock::time_point walkUntil{};
    std::vector<PendingFolder> laterMoved;
    std::vector<PendingFolder> laterMade;

    void forget(int wd)
    {
        if (!folders.remove(wd))
            return;
        if (wd == rootWd)
            rootWd = -1;
        counted();
    }

    void counted() { watched.store(folders.size(), std::memory_order_relaxed); }

    bool rootWatched() const { return rootWd >= 0; }

    // Adds a watch to one folder, an entry of the folder watched as `parent` (the watched
    // folder itself when isRoot). Returns its watch descriptor, or -1 when the folder cannot
    // be watched.
    int watchOne(const std::string &folder, int parent, bool isRoot)
    {
        uint32_t mask = kFolderMask;
        if (!isRoot)
            mask |= IN_DONT_FOLLOW;
        const int wd = inotify_add_watch(descriptor.fd, folder.c_str(), mask);
        if (wd < 0)
            return -1;
        // The watched folder again below itself (a bind mount of it inside it): not walked.
        if (!isRoot && wd == rootWd)
            return -1;
        // The kernel hands back the same descriptor for a folder it already watches (for
        // example one renamed within the tree): the table moves it to its newest place.
        if (isRoot) {
            folders.set(wd, WatchedFolders::kNoParent, folder);
            rootWd = wd;
            struct stat info {};
            if (::stat(folder.c_str(), &info) == 0) {
                rootDevice = info.st_dev;
                rootInode = info.st_ino;
            }
        } else {
            const std::string::size_type slash = folder.rfind('/');
            folders.set(wd, parent, std::string_view(folder).substr(slash == std::string::npos ? 0 : slash + 1));
        }
        if (walkSeen)
            walkSeen->insert(wd);
        counted();
        return wd;
    }

    // Watches `top`, an entry of the folder watched as `parent`, and the folders below it,
    // each folder before its entries are read, until `walkUntil`; the folders left go to
    // `later`. Returns true when any entry other than a folder was seen.
    bool watchTree(const std::string &top, int parent, std::vector<PendingFolder> &later)
    {
        std::vector<PendingFolder> pending{{top, parent}};
        const bool sawEntries = walk(pending, false, &walkUntil);
        leave(pending, later);
        return sawEntries;
    }

    static void leave(std::vector<PendingFolder> &pending, std::vector<PendingFolder> &later)
    {
        later.insert(later.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        pending.clear();
    }

    // Reads the entries of the watched folder (already watched): its subfolders go to
    // `subfolders`. Returns true when any other entry was seen.
    bool readRoot(std::vector<PendingFolder> &subfolders) const
    {
        bool sawEntries = false;
        qv::DirectoryReader dir(QByteArray::fromStdString(root));
        while (const std::optional<qv::DirectoryReader::Entry> entry = dir.next()) {
            if (entry->kind() == qv::FileKind::folder)
                subfolders.push_back({joinPath(root, entry->name()), rootWd});
            else
                sawEntries = true;
        }
        return sawEntries;
    }

    // Whether the item at path was changed later than `since` (its contents or its entries),
    // symbolic links not followed.
    static bool changedSince(const std::string &path, const timespec &since)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return false;
        return isLater(info.st_mtim, since) || isLater(info.st_ctim, since);
    }

    // Takes folders from `pending` (the last first), watches each and adds its subfolders, until
    // none is left, the watch was cancelled, or the time `until` has come (looked at before
    // each folder); what is left stays in `pending`. The first folder taken is the root when
    // isRoot. Returns true when any entry other than a folder was seen.
    //
    // With `since`, *changed is set when a folder walked or an item in it was changed later
    // than that time: a change made after the watch started, in a folder not yet watched then,
    // which no event tells.
    //
    // With perFolder, each folder's watch is added under that lock (taken and let go of for
    // each), and its entries are read after letting it go: reading a folder that is not cached
    // waits for the disk, and the owner's thread needs the lock to read events. Without it the
    // caller holds the lock.
    bool walk(std::vector<PendingFolder> &pending, bool isRoot, const Clock::time_point *until = nullptr,
              const timespec *since = nullptr, bool *changed = nullptr, std::mutex *perFolder = nullptr)
    {
        bool sawEntries = false;
        bool first = true;
        while (!pending.empty()) {
            if (until && Clock::now() >= *until)
                break;
            PendingFolder next = std::move(pending.back());
            pending.pop_back();
            const std::string &folder = next.path;
            int wd = -1;
            if (perFolder) {
                // The folder looked up first, so that a read of it from the disk is not made
                // under the lock.
                struct stat info {};
                ::lstat(folder.c_str(), &info);
                const std::lock_guard<std::mutex> held(*perFolder);
                if (cancelled.load(std::memory_order_relaxed))
                    return sawEntries;
                wd = watchOne(folder, next.parent, first && isRoot);
            } else {
                if (cancelled.load(std::memory_order_relaxed))
                    return sawEntries;
                wd = watchOne(folder, next.parent, first && isRoot);
            }
            first = false;
            if (wd < 0)
                continue;
            const bool checking = since && changed && !*changed;
            if (checking && changedSince(folder, *since))
                *changed = true;
            qv::DirectoryReader dir(QByteArray::fromStdString(folder));
            while (const std::optional<qv::DirectoryReader::Entry> entry = dir.next()) {
                // An ended watch waits for nothing more from the disk (its owner may be
                // waiting for this thread).
                if (perFolder && cancelled.load(std::memory_order_relaxed))
                    return sawEntries;
                if (entry->kind() == qv::FileKind::folder) {
                    pending.push_back({joinPath(folder, entry->name()), wd});
                } else {
                    if (deferWritten && !perFolder && awaitsItsClose(wd, folder, entry->name()))
                        continue;
                    sawEntries = true;
                    if (checking && !*changed && changedSince(joinPath(folder, entry->name()), *since))
                        *changed = true;
                }
            }
        }
        return sawEntries;
    }

    // Ends the watches of the folders named `name` in the folder watched as `parent`, and of
    // every folder below them.
    void unwatchTree(int parent, const char *name) { unwatch(folders.treeAt(parent, name)); }

    void unwatch(const std::vector<int> &gone)
    {
        for (int wd : gone) {
            inotify_rm_watch(descriptor.fd, wd);
            forget(wd);
        }
    }

    // On the owner's thread, under the lock: events were lost, so the watches may no longer
    // match the tree; it is walked again on the walk thread.
    void lostEvents()
    {
        if (walking) {
            walkAgainAfter = true;
            return;
        }
        walking = true;
        // What is changed from now on has time stamps at or after the coarse clock's reading
        // (an item changed within the tick before may count too: events were lost anyway).
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        const timespec since = justBefore(now);
        onWalkThread([since](Session &session) { session.walkAgain(since); });
    }

    // On the walk thread: walks the whole tree again, each folder's watch added under the lock,
    // keeps the watches of the folders still in it and drops the rest. An item changed later
    // than `since` (just before the events were lost) counts as a change (its event may be
    // among the lost ones); so does the end of the walk after more events were lost meanwhile,
    // and that walk is made again.
    void walkAgain(const timespec &since)
    {
        std::unordered_set<int> seen;
        std::vector<PendingFolder> pending{{root, WatchedFolders::kNoParent}};
        {
            const std::lock_guard<std::mutex> held(lock);
            if (cancelled.load(std::memory_order_relaxed))
                return;
            walkSeen = &seen;
            walkAgainAfter = false;
            dropVigil();
        }
        bool changedMeanwhile = false;
        walk(pending, true, nullptr, &since, &changedMeanwhile, &lock);
        std::vector<PendingFolder> moved;
        std::vector<PendingFolder> made;
        {
            const std::lock_guard<std::mutex> held(lock);
            walkSeen = nullptr;
            walking = false;
            if (cancelled.load(std::memory_order_relaxed))
                return;
            std::vector<int> gone = folders.all();
            gone.erase(std::remove_if(gone.begin(), gone.end(), [&](int wd) { return seen.count(wd) > 0; }),
                       gone.end());
            unwatch(gone);
            // The watched folder come back meanwhile is walked after the lock is let go of.
            walkUntil = Clock::time_point::min();
            if (!rootWatched() && awaitRoot())
                changedMeanwhile = true;
            if (walkAgainAfter) {
                walkAgainAfter = false;
                lostEvents();
                changedMeanwhile = true;
            }
            moved.swap(laterMoved);
            made.swap(laterMade);
        }
        walkLeft(std::move(moved), std::move(made), since, changedMeanwhile);
    }

    // On the walk thread: walks the folders left by the handling of events (see walkUntil),
    // each folder's watch added under the lock, and tells a change when any was found (or when
    // `changedAlready`): in a tree moved in, an item changed later than `since`; in a tree made
    // or come back, any entry other than a folder.
    void walkLeft(std::vector<PendingFolder> moved, std::vector<PendingFolder> made, const timespec &since,
                  bool changedAlready = false)
    {
        bool changedMeanwhile = changedAlready;
        walk(moved, false, nullptr, &since, &changedMeanwhile, &lock);
        if (walk(made, false, nullptr, nullptr, nullptr, &lock))
            changedMeanwhile = true;
        std::function<void()> tell;
        {
            const std::lock_guard<std::mutex> held(lock);
            folders.trim();
            if (changedMeanwhile && !cancelled.load(std::memory_order_relaxed))
                tell = changed;
        }
        if (tell)
            tell();
    }

    void dropVigil()
    {
        if (vigil >= 0)
            inotify_rm_watch(descriptor.fd, vigil);
        vigil = -1;
        vigilFolder.clear();
    }

    static std::string withoutTrailingSlashes(std::string path)
    {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }

    static std::string parentOf(const std::string &path)
    {
        const std::string::size_type slash = path.rfind('/');
        if (slash == std::string::npos)
            return std::string();
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    }

    // The watched folder went away (deleted, or moved elsewhere, where it is no longer the
    // folder at the watched path): forget its tree and wait for it to come back.
    bool rootGone()
    {
        unwatch(folders.all());
        return awaitRoot();
    }

    // Watches the folder again when it is there; otherwise keeps a vigil on its nearest
    // existing ancestor. Each step looks again after its watch is in place, so a folder made
    // in the meantime is not missed. Returns true when the folder came back with entries.
    bool awaitRoot()
    {
        const std::string target = withoutTrailingSlashes(root);
        for (int attempt = 0; attempt < 64; ++attempt) {
            dropVigil();
            if (watchOne(root, WatchedFolders::kNoParent, true) >= 0) {
                // As at the start: the folder's own entries here, its subfolders as far as
                // walkUntil allows, the rest on the walk thread.
                std::vector<PendingFolder> pending;
                bool sawEntries = readRoot(pending);
                if (walk(pending, false, &walkUntil))
                    sawEntries = true;
                leave(pending, laterMade);
                return sawEntries;
            }
            std::string folder = parentOf(target);
            int wd = -1;
            while (!folder.empty()) {
                wd = inotify_add_watch(descriptor.fd, folder.c_str(),
                                       IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
                if (wd >= 0)
                    break;
                folder = folder == "/" ? std::string() : parentOf(folder);
            }
            if (wd < 0)
                return false;
            vigil = wd;
            vigilFolder = folder;
            // No folder appeared on the way while the vigil was being set: it stands.
            const std::optional<qv::FileIdentity> next = qv::fileIdentity(QByteArray::fromStdString(nextOnTheWay()));
            if (!next || next->kind != qv::FileKind::folder)
                return false;
        }
        return false;
    }

    // The entry of the vigil's folder that leads to the watched folder.
    std::string nextOnTheWay() const
    {
        const std::string target = withoutTrailingSlashes(root);
        const std::string::size_type start = vigilFolder == "/" ? 1 : vigilFolder.size() + 1;
        const std::string::size_type end = target.find('/', start);
        return target.substr(0, end);
    }

    bool handleVigil(const inotify_event &event)
    {
        if (event.mask & IN_IGNORED) {
            vigil = -1;
            vigilFolder.clear();
            return awaitRoot();
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))
            return awaitRoot();
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && event.len > 0
            && joinPath(vigilFolder, event.name) == nextOnTheWay())
            return awaitRoot();
        return false;
    }

    // Whether anyone has the regular file at `path` open for writing. A read lease can be
    // taken only while nobody does; it is let go of at once. Unknown where leases are not
    // offered (some file systems) or not permitted (another user's file).
    enum class Writers { none, some, unknown };
    static Writers writersOf(const std::string &path, const qv::FileIdentity &expected)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return Writers::unknown;
        struct stat info {};
        Writers result = Writers::unknown;
        // A lease broken in the moment it is held is told by a signal: one whose default is
        // to be ignored, never the default SIGIO, which would end the process.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && quint64(info.st_ino) == expected.inode
            && quint64(info.st_dev) == expected.device && ::fcntl(fd, F_SETSIG, SIGURG) == 0) {
            if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
                result = Writers::none;
            } else if (errno == EAGAIN) {
                result = Writers::some;
            }
        }
        ::close(fd);
        return result;
    }

    // A regular file that was created and is not known to be complete yet: it counts when it
    // is closed after writing, or when no writer has it open any more (a file linked in
    // whole, such as one made unnamed with O_TMPFILE and then given its name, is never closed
    // under that name). Where nobody can tell whether it is open, it counts once its size and
    // times have stood still for a while.
    struct Created {
        int wd = -1;
        std::string name;
        std::string path;
        qv::FileIdentity identity;
        timespec changed{};
        Clock::time_point stillSince{};
    };
    static constexpr std::size_t kMaxCreated = 4096;
    static constexpr std::chrono::milliseconds kStillFor{2000};
    std::vector<Created> created;
    std::unique_ptr<QTimer> createdCheck; // on the owner's thread

    void forgetCreated(int wd, const char *name)
    {
        created.erase(std::remove_if(created.begin(), created.end(),
                                     [&](const Created &c) { return c.wd == wd && c.name == name; }),
                      created.end());
    }

    // A created entry that is complete as it appears: a symbolic link, a hard link to an
    // existing file, a device or pipe, or a regular file that nobody is writing. One still
    // being written waits in `created`.
    bool isCompleteOnCreate(int wd, const char *name, const std::string &path)
    {
        const std::optional<qv::FileIdentity> item
            = qv::fileIdentity(QByteArray::fromStdString(path), qv::SymbolicLinks::doNotFollow);
        if (!item)
            return false;
        if (item->kind == qv::FileKind::folder)
            return false;
        if (item->kind != qv::FileKind::regularFile || item->linkCount > 1)
            return true;
        // An empty file is not looked at: a file being created by open() has no writer for a
        // moment, and nothing has been written to it yet.
        if (item->size > 0 && writersOf(path, *item) == Writers::none)
            return true;
        awaitClose(wd, name, path, *item);
        return false;
    }

    // While set (on the owner's thread, under the lock, walking a folder just made): a regular
    // file in it that someone still has open for writing is not yet an entry that counts (a
    // folder copied in file by file); it waits in `created` like one made in a watched folder.
    bool deferWritten = false;

    // Whether the entry `name` of `folder` (just watched as `wd`) is a file still being
    // written, which then waits in `created`.
    bool awaitsItsClose(int wd, const std::string &folder, const char *name)
    {
        const std::string path = joinPath(folder, name);
        const std::optional<qv::FileIdentity> item
            = qv::fileIdentity(QByteArray::fromStdString(path), qv::SymbolicLinks::doNotFollow);
        if (!item || item->kind != qv::FileKind::regularFile || item->linkCount > 1
            || writersOf(path, *item) != Writers::some)
            return false;
        awaitClose(wd, name, path, *item);
        return true;
    }

    void awaitClose(int wd, const char *name, const std::string &path, const qv::FileIdentity &item)
    {
        Created c;
        c.wd = wd;
        c.name = name;
        c.path = path;
        c.identity = item;
        c.stillSince = Clock::now();
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0)
            c.changed = info.st_ctim;
        forgetCreated(wd, name);
        if (created.size() >= kMaxCreated)
            created.erase(created.begin());
        created.push_back(std::move(c));
    }

    // On the owner's thread, under the lock, after the events queued so far were read: true
    // when a created file is complete by now.
    bool checkCreated()
    {
        bool any = false;
        const Clock::time_point now = Clock::now();
        for (auto it = created.begin(); it != created.end();) {
            struct stat info {};
            if (::lstat(it->path.c_str(), &info) != 0 || quint64(info.st_ino) != it->identity.inode
                || quint64(info.st_dev) != it->identity.device || !S_ISREG(info.st_mode)) {
                it = created.erase(it); // gone or replaced: its own events tell that
                continue;
            }
            const Writers writers = writersOf(it->path, it->identity);
            bool complete = false;
            if (writers == Writers::none) {
                complete = true;
            } else if (writers == Writers::unknown) {
                if (!isLater(info.st_ctim, it->changed) && !isLater(it->changed, info.st_ctim)
                    && info.st_size == it->identity.size) {
                    complete = now - it->stillSince >= kStillFor;
                } else {
                    it->changed = info.st_ctim;
                    it->identity.size = info.st_size;
                    it->stillSince = now;
                }
            }
            if (complete) {
                if (info.st_size > 0)
                    any = true;
                it = created.erase(it);
            } else {
                ++it;
            }
        }
        return any;
    }

    // Whether the path lies below the watched folder in a hidden entry (one whose name starts
    // with a dot): the library passes such entries over, and tools write their temporary
    // files under such names before they rename them into place.
    bool isHiddenBelowRoot(const std::string &path) const
    {
        if (path.size() <= root.size())
            return false;
        return path.find("/.", root.back() == '/' ? root.size() - 1 : root.size()) != std::string::npos;
    }

    // Handles one event; returns true when it counts as a change.
    bool handle(const inotify_event &event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            lostEvents();
            return true;
        }
        if (vigil >= 0 && event.wd == vigil)
            return handleVigil(event);
        const bool known = folders.contains(event.wd);
        if (event.mask & (IN_IGNORED | IN_UNMOUNT)) {
            // The watch is gone (its folder deleted, or its file system unmounted). The watched
            // folder itself going away that way is a change, as its deletion is, and the same
            // vigil waits for it to come back.
            const bool wasRoot = known && event.wd == rootWd;
            if (event.mask & IN_IGNORED)
                forget(event.wd);
            if (!wasRoot)
                return false;
            rootGone();
            return true;
        }
        const std::optional<std::string> place = known ? folders.path(event.wd) : std::nullopt;
        if (!place)
            return false; // a folder that has left the tree
        const std::string &folder = *place;
        const bool isFolder = event.mask & IN_ISDIR;

        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // A subfolder is handled through its parent's entry events; the watched folder
            // itself going away is a change of its own, and it is watched again when it
            // comes back.
            if (event.wd != rootWd)
                return false;
            rootGone();
            return true;
        }
        if (event.len == 0)
            return false;
        const std::string path = joinPath(folder, event.name);
        const bool hidden = isHiddenBelowRoot(path);

        if (isFolder) {
            bool counts = false;
            if (event.mask & IN_CREATE) {
                deferWritten = true;
                counts = watchTree(path, event.wd, laterMade);
                deferWritten = false;
            } else if (event.mask & IN_MOVED_TO) {
                watchTree(path, event.wd, laterMoved);
                counts = true;
            } else if (event.mask & IN_MOVED_FROM) {
                unwatchTree(event.wd, event.name);
                counts = true;
            } else {
                counts = (event.mask & IN_DELETE) != 0;
            }
            return counts && !hidden;
        }
        if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_FROM | IN_DELETE))
            forgetCreated(event.wd, event.name);
        if (hidden || qv::isTemporarySiblingName(QFile::decodeName(event.name)))
            return false;
        if (qv::ownwrites::isOwn(QByteArray::fromStdString(folder), QByteArray(event.name))) {
            forgetCreated(event.wd, event.name);
            return false;
        }
        if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE))
            return true;
        if (event.mask & IN_CREATE)
            return isCompleteOnCreate(event.wd, event.name, path);
        return false;
    }

    // Reads every event queued on the descriptor; true when one counts.
    bool drain(StartTime &readAt)
    {
        bool any = false;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(descriptor.fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            // After the read: every item changed by what these events tell has time stamps
            // no later than this.
            readAt = StartTime::now();
            for (ssize_t offset = 0; offset < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                if (handle(*event))
                    any = true;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return any;
    }

    // Under the lock, when the mount table changed: the watched folder unmounted, or mounted
    // (again) over its path, is another folder than the one watched. Gone, it is waited for;
    // come back, it is watched again and its entries count.
    bool mountsChanged()
    {
        if (vigil >= 0 || !rootWatched())
            return awaitRoot();
        struct stat info {};
        if (::stat(root.c_str(), &info) == 0 && quint64(info.st_dev) == rootDevice
            && quint64(info.st_ino) == rootInode)
            return false;
        rootGone();
        return true;
    }

    enum class Reason { events, createdCheck, mounts };

    // On the owner's thread. True when something that counts was read.
    bool readEvents(Reason reason = Reason::events)
    {
        bool any = false;
        StartTime readAt = StartTime::now();
        std::vector<PendingFolder> moved;
        std::vector<PendingFolder> made;
        {
            const std::lock_guard<std::mutex> held(lock);
            if (descriptor.fd < 0 || cancelled.load(std::memory_order_relaxed))
                return false;
            walkUntil = Clock::now() + callerWalkBudget;
            if (reason == Reason::mounts && mountsChanged())
                any = true;
            // The queue is read whatever woke this: a created file closed meanwhile is told by
            // its own event, not taken for one nobody writes.
            if (drain(readAt))
                any = true;
            if (reason == Reason::createdCheck && checkCreated())
                any = true;
            if (createdCheck) {
                if (created.empty())
                    createdCheck->stop();
                else if (!createdCheck->isActive())
                    createdCheck->start();
            }
            moved.swap(laterMoved);
            made.swap(laterMade);
        }
        if (moved.empty() && made.empty())
            return any;
        // What this read tells is reported after this returns; the walk thread then needs to
        // tell only what is changed afterwards, in a folder it has not watched yet. So when a
        // change is reported, a tree made is treated as one moved in; and, as at the start, the
        // report waits for the coarse clock to pass the reading (see stampsAfterStart).
        if (any) {
            leave(made, moved);
            const timespec since = stampsAfterStart(readAt);
            onWalkThread([moved = std::move(moved), since](Session &session) mutable {
                session.walkLeft(std::move(moved), {}, since);
            });
        } else {
            onWalkThread([made = std::move(made), since = readAt.fine](Session &session) mutable {
                session.walkLeft({}, std::move(made), since);
            });
        }
        return any;
    }

    // On the owner's thread: the end of the watch, once the walk thread is out of its folder.
    // Hands back the descriptor, still open but no longer read, and the maps of paths, all to
    // be let go of off the owner's thread.
    std::unique_ptr<Remains> close()
    {
        cancelled.store(true);
        if (arrivals)
            qv::ownwrites::removeListener(std::exchange(arrivals, 0));
        const std::lock_guard<std::mutex> held(lock);
        // Each may run inside its own signal: let the event loop delete them.
        if (notifier) {
            notifier->setEnabled(false);
            notifier.release()->deleteLater();
        }
        if (mountsNotifier) {
            mountsNotifier->setEnabled(false);
            mountsNotifier.release()->deleteLater();
        }
        if (createdCheck) {
            createdCheck->stop();
            createdCheck.release()->deleteLater();
        }
        mounts.reset();
        created.clear();
        auto remains = std::make_unique<Remains>();
        remains->descriptor.reset(std::exchange(descriptor.fd, -1));
        remains->folders = std::move(folders);
        folders.clear();
        rootWd = -1;
        vigil = -1;
        vigilFolder.clear();
        counted();
        changed = nullptr;
        return remains;
    }
};

} // namespace

struct InotifyTree::Impl {
    // The thread that walks the rest of a large tree at the start: that takes seconds when
    // its folders are not cached, far too long for the owner's thread.
    QThread thread;
    QObject *context = nullptr; // lives on the thread
    std::shared_ptr<Session> session;
    std::function<void()> onChange;
    std::chrono::nanoseconds callerWalkBudget = kCallerWalkBudget;

    ~Impl()
    {
        if (!context)
            return;
        thread.quit();
        thread.wait();
        delete context;
    }

    // Runs a task of the session on the walk thread, unless the session is gone by then.
    void onWalkThread(const std::weak_ptr<Session> &weak, std::function<void(Session &)> task)
    {
        ensureThread();
        QMetaObject::invokeMethod(
            context,
            [weak, task = std::move(task)] {
                if (const std::shared_ptr<Session> session = weak.lock())
                    task(*session);
            },
            Qt::QueuedConnection);
    }

    void ensureThread()
    {
        if (context)
            return;
        context = new QObject;
        context->moveToThread(&thread);
        thread.setObjectName(QStringLiteral("Folder watch"));
        thread.start();
    }

    // Ends the current watch: nothing more is reported from it, and its walk stops at the
    // next folder. Its descriptor is closed on the closer's thread.
    void end()
    {
        if (!session)
            return;
        std::shared_ptr<Session> ending = std::move(session);
        session = nullptr;
        onChange = nullptr;
        closeLater(ending->close());
    }
};
InotifyTree::InotifyTree(QObject *parent) : QObject(parent), d(std::make_unique<Impl>()) {}

InotifyTree::~InotifyTree()
{
    d->end();
}

bool InotifyTree::start(const QString &folder, std::function<void()> onChange)
{
    return start(QFile::encodeName(folder), std::move(onChange));
}

bool InotifyTree::start(const QByteArray &folder, std::function<void()> onChange)
{
    d->end();
    const Clock::time_point walkUntil = Clock::now() + d->callerWalkBudget;
    // As the watch starts: what the later walk finds changed after this was changed after this
    // call, where no watch could report it yet.
    const StartTime startedAt = StartTime::now();
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    auto session = std::make_shared<Session>();
    session->descriptor.reset(fd);
    session->callerWalkBudget = d->callerWalkBudget;
    session->root = folder.toStdString();
    if (session->root.empty() || session->watchOne(session->root, WatchedFolders::kNoParent, true) < 0)
        return false; // the session and its descriptor go with it
    // The folder's own entries and its first subfolders here, for as long as the budget lasts,
    // so a small tree is watched whole when this returns.
    std::vector<PendingFolder> pending;
    session->readRoot(pending);
    session->walk(pending, false, &walkUntil);
    if (pending.empty())
        session->folders.trim();

    d->session = session;
    d->onChange = std::move(onChange);
    {
        Impl *impl = d.get();
        std::weak_ptr<Session> walked = session;
        session->onWalkThread = [impl, walked](std::function<void(Session &)> task) {
            impl->onWalkThread(walked, std::move(task));
        };
    }
    // Changes are told on this object's thread, and only while this watch is the current one.
    QPointer<InotifyTree> self(this);
    std::weak_ptr<Session> weak = session;
    session->changed = [self, weak] {
        QMetaObject::invokeMethod(
            self.data(),
            [self, weak] {
                const std::shared_ptr<Session> current = weak.lock();
                if (!self || !current || self->d->session != current || !self->d->onChange)
                    return;
                // The callback may stop or restart this watch: call a copy, touch nothing after.
                auto callback = self->d->onChange;
                callback();
            },
            Qt::QueuedConnection);
    };
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    session->notifier.reset(notifier);
    Session *raw = session.get();
    auto read = [this, raw](Session::Reason reason) {
        if (!raw->readEvents(reason) || d->session.get() != raw || !d->onChange)
            return;
        // The callback may stop or restart this watch: call a copy, touch nothing after.
        auto callback = d->onChange;
        callback();
    };
    connect(notifier, &QSocketNotifier::activated, this, [read] { read(Session::Reason::events); });
    session->createdCheck = std::make_unique<QTimer>();
    session->createdCheck->setInterval(std::chrono::milliseconds(250));
    connect(session->createdCheck.get(), &QTimer::timeout, this, [read] { read(Session::Reason::createdCheck); });
    // The mount table tells a change of itself as an exceptional condition on its file.
    session->mounts.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (session->mounts.fd >= 0) {
        session->mountsNotifier = std::make_unique<QSocketNotifier>(session->mounts.fd, QSocketNotifier::Exception);
        connect(session->mountsNotifier.get(), &QSocketNotifier::activated, this,
                [read] { read(Session::Reason::mounts); });
    }
    // The application's own new files in this tree are told once each, when complete.
    session->arrivals = qv::ownwrites::addListener([weak](const QByteArray &path) {
        const std::shared_ptr<Session> current = weak.lock();
        if (!current)
            return;
        std::function<void()> tell;
        quint64 device = 0;
        quint64 inode = 0;
        {
            const std::lock_guard<std::mutex> held(current->lock);
            if (current->cancelled.load(std::memory_order_relaxed))
                return;
            tell = current->changed;
            device = current->rootDevice;
            inode = current->rootInode;
        }
        if (tell && isBelow(path, device, inode))
            tell();
    });
    if (pending.empty())
        return true;
    d->ensureThread();
    // The rest of the tree on the walk thread, each folder watched before its entries are
    // read; a folder made meanwhile is either walked or announced by its parent's event.
    const timespec since = stampsAfterStart(startedAt);
    QMetaObject::invokeMethod(
        d->context,
        [session, pending = std::move(pending), since]() mutable { session->walkLeft(std::move(pending), {}, since); },
        Qt::QueuedConnection);
    return true;
}

void InotifyTree::stop()
{
    d->end();
}

bool InotifyTree::isRunning() const
{
    return d->session != nullptr;
}

void InotifyTree::setCallerWalkBudget(std::chrono::nanoseconds budget)
{
    d->callerWalkBudget = budget;
}

int InotifyTree::watchedFolderCount() const
{
    return d->session ? d->session->watched.load(std::memory_order_relaxed) : 0;
}

} // namespace qv::platform
