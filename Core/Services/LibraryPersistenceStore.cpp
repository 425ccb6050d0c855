#include "Core/Services/LibraryPersistenceStore.h"

#include "Core/Services/LibraryStoreFile.h"
#include "Core/Services/LibraryStoreRestore.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"

#include <QHashFunctions>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cstdio>
#include <exception>
#include <variant>

size_t qHash(const PersistedLibraryTrack &track, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, qHash(track.audioFile));
    seed = combine(seed, track.bookmarkData.has_value());
    if (track.bookmarkData)
        seed = combine(seed, qHash(*track.bookmarkData));
    return seed;
}

LibraryStoreError::LibraryStoreError(Kind kind, const QString &message)
    : std::runtime_error(message.toStdString()), m_kind(kind)
{
}

// Everything the worker does runs on the store's own thread.
struct LibraryPersistenceStore::Worker : qv::store::LibraryStoreFile {
    using LibraryStoreFile::LibraryStoreFile;
};

// --- Queueing onto the worker ---------------------------------------------------------------

namespace {

// A worker's answer: its value, or the exception it threw (carried back to the awaiting
// coroutine, which rethrows it on the caller's thread).
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename F>
auto submit(QThreadPool *pool, F work)
{
    using R = std::invoke_result_t<F>;
    using V = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    return QtConcurrent::run(pool, [work = std::move(work)]() mutable {
        Outcome<V> outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

template <typename T>
T unwrap(Outcome<T> outcome)
{
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

} // namespace

LibraryPersistenceStore::LibraryPersistenceStore(const QString &storagePath)
    : LibraryPersistenceStore(storagePath, Options{})
{
}

LibraryPersistenceStore::LibraryPersistenceStore(const QString &storagePath, Options options)
    : m_storagePath(storagePath.isEmpty() ? qv::libraryStorePath() : qv::standardizedPath(storagePath)),
      m_worker(std::make_shared<Worker>(m_storagePath, std::move(options))), m_pool(std::make_unique<QThreadPool>())
{
    // One long-lived thread: the SQLite connection belongs to it, and a FIFO queue keeps the
    // operations in the order they were asked for.
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(-1);

    // Opening is synchronous, so the outcome is known (and reported) when the store exists.
    QFuture<Outcome<std::monostate>> opened = submit(m_pool.get(), [w = m_worker] { w->openAtStart(); });
    opened.waitForFinished();
    const Outcome<std::monostate> outcome = opened.result();
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception &e) {
            m_openError = QString::fromUtf8(e.what());
        }
        const QByteArray line = QByteArray("Core Data failed to load: ") + m_openError.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
}

LibraryPersistenceStore::~LibraryPersistenceStore()
{
    m_pool->waitForDone();
    // Close on the thread that used the connection; a clean close also checkpoints the log.
    submit(m_pool.get(), [w = m_worker] { w->close(); }).waitForFinished();
    m_pool->waitForDone();
}

QCoro::Task<std::optional<LibraryPersistenceSnapshot>> LibraryPersistenceStore::load()
{
    auto future = submit(m_pool.get(), [w = m_worker] { return w->load(); });
    co_return unwrap(co_await future);
}

QCoro::Task<> LibraryPersistenceStore::save(LibraryPersistenceSnapshot snapshot)
{
    auto future = submit(m_pool.get(), [w = m_worker, s = std::move(snapshot)] { w->save(s); });
    unwrap(co_await future);
}

QCoro::Task<LibraryRestorationResult> LibraryPersistenceStore::restore(LibraryPersistenceSnapshot snapshot)
{
    auto future = submit(m_pool.get(), [s = std::move(snapshot)] { return qv::store::restoreSnapshot(s); });
    co_return unwrap(co_await future);
}

QCoro::Task<QHash<QUrl, QByteArray>> LibraryPersistenceStore::bookmarkData(QList<QUrl> urls)
{
    auto future = submit(m_pool.get(), [u = std::move(urls)] { return qv::store::makeBookmarks(u); });
    co_return unwrap(co_await future);
}

QUrl LibraryPersistenceStore::bookmarkKey(const QUrl &url)
{
    if (!url.isLocalFile())
        return url;
    return qv::store::bookmarkKey(qv::standardizedPathBytes(qv::localPathBytes(url)));
}
