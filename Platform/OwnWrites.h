#pragma once

#include <QByteArray>

#include <functional>

namespace qv {

// The application's own writes into folders that a folder watch may be looking at. A write
// registers the file it is about to write or replace for as long as it runs (an OwnWrite
// object); the watch drops the events of that file meanwhile, and afterwards those that still
// describe the very file the write left there (same device, inode, size and change times), so
// the events the kernel queued during the write and read a moment later are dropped too.
// Anything that changes the file afterwards gives it other times and counts again.
//
// A write that makes a file for the user (a conversion's result) is an arrival like any other,
// and is told once, when it is complete: the listeners hear of it as the write ends.
//
// Thread-safe: writes run on worker threads, watches read their events on the main thread.
class OwnWrite {
public:
    enum class Kind {
        // A change the application makes to a file it already knows (a tag save): no change
        // for a watch.
        replacement,
        // A file that is new to the library: told to the listeners once it is in place.
        arrival,
    };

    // By the target's exact bytes; a symbolic link is followed, as the replacement follows it.
    explicit OwnWrite(const QByteArray &targetPath, Kind kind = Kind::replacement);
    // Ends the write: the file now at the path is the one it left there. An arrival is told
    // only when the write was marked done().
    ~OwnWrite();
    OwnWrite(const OwnWrite &) = delete;
    OwnWrite &operator=(const OwnWrite &) = delete;

    // The write succeeded (its file is in place).
    void done() { m_done = true; }

private:
    quint64 m_id = 0;
    QByteArray m_name;
    Kind m_kind;
    bool m_done = false;
};

namespace ownwrites {

// Whether an event about the entry `name` of the folder at `folderPath` belongs to a write of
// this application: one still running on that entry, or one ended whose file is still there
// unchanged. The folder is looked up only when some write used that name.
bool isOwn(const QByteArray &folderPath, const QByteArray &name);

// Called with the path of each arrival (see OwnWrite::Kind) as its write ends, on that write's
// thread. Returns a handle for removeListener.
quint64 addListener(std::function<void(const QByteArray &path)> listener);
void removeListener(quint64 handle);

} // namespace ownwrites

} // namespace qv
