#pragma once

// The store file on the store's thread: opening it, checking that it is a library of ours, and
// the three states it can be in. A file that is not a usable library is never written.

#include "Platform/ServiceMessage.h"
#include "Core/Services/LibraryPersistenceStore.h"
#include "Core/Services/LibraryStoreRows.h"
#include "Platform/ProfileLock.h"
#include "Platform/Sqlite.h"

#include <memory>

namespace qv::store {

class LibraryStoreFile {
public:
    LibraryStoreFile(QString path, LibraryPersistenceStore::Options options);

    // Opens an existing file; throws LibraryStoreError when it is not a usable library.
    void openAtStart();
    // None when no library has been saved yet.
    std::optional<LibraryPersistenceSnapshot> load();
    // One transaction; creates the folder, the file and the layout when they are missing.
    void save(const LibraryPersistenceSnapshot &snapshot);
    // Closes the connection (a clean close also checkpoints the log).
    void close();
    // The open file is read only: it or its folder cannot be written.
    bool isReadOnly() const { return m_state == State::open && m_readOnly; }

private:
    enum class State {
        closed, // no file (or not opened yet)
        open,   // a connection to a library file, or to an empty database that gets the layout
        broken, // an existing file that is not a usable library: never written
    };

    // The message of a store that cannot be opened, kept as data for the screens too.
    ServiceMessage description(const ServiceMessage &cause) const;
    [[noreturn]] void markBroken(const ServiceMessage &cause);
    // The device and inode of the file now; false when it is not there.
    bool currentIdentity(quint64 &device, quint64 &inode) const;
    void rememberIdentity();
    void configure();
    // Whether the file and its folder can both be written.
    bool canWriteFileAndFolder() const;
    // Opens the existing file for reading only.
    qv::sql::Connection openForReading() const;
    // Closes the connection and forgets what it knew of the file.
    void closeConnection();
    // Opens the file when it exists (or, with create, a new one). Throws when the existing file
    // is not a usable library; the store is then broken for good.
    void ensureOpen(bool create);

    QString m_path;
    LibraryPersistenceStore::Options m_options;
    State m_state = State::closed;
    ServiceMessage m_brokenReason;
    qv::sql::Connection m_db;
    bool m_hasLayout = false;
    bool m_readOnly = false;
    // The folder's lock, taken by the first save and kept.
    std::shared_ptr<qv::ProfileLock> m_lock;
    quint64 m_openedDevice = 0;
    quint64 m_openedInode = 0;
    // What the track table holds, as this connection last left or read it, so a save need not
    // read every row to find the ones it changes. It is trusted only while the connection's
    // data version is still the one it had then: that changes whenever another connection
    // commits to the file. Dropped when a save fails and when the connection closes.
    std::optional<TrackRows> m_knownRows;
    qint64 m_knownDataVersion = 0;
};

} // namespace qv::store
