/*
 * Implements the library store's error type, track hashing and operations by queuing each step on
 * one serial executor, where a shared worker holds the store file. The constructor opens the store
 * synchronously and records either the read-only flag or the open error. Load and save call the
 * worker. Restore and bookmark creation call free functions, but on the same executor, so they
 * still run in the order they were requested. The destructor closes the worker after everything
 * already queued.
 */
#include "Core/Services/LibraryPersistenceStore.h"

#include "Core/Services/LibraryStoreFile.h"
#include "Core/Services/LibraryStoreRestore.h"
#include "Platform/FileUrl.h"
#include "Platform/Logging.h"
#include "Platform/Async.h"
#include "Platform/Paths.h"

#include <QHashFunctions>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace qv {

size_t qHash(const PersistedLibraryTrack &track, size_t seed)
{
    // Mixes in the record's hash, then whether a bookmark exists, then its bytes only when
    // present, so an absent bookmark and an empty one hash differently.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, qHash(track.audioFile));
    seed = combine(seed, track.bookmarkData.has_value());
    if (track.bookmarkData)
        seed = combine(seed, qHash(*track.bookmarkData));
    return seed;
}

LibraryStoreError::LibraryStoreError(Kind kind, const QString &message, int systemError)
    : qv::ServiceError(kind == Kind::folder ? qv::ErrorKind::fileSystem : qv::ErrorKind::database, message),
      m_kind(kind), m_systemError(systemError)
{
}

LibraryStoreError::LibraryStoreError(Kind kind, const qv::ServiceMessage &message, int systemError)
    : qv::ServiceError(kind == Kind::folder ? qv::ErrorKind::fileSystem : qv::ErrorKind::database, message),
      m_kind(kind), m_systemError(systemError)
{
}

bool LibraryStoreError::isNoSpace() const
{
    // Either errno qualifies; a failure with no known errno (0) is never a lack of space.
    return m_systemError == ENOSPC || m_systemError == EDQUOT;
}

// Everything the worker does runs on the store's own thread.
struct LibraryPersistenceStore::Worker : qv::store::LibraryStoreFile {
    using LibraryStoreFile::LibraryStoreFile;
};

LibraryPersistenceStore::LibraryPersistenceStore(const QString &storagePath)
    : LibraryPersistenceStore(storagePath, Options{})
{
}

LibraryPersistenceStore::LibraryPersistenceStore(const QString &storagePath, Options options)
    : m_storagePath(storagePath.isEmpty() ? qv::libraryStorePath() : qv::standardizedPath(storagePath)),
      m_worker(std::make_shared<Worker>(m_storagePath, std::move(options))),
      // One long-lived thread: the SQLite connection belongs to it, and its FIFO queue keeps
      // the operations in the order they were asked for.
      m_executor(std::make_unique<qv::SerialExecutor>())
{
    // Opening is synchronous, so the outcome is known (and reported) when the store exists.
    bool failed = false;
    try {
        // The read-only flag is asked only after opening succeeds; when opening throws, m_readOnly
        // stays false.
        qv::runOnAndWait(*m_executor, [w = m_worker] { w->openAtStart(); });
        m_readOnly = qv::runOnAndWait(*m_executor, [w = m_worker] { return w->isReadOnly(); });
    } catch (const std::exception &e) {
        failed = true;
        // Only a std::exception supplies a message; any other exception is logged and leaves
        // m_openError empty.
        m_openError = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        qv::logCaught(qv::lcStore(), "Opening the library store");
    }
    if (failed) {
        // The failure line goes to standard output even when the message is empty.
        const QByteArray line = QByteArray("Core Data failed to load: ") + m_openError.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
}

LibraryPersistenceStore::~LibraryPersistenceStore()
{
    // Close on the thread that used the connection, after the queued operations; a clean
    // close also checkpoints the log.
    try {
        qv::runOnAndWait(*m_executor, [w = m_worker] { w->close(); });
    } catch (...) {
        qv::logCaught(qv::lcStore(), "Closing the library store");
    }
}

QCoro::Task<std::optional<LibraryPersistenceSnapshot>> LibraryPersistenceStore::load()
{
    auto task = qv::runOn(*m_executor, [w = m_worker] { return w->load(); });
    co_return co_await std::move(task);
}

QCoro::Task<> LibraryPersistenceStore::save(LibraryPersistenceSnapshot snapshot)
{
    auto task = qv::runOn(*m_executor, [w = m_worker, s = std::move(snapshot)] { w->save(s); });
    co_await std::move(task);
}

QCoro::Task<LibraryRestorationResult> LibraryPersistenceStore::restore(LibraryPersistenceSnapshot snapshot)
{
    // Restoring does not use the worker, yet runs on the same executor, so it waits for every
    // operation queued before it.
    auto task = qv::runOn(*m_executor, [s = std::move(snapshot)]() mutable { return qv::store::restoreSnapshot(std::move(s)); });
    co_return co_await std::move(task);
}

QCoro::Task<QHash<QUrl, QByteArray>> LibraryPersistenceStore::bookmarkData(QList<QUrl> urls)
{
    auto task = qv::runOn(*m_executor, [u = std::move(urls)] { return qv::store::makeBookmarks(u); });
    co_return co_await std::move(task);
}

QUrl LibraryPersistenceStore::bookmarkKey(const QUrl &url)
{
    // A non-local URL is its own key; a local one is keyed by its standardized path bytes.
    if (!url.isLocalFile())
        return url;
    return qv::store::bookmarkKey(qv::standardizedPathBytes(qv::localPathBytes(url)));
}

} // namespace qv
