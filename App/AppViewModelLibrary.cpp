#include "App/AppViewModel.h"

#include "Core/Models/RecordCopies.h"
#include "Platform/Allocator.h"
#include "Platform/Async.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"
#include "Core/Localization/Localization.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace qv {

namespace {

QString systemErrorDescription(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The Trash's reason as data, when it gave it so.
ServiceMessages trashMessages(const qv::TrashOutcome &outcome)
{
    return outcome.errorMessage ? ServiceMessages{*outcome.errorMessage} : ServiceMessages{};
}

// Both URLs name the same folder.
bool sameFolder(const QUrl &a, const QUrl &b)
{
    return qv::folderKey(a) == qv::folderKey(b);
}

} // namespace

// --- search ---

void AppViewModel::rebuildSearchIndex()
{
    // Both under the lock: the preparer copies the index and the locations under it.
    const std::lock_guard<std::mutex> changing(m_searchIndexChange);
    m_searchIndex.rebuild(m_library);
    rebuildLocations();
}

void AppViewModel::rebuildLocations()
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

AppViewModel::TrackLocations AppViewModel::locationsFor(const QList<AudioFile> &library, TrackLocations old)
{
    return locationsFor(library, std::move(old), {}, nullptr);
}

AppViewModel::TrackLocations AppViewModel::locationsFor(const QList<AudioFile> &library, TrackLocations old,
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

std::shared_ptr<const AppViewModel::TrackLocation> AppViewModel::makeLocation(const AudioFile &track)
{
    return std::make_shared<const TrackLocation>(
        TrackLocation{track.id, track.url, qv::locationKey(track.url)});
}

AppViewModel::PreparedLibrary AppViewModel::prepareLibrary(QList<PersistedLibraryTrack> tracks)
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

void AppViewModel::assignPreparedLibrary(PreparedLibrary prepared, bool changed)
{
    ++m_libraryGeneration;
    m_library = std::move(prepared.library);
    m_trackBookmarks = std::move(prepared.trackBookmarks);
    {
        const std::lock_guard<std::mutex> changing(m_searchIndexChange);
        m_searchIndex = std::move(prepared.searchIndex);
        m_locations = std::move(prepared.locations);
    }
    m_spareLocations = {};
    m_folderTreeCache = std::move(prepared.folderTree);
    if (changed)
        emit libraryChanged();
}

QList<qsizetype> AppViewModel::filteredRows(const QString &searchText, const std::optional<QUrl> &filterFolder) const
{
    return m_searchIndex.matchingPositions(m_library, searchText, filterFolder);
}

void AppViewModel::filteredRowsLater(const QString &searchText, const std::optional<QUrl> &filterFolder,
                                     QObject *receiver, std::function<void(QList<qsizetype>)> rowsReady)
{
    if (m_library.size() < m_offThreadFrom) {
        rowsReady(filteredRows(searchText, filterFolder));
        return;
    }
    // A search of a large library scans every track's text: far too long a step for this
    // thread when it matches many. The index is read under the lock that its changes here
    // take, so one of them waits for at most one search.
    QPointer<QObject> target(receiver);
    qv::startGuarded(this, [this, target, searchText, filterFolder, rowsReady = std::move(rowsReady)]() -> QCoro::Task<> {
        QPointer<AppViewModel> self(this);
        for (;;) {
            const quint64 generation = m_libraryGeneration;
            auto searching = qv::runOn(*m_searcher, [library = m_library, index = &m_searchIndex,
                                                     lock = &m_searchIndexChange, searchText, filterFolder] {
                const std::lock_guard<std::mutex> reading(*lock);
                return index->matchingPositions(library, searchText, filterFolder);
            });
            QList<qsizetype> rows = co_await std::move(searching);
            if (!self || !target)
                co_return;
            // Positions in a library that has been replaced since: searched again.
            if (generation != m_libraryGeneration)
                continue;
            rowsReady(std::move(rows));
            co_return;
        }
    });
}

LibraryRows AppViewModel::filteredLibrary(const QString &searchText, const std::optional<QUrl> &filterFolder) const
{
    return m_searchIndex.filteredLibrary(m_library, searchText, filterFolder);
}

LibraryRows AppViewModel::selectedAudioFiles() const
{
    // Every view asks again after each change of the library, and a walk of a large library
    // looking each track up in the selection takes milliseconds: a selection of a small part
    // of it is found through the search index's positions instead, in library order. The
    // walk stays the answer whenever a position is missing or does not hold its track.
    const qsizetype selected = m_selectedAudioFileIDs.size();
    if (selected > 0 && selected <= m_library.size() / 4) {
        QList<qsizetype> positions;
        positions.reserve(selected);
        for (const QUuid &id : m_selectedAudioFileIDs) {
            const std::optional<qsizetype> position = m_searchIndex.positionIn(m_library, id);
            if (!position) {
                positions.clear();
                break;
            }
            positions.push_back(*position);
        }
        if (positions.size() == selected) {
            std::sort(positions.begin(), positions.end());
            return LibraryRows(m_library, std::move(positions));
        }
    }
    return qv::selectedAudioFiles(m_library, m_selectedAudioFileIDs);
}

// --- folder tree ---

QList<LibraryFolderNode> AppViewModel::folderTree() const
{
    return m_folderTreeCache.tree(m_library);
}

// --- folder operations ---

void AppViewModel::removeFolderFromLibrary(const QUrl &url)
{
    // The folder's tracks that were not found at the start (its drive away) go too: they would
    // come back with the drive otherwise.
    m_unavailableTracks.removeIf(
        [&url](const PersistedLibraryTrack &track) { return qv::urlIsUnder(track.audioFile.url, url); });
    QList<AudioFile> kept = qv::libraryWithoutFolder(m_library, url);
    const bool changed = kept.size() != m_library.size();
    assignLibrary(std::move(kept), changed);
    if (m_selectedSection.kind == NavigationSelection::Kind::folder && sameFolder(m_selectedSection.folderURL, url))
        setSelectedSection(NavigationSelection::library());
    recomputeDuplicateGroups();
    persistInBackground();
}

void AppViewModel::deleteFolder(const QUrl &url, bool moveToTrash)
{
    qv::assertMainThread("AppViewModel::deleteFolder");
    if (!moveToTrash) {
        removeFolderFromLibrary(url);
        return;
    }
    const qv::TrashOutcome outcome = m_services.trash->moveToTrash(qv::localPathBytes(qv::standardizedFileUrl(url)));
    // The outcome is handled on a later turn; the tracks stay until the move has succeeded.
    // The folder is in the trash already: a quit meanwhile waits for its removal's save.
    auto pending = std::make_shared<WorkToSave>(this);
    QTimer::singleShot(0, this, [this, url, outcome, pending] {
        if (!outcome.moved) {
            presentLibraryError(qv::fillPlaceholders(text(u"Не удалось переместить папку в Корзину: %@"),
                                                     {outcome.errorDescription}),
                                trashMessages(outcome));
            return;
        }
        removeFolderFromLibrary(url);
    });
}

void AppViewModel::renameFolder(const QUrl &url, const QString &newName, bool onDisk)
{
    qv::assertMainThread("AppViewModel::renameFolder");
    if (!onDisk) {
        const QString key = qv::folderKey(url);
        const auto it = m_folderAliases.constFind(key);
        if (it != m_folderAliases.constEnd() && *it == newName)
            return;
        m_folderAliases.insert(key, newName);
        emit folderAliasesChanged();
        return;
    }

    const QString renameError = text(u"Не удалось переименовать папку на диске: %@");
    // A name that is not one plain component would move the folder somewhere else; it is
    // refused before the disk is touched.
    const std::optional<QUrl> renamed = qv::renamedFolderUrl(url, newName);
    if (!renamed) {
        presentLibraryError(qv::fillPlaceholders(renameError, {systemErrorDescription(EINVAL)}));
        return;
    }
    const QUrl oldFolder = qv::standardizedFileUrl(url);
    if (const std::optional<QString> error
        = m_services.folderRenamer->rename(qv::localPathBytes(oldFolder), qv::localPathBytes(*renamed))) {
        presentLibraryError(qv::fillPlaceholders(renameError, {*error}));
        return;
    }

    QList<QUuid> rebased;
    QList<AudioFile> library = qv::rebasedLibrary(m_library, oldFolder, *renamed, &rebased);
    if (!rebased.isEmpty())
        ++m_trackMoves;
    assignLibrary(std::move(library), !rebased.isEmpty());
    if (m_folderAliases.remove(qv::folderKey(url)) > 0)
        emit folderAliasesChanged();
    if (m_selectedSection.kind == NavigationSelection::Kind::folder)
        setSelectedSection(NavigationSelection::folder(
            qv::shownFolderAfterRename(m_selectedSection.folderURL, oldFolder, *renamed)));
    recomputeDuplicateGroups();
    persistInBackground();
}

// --- selection ---

void AppViewModel::toggleSelection(const QUuid &id)
{
    applySelection(qv::toggledSelection(currentSelection(), id));
}

void AppViewModel::selectRange(std::optional<QUuid> anchor, const QUuid &clicked, const LibraryRows &shown)
{
    applySelection(qv::rangeSelection(currentSelection(), anchor, clicked, shown));
}

void AppViewModel::selectAll(const LibraryRows &shown)
{
    if (shown.size() < m_offThreadFrom) {
        applySelection(qv::allSelected(currentSelection(), shown));
        return;
    }
    // A set of every shown identifier is a long step for a large library: made on the
    // searcher thread. It is taken unless another selection came meanwhile; when the library
    // changed meanwhile, only the identifiers still in it are kept. The rows (and the library
    // they share) travel into the job, so a library replaced meanwhile is freed there.
    const quint64 request = ++m_selectionRequests;
    auto rows = std::make_shared<LibraryRows>(shown);
    qv::startGuarded(this, [this, request, rows, generation = m_libraryGeneration]() mutable -> QCoro::Task<> {
        QPointer<AppViewModel> self(this);
        auto selecting = qv::runOn(*m_searcher, [current = currentSelection(), rows]() mutable {
            LibraryRows shown = std::move(*rows);
            qv::TrackSelection next = qv::allSelected(current, shown);
            current = {};
            shown = {};
            return next;
        });
        qv::TrackSelection next = co_await std::move(selecting);
        while (self && request == m_selectionRequests && generation != m_libraryGeneration) {
            generation = m_libraryGeneration;
            auto keeping = qv::runOn(*m_searcher, [next = std::move(next), library = m_library]() mutable {
                QSet<QUuid> present;
                present.reserve(library.size());
                for (const AudioFile &track : std::as_const(library)) {
                    if (next.selected.contains(track.id))
                        present.insert(track.id);
                }
                next.selected = std::move(present);
                library = {};
                return std::move(next);
            });
            next = co_await std::move(keeping);
        }
        if (!self || request != m_selectionRequests) {
            if (self)
                releaseOffThread(std::move(next));
            co_return;
        }
        applySelection(next);
    });
}

void AppViewModel::selectNextTrack()
{
    if (std::optional<QSet<QUuid>> next = qv::nextTrackSelection(m_library, m_selectedAudioFileIDs))
        setSelection(std::move(*next), m_lastSelectedTrackID);
}

void AppViewModel::selectPreviousTrack()
{
    if (std::optional<QSet<QUuid>> previous = qv::previousTrackSelection(m_library, m_selectedAudioFileIDs))
        setSelection(std::move(*previous), m_lastSelectedTrackID);
}

// --- removal and trash ---

void AppViewModel::applyRemoval(qv::TrackRemoval removal)
{
    assignLibrary(std::move(removal.library), removal.changed);
    forgetTrackBookmarks(removal.forgottenIDs);
    applySelection(removal.selection);
    recomputeDuplicateGroups();
    persistInBackground();
}

void AppViewModel::forgetTrackBookmarks(const QSet<QUuid> &ids)
{
    m_trackBookmarks.remove(ids);
}

void AppViewModel::removeSelectedTracks()
{
    if (m_library.size() < m_offThreadFrom) {
        applyRemoval(qv::removingSelectedTracks(m_library, currentSelection()));
        return;
    }
    // A pass over every track of a large library, with its index and locations made again:
    // on the preparer. The selection the removal was asked for is the one removed; it is
    // emptied unless another selection came meanwhile.
    const qv::TrackSelection selection = currentSelection();
    const quint64 request = m_selectionRequests;
    // The removal is the user's change from now on: a quit waits until it is saved.
    auto pending = std::make_shared<WorkToSave>(this);
    qv::startGuarded(this, [this, selection, request, pending]() -> QCoro::Task<> {
        auto removing = changeLibraryOffThread(
            [selected = selection.selected](const QList<AudioFile> &library,
                                            const TrackLocations &) -> std::optional<QList<AudioFile>> {
                qv::TrackRemoval removal = qv::removingSelectedTracks(library, qv::TrackSelection{selected, {}});
                if (!removal.changed)
                    return std::nullopt;
                return std::move(removal.library);
            });
        if (!co_await std::move(removing))
            co_return;
        forgetTrackBookmarks(selection.selected);
        if (request == m_selectionRequests)
            setSelection({}, std::nullopt);
        recomputeDuplicateGroups();
        persistInBackground();
    });
}

void AppViewModel::moveTrackToTrash(const QUuid &id)
{
    const auto it = std::find_if(m_library.cbegin(), m_library.cend(), [&id](const AudioFile &t) { return t.id == id; });
    if (it == m_library.cend())
        return;
    const qv::TrashOutcome outcome = m_services.trash->moveToTrash(qv::localPathBytes(it->url));
    if (!outcome.moved) {
        std::printf("Failed to move track to trash: %s\n", outcome.errorDescription.toUtf8().constData());
        std::fflush(stdout);
    }
    // A file that is still where it was keeps its track, so the library does not lose a file
    // that is on disk; one that is gone leaves the library as after a move. A kept track is
    // said so, with the system's reason: the button pressed did nothing visible otherwise.
    if (!outcome.itemGone()) {
        presentLibraryError(qv::fillPlaceholders(text(u"Не удалось переместить трек в Корзину: %@"),
                                                 {outcome.errorDescription}),
                            trashMessages(outcome));
        return;
    }
    if (m_library.size() < m_offThreadFrom) {
        if (std::optional<qv::TrackRemoval> removal = qv::removingTrack(m_library, currentSelection(), id))
            applyRemoval(std::move(*removal));
        return;
    }
    // Dropping one track still makes a large library's list, index, locations and folder tree
    // again: on the preparer, as a removal of the selected tracks does. The selection is the
    // one at the end, without the track.
    auto pending = std::make_shared<WorkToSave>(this);
    qv::startGuarded(this, [this, id, pending]() -> QCoro::Task<> {
        // Whether the last run of the change (the one taken) found the track.
        auto found = std::make_shared<bool>(false);
        auto removing = changeLibraryOffThread(
            [id, found](const QList<AudioFile> &library, const TrackLocations &) -> std::optional<QList<AudioFile>> {
                std::optional<qv::TrackRemoval> removal = qv::removingTrack(library, {}, id);
                *found = removal.has_value();
                if (!removal)
                    return std::nullopt;
                return std::move(removal->library);
            });
        if (!co_await std::move(removing) || !*found)
            co_return;
        forgetTrackBookmarks(QSet<QUuid>{id});
        applySelection(qv::selectionWithout(currentSelection(), id));
        recomputeDuplicateGroups();
        persistInBackground();
    });
}

} // namespace qv
