#include "App/LibraryState.h"

#include "Core/Models/RecordCopies.h"
#include "Platform/Allocator.h"
#include "Platform/FileUrl.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace qv {

void LibraryState::assign(QList<AudioFile> library)
{
    ++m_generation;
    QList<AudioFile> previous = std::move(m_library);
    m_library = std::move(library);
    // Most of a large library gone (a removal of everything, say): the old index, with an
    // entry per old track, is freed on the preparer and the few that stay are indexed afresh.
    if (previous.size() >= kReleaseOffThreadFrom && m_library.size() < previous.size() / 8
        && m_library.size() <= kReleaseOffThreadFrom)
    {
        const std::lock_guard<std::mutex> changing(m_indexChange);
        releaseOffThread(std::exchange(m_searchIndex, qv::LibrarySearchIndex{}));
    }
    rebuildSearchIndex();
    // Freeing every record of a large library (all of it removed, say) is a long step of its
    // own; the preparer does it. Tracks still in the new list only lose a reference here.
    if (previous.size() >= kReleaseOffThreadFrom)
        releaseOffThread(std::move(previous));
}

void LibraryState::assign(PreparedLibrary &prepared)
{
    ++m_generation;
    m_library = std::move(prepared.library);
    {
        const std::lock_guard<std::mutex> changing(m_indexChange);
        m_searchIndex = std::move(prepared.searchIndex);
        m_locations = std::move(prepared.locations);
    }
    m_spareLocations = {};
    m_folderTree = std::move(prepared.folderTree);
}

bool LibraryState::mergeMetadata(const QHash<QUuid, AudioMetadata> &records)
{
    // Found by identifier in the library as it is now: tracks removed, moved or renamed while
    // the run waited keep those changes, and only the tags of the written tracks change. They
    // change in place, and the search index builds only their texts again: a run saves every
    // second or so, and nothing else of a large library is looked at. The URLs stay, so the
    // locations and the folder tree do too.
    std::vector<qsizetype> changed;
    changed.reserve(size_t(records.size()));
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        qsizetype position = m_searchIndex.positionIn(m_library, it.key()).value_or(-1);
        if (position < 0) {
            const auto found = std::find_if(m_library.cbegin(), m_library.cend(),
                                            [&](const AudioFile &track) { return track.id == it.key(); });
            position = found == m_library.cend() ? -1 : qsizetype(found - m_library.cbegin());
        }
        if (position < 0 || std::as_const(m_library)[position].metadata == *it)
            continue;
        m_library[position].metadata = *it;
        changed.push_back(position);
    }
    if (changed.empty())
        return false;
    ++m_generation;
    {
        const std::lock_guard<std::mutex> changing(m_indexChange);
        m_searchIndex.update(m_library, changed);
    }
    return true;
}

QCoro::Task<std::optional<bool>> LibraryState::changeOffThread(LibraryChange change)
{
    struct Changed {
        QList<AudioFile> library;
        qv::LibrarySearchIndex searchIndex;
        TrackLocations locations;
        qv::FolderTreeCache folderTree;
        bool changed = false;
    };
    auto changing = latest<Changed>(
        m_preparer,
        [this, &change](std::optional<Changed> &) {
            // Shared copies; the index's entries and the locations are copied on the preparer
            // (one copy per track, long for a large library), under the lock that the main
            // thread's changes of them take.
            return [base = Changed{m_library, {}, {}, m_folderTree, false}, change, state = this]() mutable {
                state->readLocked([&](const qv::LibrarySearchIndex &index, const TrackLocations &locations) {
                    base.searchIndex = index.entriesCopy();
                    base.locations = locations;
                });
                std::optional<QList<AudioFile>> changed = change(base.library, base.locations);
                if (!changed) {
                    base = {};
                    return std::move(base);
                }
                base.library = std::move(*changed);
                base.searchIndex.rebuild(base.library);
                base.locations = locationsFor(base.library, std::move(base.locations));
                base.folderTree.tree(base.library);
                base.changed = true;
                return std::move(base);
            };
        },
        [] { return true; });
    std::optional<Changed> result = co_await std::move(changing);
    if (!result)
        co_return std::nullopt;
    if (!result->changed)
        co_return false;
    ++m_generation;
    std::swap(m_library, result->library);
    {
        const std::lock_guard<std::mutex> swapping(m_indexChange);
        std::swap(m_searchIndex, result->searchIndex);
        std::swap(m_locations, result->locations);
    }
    std::swap(m_folderTree, result->folderTree);
    m_spareLocations = {};
    // The replaced state is freed on the preparer: for a large library that is long too.
    releaseOffThread(std::move(*result));
    co_return true;
}

