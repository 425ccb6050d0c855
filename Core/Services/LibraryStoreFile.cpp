#include "Core/Services/LibraryStoreFile.h"

#include "Core/Models/LibraryStoreSchema.h"
#include "Core/Services/LibraryStoreRows.h"
#include "Platform/FileIdentity.h"
#include "Platform/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <utility>
#include <unistd.h>

namespace qv::store {

using qv::sql::Connection;
using qv::sql::SqliteError;

namespace {

QString describe(const SqliteError &error)
{
    return error.message();
}

using Cause = ServiceMessage::StoreCause;

ServiceMessage cause(Cause storeCause)
{
    return {.sentence = ServiceMessage::Sentence::storeUnopenable, .storeCause = storeCause};
}

ServiceMessage cause(const QString &reason)
{
    return {.sentence = ServiceMessage::Sentence::storeUnopenable, .reason = reason};
}

// A full disk is told apart from other failures by its errno, whatever SQLite's code says.
int systemErrorOf(const SqliteError &error)
{
    return error.isNoSpace() && error.systemError() == 0 ? ENOSPC : error.systemError();
}

} // namespace

LibraryStoreFile::LibraryStoreFile(QString path, LibraryPersistenceStore::Options options)
    : m_path(std::move(path)), m_options(std::move(options))
{
}

ServiceMessage LibraryStoreFile::description(const ServiceMessage &cause) const
{
    ServiceMessage message = cause;
    message.item = m_path;
    return message;
}

void LibraryStoreFile::closeConnection()
{
    m_knownRows.reset();
    m_db.close();
}

void LibraryStoreFile::markBroken(const ServiceMessage &cause)
{
    closeConnection();
    m_state = State::broken;
    m_brokenReason = description(cause);
    throw LibraryStoreError(LibraryStoreError::Kind::storeUnavailable, m_brokenReason);
}

bool LibraryStoreFile::currentIdentity(quint64 &device, quint64 &inode) const
{
    const std::optional<FileIdentity> item = qv::fileIdentity(QFile::encodeName(m_path));
    if (!item)
        return false;
    device = item->device;
    inode = item->inode;
    return true;
}

void LibraryStoreFile::rememberIdentity()
{
    if (!currentIdentity(m_openedDevice, m_openedInode))
        m_openedDevice = m_openedInode = 0;
}

bool LibraryStoreFile::canWriteFileAndFolder() const
{
    const auto writable = [this](const QString &path) {
        if (m_options.canWrite)
            return m_options.canWrite(path);
        return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
    };
    return writable(m_path) && writable(QFileInfo(m_path).path());
}

qv::sql::Connection LibraryStoreFile::openForReading() const
{
    // Without a log left over, nobody can change the file while its folder stays unwritable:
    // read it as it is, with no lock and no shared-memory file (which could not be created).
    // A log left by a run that stopped short holds committed rows, so it is read too.
    const QFileInfo log(m_path + QStringLiteral("-wal"));
    const bool logLeft = log.exists() && log.size() > 0;
    return Connection::open(m_path, logLeft ? qv::sql::OpenMode::readOnly : qv::sql::OpenMode::readOnlyUnchanging);
}

void LibraryStoreFile::configure()
{
    m_db.execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
    if (m_readOnly)
        return; // the log mode is the file's own; switching it would write
    m_db.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    // A commit is on disk before the save reports success.
    m_db.execute(QStringLiteral("PRAGMA synchronous = FULL"));
}

void LibraryStoreFile::ensureOpen(bool create)
{
    if (m_state == State::broken) {
        throw LibraryStoreError(LibraryStoreError::Kind::storeUnavailable,
                                create ? ServiceMessage{.sentence = ServiceMessage::Sentence::storeKeptUnsaved,
                                                        .inner = std::make_shared<const ServiceMessage>(m_brokenReason)}
                                       : m_brokenReason);
    }
    if (m_state == State::open) {
        quint64 device = 0, inode = 0;
        const bool exists = currentIdentity(device, inode);
        if (exists && (m_openedInode == 0 || (device == m_openedDevice && inode == m_openedInode)))
            return;
        // The file was deleted or replaced behind our back: writing on through the old
        // connection would write into a file nobody can see.
        closeConnection();
        m_state = State::closed;
        m_hasLayout = false;
    }
    const bool exists = qv::fileIdentity(QFile::encodeName(m_path)).has_value();
    if (!exists && !create)
        return;
    if (exists) {
        // Look at the header ourselves before SQLite touches the file: something that is
        // not an SQLite database is never opened for writing.
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            markBroken(cause(file.errorString()));
        const QByteArray header = file.read(16);
        if (!header.isEmpty() && header != QByteArray("SQLite format 3\0", 16))
            markBroken(cause(Cause::notADatabase));
    }
    try {
        m_readOnly = exists && !canWriteFileAndFolder();
        if (m_readOnly) {
            m_db = openForReading();
        } else {
            m_db = Connection::open(m_path, exists ? qv::sql::OpenMode::readWrite : qv::sql::OpenMode::readWriteCreate);
            if (m_db.isReadOnly()) {
                // Write-protected in a way the check above did not see: read it all the same.
                closeConnection();
                m_readOnly = true;
                m_db = openForReading();
            }
        }
        if (exists) {
            const qint64 applicationId = m_db.queryInt64(QStringLiteral("PRAGMA application_id"));
            const qint64 version = m_db.queryInt64(QStringLiteral("PRAGMA user_version"));
            const qint64 objects = m_db.queryInt64(QStringLiteral("SELECT count(*) FROM sqlite_master"));
            if (applicationId == 0 && version == 0 && objects == 0) {
                m_hasLayout = false; // an empty database, e.g. of a first save that never committed
            } else if (applicationId != LibraryStoreSchema::applicationId) {
                markBroken(cause(Cause::notALibrary));
            } else if (version > LibraryStoreSchema::userVersion) {
                markBroken(cause(Cause::writtenByNewerVersion));
            } else {
                m_hasLayout = true;
                // Both tables with every column must be there.
                m_db.prepare(QStringLiteral("SELECT %1, %2, %3 FROM %4 LIMIT 0")
                                 .arg(LibraryStoreSchema::trackColumns().join(QStringLiteral(", ")),
                                      LibraryStoreSchema::orderColumn, LibraryStoreSchema::digestColumn,
                                      LibraryStoreSchema::trackEntity));
                m_db.prepare(QStringLiteral("SELECT bookmarkData FROM %1 LIMIT 0").arg(LibraryStoreSchema::sourceBookmarkEntity));
            }
        } else {
            m_hasLayout = false;
        }
        configure();
    } catch (const SqliteError &error) {
        const ServiceMessage sqlite{.sentence = ServiceMessage::Sentence::storeUnopenable,
                                    .systemError = systemErrorOf(error),
                                    .sqliteResult = error.code() & 0xff,
                                    .reason = error.message()};
        if (exists)
            markBroken(sqlite);
        closeConnection();
        throw LibraryStoreError(LibraryStoreError::Kind::database, description(sqlite), systemErrorOf(error));
    }
    m_state = State::open;
    rememberIdentity();
}

std::optional<LibraryPersistenceSnapshot> LibraryStoreFile::load()
{
    ensureOpen(false);
    if (m_state != State::open || !m_hasLayout)
        return std::nullopt;
    m_knownRows.reset();
    try {
        // Read before the rows: a commit of another connection in between changes it again,
        // and the next save then reads the rows itself.
        const qint64 dataVersion = m_db.queryInt64(QStringLiteral("PRAGMA data_version"));
        TrackRows rows;
        LibraryPersistenceSnapshot snapshot = readSnapshot(m_db, &rows);
        m_knownRows = std::move(rows);
        m_knownDataVersion = dataVersion;
        return snapshot;
    } catch (const SqliteError &error) {
        throw LibraryStoreError(LibraryStoreError::Kind::database, describe(error));
    }
}

void LibraryStoreFile::save(const LibraryPersistenceSnapshot &snapshot)
{
    const QString folder = QFileInfo(m_path).path();
    if (!qv::ensureFolder(folder)) {
        const int error = errno;
        throw LibraryStoreError(
            LibraryStoreError::Kind::folder,
            ServiceMessage{.sentence = ServiceMessage::Sentence::storeFolderUncreatable, .item = folder, .systemError = error},
            error);
    }
    ensureOpen(true);
    if (isReadOnly())
        throw LibraryStoreError(LibraryStoreError::Kind::readOnly,
                                QStringLiteral("The library store \u201c%1\u201d cannot be written, so the library is not saved.")
                                    .arg(m_path));
    if (!m_lock) {
        qv::ProfileLock::Claim claim = qv::ProfileLock::claim(qv::ProfileLock::lockPathIn(folder));
        if (claim.state == qv::ProfileLock::State::busy)
            throw LibraryStoreError(LibraryStoreError::Kind::locked,
                                    QStringLiteral("The library in \u201c%1\u201d is open in another Quorvel process, so "
                                                   "this one does not save it.")
                                        .arg(folder));
        // A folder where no lock file can be made cannot take the library either: the save
        // below reports that.
        m_lock = std::move(claim.lock);
    }
    // Taken out for this save: a save that fails leaves nothing known, whatever it had done.
    std::optional<TrackRows> known = std::exchange(m_knownRows, std::nullopt);
    try {
        qv::sql::Transaction transaction(m_db);
        if (!m_hasLayout) {
            for (const QString &statement : LibraryStoreSchema::creationStatements())
                m_db.execute(statement);
            m_db.execute(QStringLiteral("PRAGMA application_id = %1").arg(LibraryStoreSchema::applicationId));
            m_db.execute(QStringLiteral("PRAGMA user_version = %1").arg(LibraryStoreSchema::userVersion));
        }
        // Read while this transaction holds the write lock, so no other commit comes between it
        // and this save's own; this connection's commits leave it as it is.
        const qint64 dataVersion = m_db.queryInt64(QStringLiteral("PRAGMA data_version"));
        TrackRows rows = known && m_hasLayout && dataVersion == m_knownDataVersion
            ? std::move(*known)
            : readTrackRows(m_db, snapshot.tracks.size());
        known.reset();
        writeTracks(m_db, snapshot.tracks, snapshot.trackBookmarks, m_options.saveProgress, rows);
        writeSourceBookmarks(m_db, snapshot.sourceBookmarks);
        transaction.commit();
        m_knownRows = std::move(rows);
        m_knownDataVersion = dataVersion;
        m_hasLayout = true;
        if (m_openedInode == 0)
            rememberIdentity();
    } catch (const SqliteError &error) {
        throw LibraryStoreError(LibraryStoreError::Kind::database, describe(error), systemErrorOf(error));
    }
}

void LibraryStoreFile::openAtStart()
{
    ensureOpen(false);
}

void LibraryStoreFile::close()
{
    closeConnection();
}

} // namespace qv::store
