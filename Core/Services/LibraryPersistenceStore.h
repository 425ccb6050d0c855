#pragma once

#include "Core/Models/AudioFile.h"
#include "Platform/Errors.h"
#include "Platform/PackedBookmarks.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qv {
class SerialExecutor;

// One saved track: the record and the bookmark of its file (absent when none was made).
struct PersistedLibraryTrack {
    AudioFile audioFile;
    std::optional<QByteArray> bookmarkData;

    friend bool operator==(const PersistedLibraryTrack &, const PersistedLibraryTrack &) = default;
};
size_t qHash(const PersistedLibraryTrack &track, size_t seed = 0);

// What is saved and loaded: the bookmarks of the imported sources and the tracks in library order.
struct LibraryPersistenceSnapshot {
    QList<QByteArray> sourceBookmarks;
    QList<PersistedLibraryTrack> tracks;
    // For a save: the bookmarks of the tracks without one of their own, by identifier, held
    // packed. The save spells each out only while it compares or writes that track's row, so
    // it never holds a second copy of a large library's bookmarks. A load leaves it empty.
    PackedBookmarks trackBookmarks{};

    friend bool operator==(const LibraryPersistenceSnapshot &, const LibraryPersistenceSnapshot &) = default;
};

// The tracks whose file was found (current location and bookmark), and how many were not.
// One file is one track: a later saved track whose file is already that of an earlier one is
// left out (neither restored nor unavailable), so the older record stands. A track whose file
// is gone from a file system that is mounted (deleted, moved away for good) is left out too:
// only the tracks of a drive or share that is not mounted are unavailable.
struct LibraryRestorationResult {
    QList<PersistedLibraryTrack> tracks;
    qint64 unavailableCount = 0;
    // The saved tracks whose file was not found, as saved (a drive not mounted, a share down):
    // kept by the caller and saved again, so they are tried once more at the next start.
    QList<PersistedLibraryTrack> unavailableTracks;
};

// A failure of the store, with a message for the user.
class LibraryStoreError : public qv::ServiceError {
public:
    enum class Kind {
        storeUnavailable, // the existing store file could not be opened; nothing is written to it
        folder,           // the store's folder could not be created
        database,         // SQLite failed while reading or writing
        readOnly,         // the file or its folder cannot be written: read, never saved
        locked,           // another process holds the data folder's lock: it saves, this one does not
    };
    // systemError: the errno behind the failure, when one is known (0 otherwise).
    LibraryStoreError(Kind kind, const QString &message, int systemError = 0);
    // The message kept as data; what() is its English text.
    LibraryStoreError(Kind kind, const qv::ServiceMessage &message, int systemError = 0);
    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }
    int systemError() const { return m_systemError; }
    // The disk (or the user's quota) had no room for the save.
    bool isNoSpace() const;

private:
    Kind m_kind;
    int m_systemError = 0;
};

// The library's persistent store: one SQLite file (library.sqlite in the data folder unless a
// path is given). The store owns a serial worker thread that holds the only connection; every
// operation is queued there, so operations run one at a time in the order they were called and
// the store ends with the snapshot of the last save requested. Each save is one transaction:
// a failed or interrupted save leaves the file as it was before it.
//
// The file is created by the first save (its folder too), never when the store is opened, so a
// first start finds no saved library. A file that exists but cannot be opened as a library of
// this application (not SQLite, a foreign database, a newer layout, unreadable) is never
// written, replaced or deleted: opening reports it once on the console and every later save is
// refused with LibraryStoreError::Kind::storeUnavailable.
//
// Only the process that holds the lock of the store's folder (qv::ProfileLock) writes: a save
// takes that lock (and keeps it) or, while another process holds it, is refused with
// LibraryStoreError::Kind::locked, so two runs on one profile never overwrite each other.
class LibraryPersistenceStore {
public:
    struct Options {
        // Called on the store's thread while a save writes rows, with the number written so far
        // (progress reporting).
        std::function<void(qint64 rowsWritten)> saveProgress;
        // Whether this process may write the given file or folder; the system's answer when
        // empty. A store whose file or folder cannot be written is opened for reading only.
        std::function<bool(const QString &path)> canWrite;
    };

    explicit LibraryPersistenceStore(const QString &storagePath = QString());
    LibraryPersistenceStore(const QString &storagePath, Options options);
    // Waits for the queued operations to finish, so no requested save is lost.
    ~LibraryPersistenceStore();
    LibraryPersistenceStore(const LibraryPersistenceStore &) = delete;
    LibraryPersistenceStore &operator=(const LibraryPersistenceStore &) = delete;

    QString storagePath() const { return m_storagePath; }
    // Why the existing store file could not be opened; empty when it opened or does not exist.
    QString openError() const { return m_openError; }
    // The existing file was opened for reading only (it or its folder cannot be written):
    // loads work, every save is refused with LibraryStoreError::Kind::readOnly.
    bool isReadOnly() const { return m_readOnly; }

    // None when no library has been saved yet (no store file).
    QCoro::Task<std::optional<LibraryPersistenceSnapshot>> load();
    // Afterwards the store holds exactly the snapshot's tracks and source bookmarks. Rows whose
    // saved values did not change are left alone.
    QCoro::Task<> save(LibraryPersistenceSnapshot snapshot);
    // Resolves every track's bookmark; never fails. Missing files are counted.
    QCoro::Task<LibraryRestorationResult> restore(LibraryPersistenceSnapshot snapshot);
    // Bookmarks keyed by standardized file URL, in the form the scanner lists files (the
    // path's bytes percent-encoded, qv::fileUrlFromPathBytes), so a URL is found under any URL
    // with the same qv::urlText. URLs that cannot be bookmarked are left out.
    QCoro::Task<QHash<QUrl, QByteArray>> bookmarkData(QList<QUrl> urls);
    // The key under which bookmarkData files a bookmark of this URL.
    static QUrl bookmarkKey(const QUrl &url);

private:
    struct Worker;
    QString m_storagePath;
    QString m_openError;
    bool m_readOnly = false;
    std::shared_ptr<Worker> m_worker;
    std::unique_ptr<qv::SerialExecutor> m_executor;
};

} // namespace qv