void LibraryState::rebuildSearchIndex()
{
    // Both under the lock: the preparer copies the index and the locations under it.
    const std::lock_guard<std::mutex> changing(m_indexChange);
    m_searchIndex.rebuild(m_library);
    rebuildLocations();
}

void LibraryState::rebuildLocations()
{
    // Filled into the buffer of the rebuild before the last: its memory is mapped already.
    TrackLocations old = std::move(m_locations);
    m_locations = {};
    TrackLocations rows = std::move(m_spareLocations);
    m_spareLocations = {};
    TrackLocations left;
    m_locations = locationsFor(m_library, std::move(old), std::move(rows), &left);
    // The entries no row took over are freed with it: many of them (a large removal) on the
    // preparer, a few here, where their list becomes the next rebuild's buffer.
    const auto stale = std::count_if(left.begin(), left.end(), [](const auto &entry) { return entry != nullptr; });
    if (stale >= kReleaseOffThreadFrom) {
        releaseOffThread(std::move(left));
    } else {
        left.clear();
        m_spareLocations = std::move(left);
    }
    // Given room (and written once) when the library outgrew it, so the next rebuild finds
    // mapped memory.
    if (m_spareLocations.capacity() < m_locations.size()) {
        m_spareLocations.resize(m_locations.size() + m_locations.size() / 4);
        m_spareLocations.clear();
    }
}

LibraryState::TrackLocations LibraryState::locationsFor(const QList<AudioFile> &library, TrackLocations old)
{
    return locationsFor(library, std::move(old), {}, nullptr);
}

LibraryState::TrackLocations LibraryState::locationsFor(const QList<AudioFile> &library, TrackLocations old,
                                                        TrackLocations buffer, TrackLocations *emptiedOld)
{
    // Taken over from the same position (appends and in-place changes) or, after a removal, by
    // identifier; only new or moved tracks standardize their URL. Entries that stay are moved
    // over rather than copied, so unchanged tracks cost no reference count changes.
    TrackLocations rows = std::move(buffer);
    rows.clear();
    rows.resize(size_t(library.size()));
    std::optional<QHash<QUuid, std::shared_ptr<const TrackLocation>>> byID;
    const auto sameURL = [](const qv::TrackUrl &a, const qv::TrackUrl &b) {
        // Copies of one URL share their data.
        return a.sharesData(b) || a == b;
    };
    for (qsizetype i = 0; i < library.size(); ++i) {
        const AudioFile &track = library[i];
        std::shared_ptr<const TrackLocation> reused;
        if (size_t(i) < old.size() && old[size_t(i)] && old[size_t(i)]->id == track.id) {
            reused = std::move(old[size_t(i)]);
        } else {
            if (!byID) {
                byID.emplace();
                byID->reserve(qsizetype(old.size()));
                for (const auto &entry : old) {
                    if (entry) // null once taken over by an earlier row
                        byID->insert(entry->id, entry);
                }
            }
            reused = byID->value(track.id);
        }
        if (reused && sameURL(reused->url, track.url))
            rows[size_t(i)] = std::move(reused);
        else
            rows[size_t(i)] = makeLocation(track);
    }
    // Whatever no row took over: the caller frees it (or it is freed here).
    byID.reset();
    if (emptiedOld)
        *emptiedOld = std::move(old);
    return rows;
}

