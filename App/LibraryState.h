#pragma once

#include "Core/Library/LibraryFolderTree.h"
#include "Core/Library/LibrarySearchIndex.h"
#include "Core/Models/AudioFile.h"
#include "Core/Services/LibraryPersistenceStore.h"
#include "Platform/Async.h"
#include "Platform/PackedBookmarks.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

// The library's tracks with everything derived from them (the search index, where each track
// lies, the folder tree) and the threads that work over them. It lives on the main thread,
// which alone changes it; the threads read it under the lock that those changes take, or work
// from shared copies.
class LibraryState {
public:
    // Where one track of the library lies.
    struct TrackLocation {
        QUuid id;
        qv::TrackUrl url;
        // qv::locationKey of the URL: the clean path's bytes, kept for every track of the
        // library (its percent-encoded URL text would take up to three times as much); for a
        // clean path the URL's own bytes, shared.
        QByteArray key;
    };
    // One per row of the library, same positions.
    using TrackLocations = std::vector<std::shared_ptr<const TrackLocation>>;

    // A restored library with everything derived from it, built on the worker: at 100,000
    // tracks building these takes seconds, which the main thread (and the splash) must not wait.
    struct PreparedLibrary {
        QList<AudioFile> library;
        qv::PackedBookmarks trackBookmarks;
        qv::LibrarySearchIndex searchIndex;
        TrackLocations locations;
        qv::FolderTreeCache folderTree;
    };

    // A change of the whole library made off the main thread: given the library and its
    // locations, the new library, or none when it stays as it is. It may be called more than
    // once (again over the newer library when another change came first).
    using LibraryChange =
        std::function<std::optional<QList<AudioFile>>(const QList<AudioFile> &, const TrackLocations &)>;

    // From this many records, what is let go of is freed on the preparer.
    static constexpr qsizetype kReleaseOffThreadFrom = 4096;

    LibraryState() = default;
    LibraryState(const LibraryState &) = delete;
    LibraryState &operator=(const LibraryState &) = delete;

    const QList<AudioFile> &library() const { return m_library; }
    // The lower-cased NFC search text of each track, rebuilt with every change of the library.
    const qv::LibrarySearchIndex &searchIndex() const { return m_searchIndex; }
    QList<LibraryFolderNode> folderTree() const { return m_folderTree.tree(m_library); }
    // Counts the changes of the library, so work over it knows whether it is still current.
    quint64 generation() const { return m_generation; }

    // Calls read(searchIndex, locations) under the lock that the main thread's changes of
    // them take: for the threads below, which may read them while the main thread works.
    template <typename F>
    decltype(auto) readLocked(F &&read) const
    {
        const std::lock_guard<std::mutex> reading(m_indexChange);
        return std::forward<F>(read)(m_searchIndex, m_locations);
    }

    // One worker for the per-track work of a large library that needs no main-thread state (the
    // save snapshot, the duplicate groups). Serial, so results come back in request order.
    SerialExecutor &worker() { return m_worker; }
    // One more serial thread for the library changes: apart from the worker, so a long
    // duplicate search there does not hold up an import's steps. It frees what is let go of.
    SerialExecutor &preparer() { return m_preparer; }
    // The searches of a large library and other short per-track reads that the main thread
    // hands off (select-all).
    SerialExecutor &searcher() { return m_searcher; }

    // --- changes, on the main thread ---
    // The library becomes the given one; its index and locations are made again here.
    void assign(QList<AudioFile> library);
    // The prepared library, index, locations and folder tree become the held ones; the
    // bookmarks stay in prepared for the caller.
    void assign(PreparedLibrary &prepared);
    // Puts the given tag records into the tracks of those identifiers that are still there, in
    // place. True when a track changed.
    bool mergeMetadata(const QHash<QUuid, AudioMetadata> &records);
    // Runs the change, the search index, the locations and the folder tree of its result on
    // the preparer and takes them in on the main thread in one short step, so a large library
    // never holds the main thread for the per-track work. Whether the library changed; none
    // when this state went away meanwhile.
    QCoro::Task<std::optional<bool>> changeOffThread(LibraryChange change);

