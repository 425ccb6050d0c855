#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace qv::platform {

// Watches one folder and every folder below it through one non-blocking inotify descriptor
// read on the thread that owns this object (through its event loop).
// start() itself watches the folder and, for a few milliseconds, its subfolders; the rest of a
// large tree is walked on a thread of its own (a walk of thousands of folders takes seconds
// when they are not cached), each folder watched before its entries are read. An item found
// there that was changed after start() (no watch could tell it yet) counts as a change too;
// one changed before does not (unless the system's clock stood still meanwhile, when one
// changed just before may). A tree that appears later (moved in, made with folders already in
// it, or the watched folder come back) is walked the same way: for a few milliseconds while its
// event is read, the rest on the walk thread, where what was there already is part of the
// change its event tells, and an item changed after that report counts again.
//
// It reports only that something changed, once per read of the descriptor that held at least
// one event that counts:
// - a file closed after writing, moved in, moved out or deleted;
// - a hard link or a symbolic link created (they have no close-after-write);
// - a folder moved in, moved out or deleted, or the watched folder itself deleted or moved;
// - a folder created with entries already in it by the time its watch is in place;
// - an overflow of the kernel's event queue (events were lost).
// A file that is merely created (and may still be half written) does not count until it is
// closed. The application's own replacement of a file (a temporary sibling of the reserved name
// renamed over it, see FileReplace.h) does not count either: it is not a change made by anyone
// else. A folder that is created or moved in gets its watch (and its subfolders theirs)
// before its contents are looked at, so nothing written into it afterwards is missed.
//
// When the watched folder itself is deleted or moved away, that is a change; the folder is
// then watched again as soon as a folder appears at its path (made again or moved back).
//
// Symbolic links below the folder are not followed; the folder's own path is used as given.
class InotifyTree : public QObject {
    Q_OBJECT
public:
    explicit InotifyTree(QObject *parent = nullptr);
    ~InotifyTree() override;

    // Stops any running watch, then watches `folder`. Returns false (and watches nothing)
    // when the descriptor cannot be made or the folder cannot be watched.
    bool start(const QString &folder, std::function<void()> onChange);
    // The same for a folder given by its path's bytes (which need not be UTF-8).
    bool start(const QByteArray &folder, std::function<void()> onChange);
    // Ends the watch and forgets the callback; nothing is reported afterwards. The descriptor
    // is closed on a thread of its own: with thousands of watches the kernel takes tens of
    // milliseconds to let it go.
    void stop();
    bool isRunning() const;

    // Number of folders currently watched (for diagnostics and tests).
    int watchedFolderCount() const;

    // How long start() may go on walking subfolders on the caller's thread, after the folder's
    // own entries (10 ms), and each read of events the folders of trees that appeared; the
    // walk thread does the rest. Zero leaves every subfolder to the walk thread. For the next
    // start().
    void setCallerWalkBudget(std::chrono::nanoseconds budget);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qv::platform