std::shared_ptr<const LibraryState::TrackLocation> LibraryState::makeLocation(const AudioFile &track)
{
    return std::make_shared<const TrackLocation>(
        TrackLocation{track.id, track.url, qv::locationKey(track.url)});
}

LibraryState::PreparedLibrary LibraryState::prepareLibrary(QList<PersistedLibraryTrack> tracks)
{
    PreparedLibrary prepared;
    // To measure: an import builds a grown list of its own, so room here would stay unused.
    prepared.library.reserve(tracks.size());
    // The store decoded the records on the pool's threads. Kept as they are, they would hold
    // pages of each of those threads' heaps, which later work (an import's reading, a scan)
    // fills around them, so that work's memory could not go back to the system once freed.
    // They are copied once on a thread of their own, whose heap then holds the records, their
    // bookmarks and their locations side by side (see RecordCopies).
    PersistedLibraryTrack *const originals = tracks.data();
    const qsizetype count = tracks.size();
    constexpr qsizetype kShare = 20000;
    std::mutex progress;
    std::condition_variable advanced;
    qsizetype copied = 0;
    prepared.trackBookmarks.reserve(count);
    std::thread keeper([&] {
        std::optional<RecordCopies> copies(std::in_place);
        for (qsizetype i = 0; i < count; ++i) {
            const PersistedLibraryTrack &track = originals[i];
            if (track.bookmarkData && !prepared.trackBookmarks.contains(track.audioFile.id))
                prepared.trackBookmarks.insert(track.audioFile.id, *track.bookmarkData);
            prepared.library.append(copies->copy(track.audioFile));
            if ((i + 1) % kShare == 0 || i + 1 == count) {
                {
                    const std::lock_guard<std::mutex> held(progress);
                    copied = i + 1;
                }
                advanced.notify_one();
            }
        }
        copies.reset();
        const QList<AudioFile> &library = prepared.library;
        prepared.locations.resize(size_t(library.size()));
        for (qsizetype i = 0; i < library.size(); ++i)
            prepared.locations[size_t(i)] = makeLocation(library[i]);
    });
    // Behind it, the originals it has copied are let go of here, a share at a time, and what
    // they held goes back to the system, so the copies never need room for the library twice.
    // Not on the keeper: a block a thread frees is the first its next request of that size
    // gets, wherever it lies, so its copies would take the originals' places in the pool's heaps.
    for (qsizetype freed = 0; freed < count;) {
        qsizetype upTo = 0;
        {
            std::unique_lock<std::mutex> held(progress);
            advanced.wait(held, [&] { return copied > freed; });
            upTo = copied;
        }
        for (; freed < upTo; ++freed)
            originals[freed] = {};
        if (freed < count)
            qv::returnFreeMemory();
    }
    keeper.join();
    prepared.trackBookmarks.squeeze();
    // Let go of here, not on the main thread: for a large library freeing the records is long.
    // The list came from the store's thread, whose heap no thread below allocates from: its
    // memory goes back to the system before the index, locations and tree take their own.
    tracks = {};
    qv::returnFreeMemory();
    // Two independent reads of one list (const only, so it never detaches): the folder tree
    // on a pool thread while this one builds the search index.
    const QList<AudioFile> &library = prepared.library;
    QFuture<void> tree = QtConcurrent::run(&qv::cpuPool(), [&] { prepared.folderTree.tree(library); });
    prepared.searchIndex.rebuild(library);
    tree.waitForFinished();
    // The restore's intermediate forms of every track (rows, lists, texts) were freed on
    // several threads: their memory goes back to the system now, while the main thread waits
    // for this result. Trimming takes each heap's lock in turn, for long in a large heap; once
    // the main thread has the library it frees blocks of these heaps and would wait for it.
    qv::returnFreeMemory();
    return prepared;
}

} // namespace qv
