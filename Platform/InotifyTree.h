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
// - a file that appears complete: a hard link or a symbolic link created, or a file given its
//   name once written (made unnamed with O_TMPFILE, then linked), which nobody closes under
//   that name; one still open for writing counts when it is closed or nobody has it open;
// - a folder moved in, moved out or deleted, or the watched folder itself deleted, moved or
//   unmounted;
// - a folder created with entries already in it by the time its watch is in place;
// - an overflow of the kernel's event queue (events were lost);
// - a new file the application itself made in the tree (a conversion), once it is in place.
// A file that is merely created (and may still be half written) does not count until it is
// complete. Hidden entries (a name starting with a dot, below the watched folder) do not count:
// the library passes them over, and tools write their temporary files under such names before
// renaming them into place, which counts. The application's own writes do not count either
// (see OwnWrites.h): not the temporary siblings of the reserved name, and not the file a write
// installs, as long as it is still the file that write left. A folder that is created or moved
// in gets its watch (and its subfolders theirs) before its contents are looked at, so nothing
// written into it afterwards is missed.
//
// When the watched folder itself goes away (deleted, moved away, or its file system unmounted),
// that is a change; the folder is then watched again, and its entries count, as soon as a
// folder stands at its path again (made again, moved back, or mounted again: the mount table
// is watched too).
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
