#include "Platform/InotifyTree.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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

std::string joinPath(const std::string &folder, const char *name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

bool isInside(const std::string &path, const std::string &folder)
{
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

} // namespace

struct InotifyTree::Impl {
    Descriptor descriptor;
    QPointer<QSocketNotifier> notifier;
    std::function<void()> onChange;
    std::string root;
    std::unordered_map<int, std::string> pathOf;
    std::unordered_map<std::string, int> watchOf;

    void forget(int wd)
    {
        auto it = pathOf.find(wd);
        if (it == pathOf.end())
            return;
        auto w = watchOf.find(it->second);
        if (w != watchOf.end() && w->second == wd)
            watchOf.erase(w);
        pathOf.erase(it);
    }

    // Adds a watch to one folder. Returns false when the folder cannot be watched.
    bool watchOne(const std::string &folder, bool isRoot)
    {
        uint32_t mask = kFolderMask;
        if (!isRoot)
            mask |= IN_DONT_FOLLOW;
        const int wd = inotify_add_watch(descriptor.fd, folder.c_str(), mask);
        if (wd < 0)
            return false;
        // The kernel hands back the same descriptor for a folder it already watches (for
        // example one renamed within the tree): keep only its newest path.
        forget(wd);
        auto old = watchOf.find(folder);
        if (old != watchOf.end() && old->second != wd)
            pathOf.erase(old->second);
        pathOf[wd] = folder;
        watchOf[folder] = wd;
        return true;
    }

    // Watches `top` and every folder below it, each folder before its entries are read.
    // Returns true when any entry other than a folder was seen.
    bool watchTree(const std::string &top, bool isRoot)
    {
        bool sawEntries = false;
        std::vector<std::string> pending{top};
        bool first = true;
        while (!pending.empty()) {
            std::string folder = std::move(pending.back());
            pending.pop_back();
            const bool ok = watchOne(folder, first && isRoot);
            first = false;
            if (!ok)
                continue;
            DIR *dir = ::opendir(folder.c_str());
            if (!dir)
                continue;
            while (dirent *entry = ::readdir(dir)) {
                const char *name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                    continue;
                bool isFolder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    isFolder = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0
                        && S_ISDIR(st.st_mode);
                }
                if (isFolder)
                    pending.push_back(joinPath(folder, name));
                else
                    sawEntries = true;
            }
            ::closedir(dir);
        }
        return sawEntries;
    }

    void unwatchTree(const std::string &top)
    {
        std::vector<int> gone;
        for (const auto &[path, wd] : watchOf) {
            if (isInside(path, top))
                gone.push_back(wd);
        }
        for (int wd : gone) {
            inotify_rm_watch(descriptor.fd, wd);
            forget(wd);
        }
    }

    // After lost events the watches may no longer match the tree: walk it again, keep the
    // watches that are still in it and drop the rest.
    void resynchronize()
    {
        auto previous = std::move(pathOf);
        pathOf.clear();
        watchOf.clear();
        watchTree(root, true);
        for (const auto &[wd, path] : previous) {
            if (!pathOf.count(wd))
                inotify_rm_watch(descriptor.fd, wd);
        }
    }

    // A created entry that is not a regular file being written: a symbolic link, a hard
    // link to an existing file, a device or pipe. These never see a close-after-write.
    static bool isCompleteOnCreate(const std::string &path)
    {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return false;
        if (S_ISREG(st.st_mode))
            return st.st_nlink > 1;
        return !S_ISDIR(st.st_mode);
    }

    // Handles one event; returns true when it counts as a change.
    bool handle(const inotify_event &event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            resynchronize();
            return true;
        }
        if (event.mask & IN_IGNORED) {
            forget(event.wd);
            return false;
        }
        auto it = pathOf.find(event.wd);
        if (it == pathOf.end())
            return false; // a folder that has left the tree
        const std::string folder = it->second;
        const bool isFolder = event.mask & IN_ISDIR;

        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // A subfolder is handled through its parent's entry events; the watched folder
            // itself going away is a change of its own.
            return folder == root;
        }
        if (event.len == 0)
            return false;
        const std::string path = joinPath(folder, event.name);

        if (isFolder) {
            if (event.mask & IN_CREATE)
                return watchTree(path, false);
            if (event.mask & IN_MOVED_TO) {
                watchTree(path, false);
                return true;
            }
            if (event.mask & IN_MOVED_FROM) {
                unwatchTree(path);
                return true;
            }
            return (event.mask & IN_DELETE) != 0;
        }
        if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE))
            return true;
        if (event.mask & IN_CREATE)
            return isCompleteOnCreate(path);
        return false;
    }

    void readEvents()
    {
        if (descriptor.fd < 0)
            return;
        bool changed = false;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(descriptor.fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            for (ssize_t offset = 0; offset < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                if (handle(*event))
                    changed = true;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (changed && onChange) {
            // The callback may stop or restart this watch: call a copy, touch nothing after.
            auto callback = onChange;
            callback();
        }
    }

    void close()
    {
        if (notifier) {
            notifier->setEnabled(false);
            // May run inside the notifier's own signal: let the event loop delete it.
            notifier->deleteLater();
            notifier = nullptr;
        }
        descriptor.reset();
        pathOf.clear();
        watchOf.clear();
        root.clear();
        onChange = nullptr;
    }
};

InotifyTree::InotifyTree(QObject *parent) : QObject(parent), d(std::make_unique<Impl>()) {}

InotifyTree::~InotifyTree()
{
    d->close();
}

bool InotifyTree::start(const QString &folder, std::function<void()> onChange)
{
    d->close();
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    d->descriptor.reset(fd);
    d->root = QFile::encodeName(folder).toStdString();
    if (d->root.empty() || !d->watchOne(d->root, true)) {
        d->close();
        return false;
    }
    d->watchTree(d->root, true);
    d->onChange = std::move(onChange);
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { d->readEvents(); });
    d->notifier = notifier;
    return true;
}

void InotifyTree::stop()
{
    d->close();
}

bool InotifyTree::isRunning() const
{
    return d->descriptor.fd >= 0;
}

int InotifyTree::watchedFolderCount() const
{
    return static_cast<int>(d->pathOf.size());
}

} // namespace qv::platform
