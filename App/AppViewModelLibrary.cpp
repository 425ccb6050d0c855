#include "App/AppViewModel.h"

#include "Platform/Async.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"
#include "Core/Localization/Localization.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

QList<qsizetype> AppViewModel::filteredRows(const QString &searchText, const std::optional<QUrl> &filterFolder) const
{
    return searchIndex().matchingPositions(library(), searchText, filterFolder);
}

void AppViewModel::filteredRowsLater(const QString &searchText, const std::optional<QUrl> &filterFolder,
                                     QObject *receiver, std::function<void(QList<qsizetype>)> rowsReady)
{
    if (library().size() < m_offThreadFrom) {
        rowsReady(filteredRows(searchText, filterFolder));
        return;
    }
    // A search of a large library scans every track's text: far too long a step for this
    // thread when it matches many. The index is read under the lock that its changes here
    // take, so one of them waits for at most one search.
    QPointer<QObject> target(receiver);
    qv::startGuarded(this, [this, target, searchText, filterFolder, rowsReady = std::move(rowsReady)]() -> QCoro::Task<> {
        QPointer<AppViewModel> self(this);
        // Positions in a library that has been replaced meanwhile are searched for again.
        auto searching = m_state.latest<QList<qsizetype>>(
            m_state.searcher(),
            [this, &searchText, &filterFolder](std::optional<QList<qsizetype>> &) {
                return [library = m_state.library(), state = &m_state, searchText, filterFolder] {
                    return state->readLocked([&](const qv::LibrarySearchIndex &index, const TrackLocations &) {
                        return index.matchingPositions(library, searchText, filterFolder);
                    });
                };
            },
            [&target] { return !target.isNull(); });
        std::optional<QList<qsizetype>> rows = co_await std::move(searching);
        if (!self || !rows)
            co_return;
        rowsReady(std::move(*rows));
    });
}

LibraryRows AppViewModel::filteredLibrary(const QString &searchText, const std::optional<QUrl> &filterFolder) const
{
    return searchIndex().filteredLibrary(library(), searchText, filterFolder);
}

LibraryRows AppViewModel::selectedAudioFiles() const
{
    // Every view asks again after each change of the library, and a walk of a large library
    // looking each track up in the selection takes milliseconds: a selection of a small part
    // of it is found through the search index's positions instead, in library order. The
    // walk stays the answer whenever a position is missing or does not hold its track.
    const QList<AudioFile> &library = m_state.library();
    const qsizetype selected = m_selectedAudioFileIDs.size();
    if (selected > 0 && selected <= library.size() / 4) {
        QList<qsizetype> positions;
        positions.reserve(selected);
        for (const QUuid &id : m_selectedAudioFileIDs) {
            const std::optional<qsizetype> position = m_state.searchIndex().positionIn(library, id);
            if (!position) {
                positions.clear();
                break;
            }
            positions.push_back(*position);
        }
        if (positions.size() == selected) {
            std::sort(positions.begin(), positions.end());
            return LibraryRows(library, std::move(positions));
        }
    }
    return qv::selectedAudioFiles(library, m_selectedAudioFileIDs);
}

// --- folder operations ---

void AppViewModel::removeFolderFromLibrary(const QUrl &url)
{
    // The folder's tracks that were not found at the start (its drive away) go too: they would
    // come back with the drive otherwise.
    m_unavailableTracks.removeIf(
        [&url](const PersistedLibraryTrack &track) { return qv::urlIsUnder(track.audioFile.url, url); });
    QList<AudioFile> kept = qv::libraryWithoutFolder(library(), url);
    const bool changed = kept.size() != library().size();
    assignLibrary(std::move(kept), changed);
    if (m_selectedSection.kind == Navigation::Kind::folder && sameFolder(m_selectedSection.folderURL, url))
        setSelectedSection(Navigation::library());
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
    QList<AudioFile> library = qv::rebasedLibrary(m_state.library(), oldFolder, *renamed, &rebased);
    if (!rebased.isEmpty())
        ++m_trackMoves;
    assignLibrary(std::move(library), !rebased.isEmpty());
    if (m_folderAliases.remove(qv::folderKey(url)) > 0)
        emit folderAliasesChanged();
    if (m_selectedSection.kind == Navigation::Kind::folder)
        setSelectedSection(Navigation::folder(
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
    qv::startGuarded(this, [this, request, rows, generation = m_state.generation()]() -> QCoro::Task<> {
        QPointer<AppViewModel> self(this);
        auto selecting = m_state.latest<qv::TrackSelection>(
            m_state.searcher(),
            [this, &rows](std::optional<qv::TrackSelection> &stale) {
                // First every shown identifier; after a change of the library, of those the
                // ones still in it.
                std::optional<qv::TrackSelection> made = std::exchange(stale, std::nullopt);
                QList<AudioFile> library = made ? m_state.library() : QList<AudioFile>();
                return [current = currentSelection(), rows, made = std::move(made),
                        library = std::move(library)]() mutable {
                    if (!made) {
                        LibraryRows shown = std::move(*rows);
                        qv::TrackSelection next = qv::allSelected(current, shown);
                        current = {};
                        shown = {};
                        return next;
                    }
                    qv::TrackSelection next = std::move(*made);
                    QSet<QUuid> present;
                    present.reserve(library.size());
                    for (const AudioFile &track : std::as_const(library)) {
                        if (next.selected.contains(track.id))
                            present.insert(track.id);
                    }
                    next.selected = std::move(present);
                    library = {};
                    return next;
                };
            },
            [this, request] { return request == m_selectionRequests; }, generation);
        std::optional<qv::TrackSelection> next = co_await std::move(selecting);
        if (!self || !next)
            co_return;
        applySelection(*next);
    });
}

void AppViewModel::selectNextTrack()
{
    if (std::optional<QSet<QUuid>> next = qv::nextTrackSelection(library(), m_selectedAudioFileIDs))
        setSelection(std::move(*next), m_lastSelectedTrackID);
}

void AppViewModel::selectPreviousTrack()
{
    if (std::optional<QSet<QUuid>> previous = qv::previousTrackSelection(library(), m_selectedAudioFileIDs))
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
    if (library().size() < m_offThreadFrom) {
        applyRemoval(qv::removingSelectedTracks(library(), currentSelection()));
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
    const QList<AudioFile> &tracks = library();
    const auto it = std::find_if(tracks.cbegin(), tracks.cend(), [&id](const AudioFile &t) { return t.id == id; });
    if (it == tracks.cend())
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
    if (library().size() < m_offThreadFrom) {
        if (std::optional<qv::TrackRemoval> removal = qv::removingTrack(library(), currentSelection(), id))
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
