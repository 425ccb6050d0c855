#pragma once

#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace qv::platform {
class InotifyTree;
}

namespace qv {

// Tells its owner that something changed somewhere inside one folder (at any depth). It
// passes on no paths, kinds or counts: the owner rescans the whole folder.
//
// Deliveries are grouped: after a quiet period the first change is delivered at once, and
// the changes of the following second come as one further batch (and so on while changes
// keep coming). Everything runs on the thread that owns the watcher (the main thread): the
// callback is called there, and never after stop() or after start() on another folder.
// A new file counts when it is complete (closed after writing, moved in, or linked in whole),
// not when it is created, so a half-copied file does not set off a rescan by itself. A file
// this application replaces itself (a tag save) is no change; a new one it makes (a
// conversion) counts once, when it is in place. When the folder itself is deleted, moved away
// or unmounted and later a folder appears at its path again, that folder is watched.
class FolderWatcher {
public:
    FolderWatcher();
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher &) = delete;
    FolderWatcher &operator=(const FolderWatcher &) = delete;

    // Stops any running watch, keeps the callback and watches the folder. A folder that
    // cannot be watched gives a watcher that keeps the callback and never calls it.
    void start(const QUrl &url, std::function<void()> onChange);
    // Ends the running watch and forgets the callback. Does nothing when not watching.
    void stop();

    bool isWatching() const;
    // Folders watched now, the watched one and those below it (diagnostics and tests).
    int watchedFolderCount() const;

    // The grouping interval (1 s); tests may shorten it.
    void setLatency(std::chrono::milliseconds latency);

private:
    void rawChange();
    void windowEnded();
    void deliver();

    std::unique_ptr<qv::platform::InotifyTree> m_stream;
    bool m_watching = false;
    std::function<void()> m_onChange;
    QTimer m_window;
    bool m_pending = false;
};

} // namespace qv