    // Runs work over the library on the executor and gives back its result, on the main thread,
    // only while it is still wanted and made over the library as it is then: the latest request
    // wins, and a change of the library meanwhile runs it again. Before each run (and before
    // the first) wanted() is asked, and after it; makeWork(stale), called on the main thread,
    // gives the callable for the executor, stale holding what the run before made over a
    // library changed since (none the first time; what makeWork leaves in it is freed on the
    // preparer). since: the library the first run is taken to be over (the current one when
    // none). None when the work is no longer wanted or this state went away; every result not
    // given back is freed on the preparer.
    template <typename R, typename MakeWork, typename Wanted>
    QCoro::Task<std::optional<R>> latest(SerialExecutor &executor, MakeWork makeWork, Wanted wanted,
                                         std::optional<quint64> since = std::nullopt);

    // Hands something large to the preparer thread to be freed there.
    template <typename T>
    void releaseOffThread(T value)
    {
        // The only owner travels with the job, so the last reference is dropped on that thread.
        auto held = std::make_shared<T>(std::move(value));
        qv::startOn(m_preparer.pool(), [held = std::move(held)]() mutable { held.reset(); });
    }

    // The library of the restored tracks with its bookmarks, index, locations and tree; long,
    // for a thread other than the main one.
    static PreparedLibrary prepareLibrary(QList<PersistedLibraryTrack> tracks);
    // The locations of library, taking over the entries of old that still fit (same position
    // or same id, same URL); only new or moved tracks standardize their URL.
    static TrackLocations locationsFor(const QList<AudioFile> &library, TrackLocations old);

private:
    // The same, filled into buffer; old, holding the entries no row took over, goes to
    // emptiedOld.
    static TrackLocations locationsFor(const QList<AudioFile> &library, TrackLocations old, TrackLocations buffer,
                                       TrackLocations *emptiedOld);
    static std::shared_ptr<const TrackLocation> makeLocation(const AudioFile &track);
    void rebuildSearchIndex();
    void rebuildLocations();

    QList<AudioFile> m_library;
    qv::LibrarySearchIndex m_searchIndex;
    // Imports find known files by these, without standardizing every track's URL again;
    // entries of unchanged tracks are reused.
    TrackLocations m_locations;
    TrackLocations m_spareLocations;
    mutable qv::FolderTreeCache m_folderTree;
    quint64 m_generation = 0;
    // Taken by every change of m_searchIndex and m_locations (on the main thread) and off it
    // while they are copied or read there; reads on the main thread need no lock.
    mutable std::mutex m_indexChange;
    // Gone with this state: work that resumes after it must not touch it.
    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);
    // Last, so they are done with the members above before those go.
    SerialExecutor m_worker;
    SerialExecutor m_preparer;
    SerialExecutor m_searcher;
};

template <typename R, typename MakeWork, typename Wanted>
QCoro::Task<std::optional<R>> LibraryState::latest(SerialExecutor &executor, MakeWork makeWork, Wanted wanted,
                                                   std::optional<quint64> since)
{
    const std::weak_ptr<const int> alive = m_alive;
    quint64 generation = since.value_or(m_generation);
    std::optional<R> stale;
    for (;;) {
        if (!wanted()) {
            if (stale)
                releaseOffThread(std::move(*stale));
            co_return std::nullopt;
        }
        auto work = makeWork(stale);
        if (stale) {
            releaseOffThread(std::move(*stale));
            stale.reset();
        }
        auto running = qv::runOn(executor, std::move(work));
        R result = co_await std::move(running);
        if (alive.expired())
            co_return std::nullopt;
        if (!wanted()) {
            releaseOffThread(std::move(result));
            co_return std::nullopt;
        }
        if (generation == m_generation)
            co_return std::optional<R>(std::move(result));
        // Made over a library that has been replaced since: made again over the new one.
        stale.emplace(std::move(result));
        generation = m_generation;
    }
}

} // namespace qv
