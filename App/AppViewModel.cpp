#include "App/AppViewModel.h"

#include "Core/Services/ArtworkCache.h"
#include "Core/Services/ArtworkSweep.h"
#include "Core/Services/FolderWatcher.h"
#include "Platform/Allocator.h"
#include "Platform/Async.h"
#include "Platform/Bookmark.h"
#include "Platform/FileUrl.h"
#include "Platform/Logging.h"
#include "Platform/Text.h"
#include "UI/Localization.h"

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <utility>

namespace qv {

using Severity = AppViewModel::LibraryStatus::Severity;

namespace {

QString urlKey(const QUrl &url)
{
    return qv::urlText(qv::standardizedFileUrl(url));
}

QString scopePath(const QUrl &url)
{
    return qv::displayPath(url);
}

// The library with apply(track, entry) done to every track whose key (keyOf its position) has
// an entry in map; none when no track has one.
template <typename Map, typename KeyOf, typename Apply>
std::optional<QList<AudioFile>> mergedInto(const QList<AudioFile> &library, const Map &map, KeyOf keyOf, Apply apply)
{
    if (map.isEmpty())
        return std::nullopt;
    QList<AudioFile> merged = library;
    bool changed = false;
    for (qsizetype i = 0; i < merged.size(); ++i) {
        const auto it = map.constFind(keyOf(i));
        if (it != map.constEnd()) {
            apply(merged[i], *it);
            changed = true;
        }
    }
    if (!changed)
        return std::nullopt;
    return merged;
}

} // namespace

bool operator==(const AppViewModel::NavigationSelection &a, const AppViewModel::NavigationSelection &b)
{
    if (a.kind != b.kind)
        return false;
    return a.kind != AppViewModel::NavigationSelection::Kind::folder || qv::urlText(a.folderURL) == qv::urlText(b.folderURL);
}

size_t qHash(const AppViewModel::NavigationSelection &selection, size_t seed)
{
    seed = ::qHash(int(selection.kind), seed);
    if (selection.kind == AppViewModel::NavigationSelection::Kind::folder)
        seed = qHash(qv::urlText(selection.folderURL), seed);
    return seed;
}

AppViewModel::AppViewModel(QObject *parent) : AppViewModel(AppViewModelServices::makeDefault(), parent) {}

AppViewModel::AppViewModel(AppViewModelServices services, QObject *parent)
    : QObject(parent),
      m_playbackToggleTrigger(QUuid::createUuid()),
      m_metadataEditDraft(QList<AudioFile>{}),
      m_folderWatcher(std::make_unique<FolderWatcher>()),
      m_services(std::move(services)),
      m_worker(std::make_unique<QThreadPool>()),
      m_preparer(std::make_unique<QThreadPool>())
{
    m_worker->setMaxThreadCount(1);
    m_worker->setExpiryTimeout(-1);
    m_preparer->setMaxThreadCount(1);
    m_preparer->setExpiryTimeout(-1);
    qv::assertMainThread("AppViewModel");
    m_services.completeWithDefaults();
    // A watched-folder change that came while the library was busy is scanned once it is idle.
    connect(this, &AppViewModel::busyChanged, this, &AppViewModel::scanPendingChangeWhenIdle);
    startRestore();
}

AppViewModel::~AppViewModel() = default;

QString AppViewModel::text(const char16_t *key)
{
    return Localization::shared().text(QString::fromUtf16(key));
}

// --- observable fields ---

void AppViewModel::setSelectedSection(const NavigationSelection &section)
{
    if (m_selectedSection == section)
        return;
    m_selectedSection = section;
    emit selectedSectionChanged();
}

void AppViewModel::setInspectorTab(InspectorTab tab)
{
    if (m_inspectorTab == tab)
        return;
    m_inspectorTab = tab;
    emit inspectorTabChanged();
}

void AppViewModel::setSelectedAudioFileIDs(const QSet<QUuid> &ids)
{
    setSelection(ids, m_lastSelectedTrackID);
}

void AppViewModel::setLastSelectedTrackID(std::optional<QUuid> id)
{
    setSelection(m_selectedAudioFileIDs, id);
}

void AppViewModel::setSelection(QSet<QUuid> ids, std::optional<QUuid> anchor)
{
    if (ids == m_selectedAudioFileIDs && anchor == m_lastSelectedTrackID)
        return;
    m_selectedAudioFileIDs = std::move(ids);
    m_lastSelectedTrackID = anchor;
    emit selectionChanged();
}

void AppViewModel::setRequestedPlaybackTrackID(std::optional<QUuid> id)
{
    m_requestedPlaybackTrackID = id;
    emit playbackRequested(id);
}

void AppViewModel::setPlaybackToggleTrigger(const QUuid &trigger)
{
    if (m_playbackToggleTrigger == trigger)
        return;
    m_playbackToggleTrigger = trigger;
    emit playbackToggleTriggerChanged();
}

void AppViewModel::setMetadataEditDraft(const MetadataEditDraft &draft)
{
    if (m_metadataEditDraft == draft)
        return;
    m_metadataEditDraft = draft;
    emit metadataEditDraftChanged();
}

void AppViewModel::setImporterPresented(bool presented)
{
    if (m_isImporterPresented == presented)
        return;
    m_isImporterPresented = presented;
    emit presentationChanged();
}

void AppViewModel::setArtworkImporterPresented(bool presented)
{
    if (m_isArtworkImporterPresented == presented)
        return;
    m_isArtworkImporterPresented = presented;
    emit presentationChanged();
}

void AppViewModel::setDeleteConfirmationPresented(bool presented)
{
    if (m_isDeleteConfirmationPresented == presented)
        return;
    m_isDeleteConfirmationPresented = presented;
    emit presentationChanged();
}

void AppViewModel::setFolderToDelete(std::optional<QUrl> url)
{
    if (m_folderToDelete.has_value() == url.has_value()
        && (!url || qv::urlText(*url) == qv::urlText(*m_folderToDelete)))
        return;
    m_folderToDelete = std::move(url);
    emit folderDialogsChanged();
}

void AppViewModel::setShowingDeleteAlert(bool showing)
{
    if (m_showingDeleteAlert == showing)
        return;
    m_showingDeleteAlert = showing;
    emit folderDialogsChanged();
}

void AppViewModel::setFolderToRename(std::optional<QUrl> url)
{
    if (m_folderToRename.has_value() == url.has_value()
        && (!url || qv::urlText(*url) == qv::urlText(*m_folderToRename)))
        return;
    m_folderToRename = std::move(url);
    emit folderDialogsChanged();
}

void AppViewModel::setShowingRenameSheet(bool showing)
{
    if (m_showingRenameSheet == showing)
        return;
    m_showingRenameSheet = showing;
    emit folderDialogsChanged();
}

void AppViewModel::setNewFolderName(const QString &name)
{
    if (m_newFolderName == name)
        return;
    m_newFolderName = name;
    emit folderDialogsChanged();
}

void AppViewModel::setLibraryErrorPresented(bool presented)
{
    if (m_isLibraryErrorPresented == presented)
        return;
    m_isLibraryErrorPresented = presented;
    emit libraryErrorChanged();
}

std::optional<QString> AppViewModel::folderAlias(const QUrl &folder) const
{
    const auto it = m_folderAliases.constFind(urlKey(folder));
    if (it == m_folderAliases.constEnd())
        return std::nullopt;
    return *it;
}

bool AppViewModel::isLibraryProcessing() const
{
    return m_isRestoringLibrary || m_isScanningLibrary || m_isAnalyzingTechnicalMetadata || m_isReadingMetadata
        || m_isApplyingMetadataEdits;
}

void AppViewModel::setBusy(bool AppViewModel::*flag, bool value)
{
    if (this->*flag == value)
        return;
    this->*flag = value;
    emit busyChanged();
}

void AppViewModel::setLibraryStatus(std::optional<LibraryStatus> status)
{
    if (m_libraryStatus == status)
        return;
    m_libraryStatus = std::move(status);
    emit libraryStatusChanged();
}

void AppViewModel::setStatus(const QString &message, Severity severity)
{
    setLibraryStatus(LibraryStatus{message, severity});
}

void AppViewModel::presentLibraryError(const QString &message)
{
    if (m_libraryErrorMessage != message) {
        m_libraryErrorMessage = message;
        emit libraryErrorChanged();
    }
    setStatus(message, Severity::error);
    setLibraryErrorPresented(true);
}

void AppViewModel::assignLibrary(QList<AudioFile> library, bool changed)
{
    ++m_libraryGeneration;
    QList<AudioFile> previous = std::move(m_library);
    m_library = std::move(library);
    // Most of a large library gone (a removal of everything, say): the old index, with an
    // entry per old track, is freed on the preparer and the few that stay are indexed afresh.
    if (previous.size() >= kReleaseOffThreadFrom && m_library.size() < previous.size() / 8
        && m_library.size() <= kReleaseOffThreadFrom)
    {
        const std::lock_guard<std::mutex> changing(m_searchIndexChange);
        releaseOffThread(std::exchange(m_searchIndex, qv::LibrarySearchIndex{}));
    }
    rebuildSearchIndex();
    // Freeing every record of a large library (all of it removed, say) is a long step of its
    // own; the preparer does it. Tracks still in the new list only lose a reference here.
    if (previous.size() >= kReleaseOffThreadFrom)
        releaseOffThread(std::move(previous));
    if (changed)
        emit libraryChanged();
}

QCoro::Task<bool> AppViewModel::changeLibraryOffThread(LibraryChange change)
{
    QPointer<AppViewModel> self(this);
    struct State {
        QList<AudioFile> library;
        qv::LibrarySearchIndex searchIndex;
        TrackLocations locations;
        qv::FolderTreeCache folderTree;
        bool changed = false;
    };
    for (;;) {
        const quint64 generation = m_libraryGeneration;
        // Shared copies; the index's entries are copied on the preparer (one copy per track,
        // long for a large library), under the lock that the main thread's changes take.
        State base{m_library, {}, m_locations, m_folderTreeCache, false};
        const qv::LibrarySearchIndex *index = &m_searchIndex;
        std::mutex *indexChange = &m_searchIndexChange;
        auto work = qv::runOn(*m_preparer, [base = std::move(base), change, index, indexChange]() mutable {
            {
                const std::lock_guard<std::mutex> copying(*indexChange);
                base.searchIndex = index->entriesCopy();
            }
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
        });
        State result = co_await std::move(work);
        if (!self)
            co_return false;
        if (generation != m_libraryGeneration) {
            // Built over a library that has been replaced since: made again over the new one.
            releaseOffThread(std::move(result));
            continue;
        }
        if (!result.changed)
            co_return true;
        ++m_libraryGeneration;
        std::swap(m_library, result.library);
        {
            const std::lock_guard<std::mutex> changing(m_searchIndexChange);
            std::swap(m_searchIndex, result.searchIndex);
        }
        std::swap(m_locations, result.locations);
        std::swap(m_folderTreeCache, result.folderTree);
        m_spareLocations = {};
        // The replaced state is freed on the preparer: for a large library that is long too.
        releaseOffThread(std::move(result));
        emit libraryChanged();
        co_return true;
    }
}

void AppViewModel::setDuplicateGroups(QList<DuplicateGroup> groups)
{
    // Group identifiers are fresh on every run, so only the grouped tracks tell a real change.
    bool same = groups.size() == m_duplicateGroups.size();
    for (qsizetype i = 0; same && i < groups.size(); ++i)
        same = groups[i].tracks == m_duplicateGroups[i].tracks;
    m_duplicateGroups = std::move(groups);
    if (!same)
        emit duplicateGroupsChanged();
}

void AppViewModel::recomputeDuplicateGroups()
{
    // The detector looks at every file's size: for a large library that is far too long a
    // step for the main thread, so it runs on the worker over the library as it is now and the
    // groups follow when it is done (in request order).
    // Every request is numbered and only the latest one's groups are taken: a worker result
    // computed from an older library must not land after a newer one computed here.
    const quint64 generation = ++m_duplicateGeneration;
    constexpr qsizetype backgroundThreshold = 2000;
    if (m_library.size() < backgroundThreshold) {
        setDuplicateGroups(m_duplicateDetector.findDuplicates(m_library));
        return;
    }
    QtConcurrent::run(m_worker.get(), [detector = m_duplicateDetector, library = m_library]() mutable {
        // Only what the search reads, as shared values (a tenth of the records), so the shared
        // list is let go of soon and a change of the library on the main thread meanwhile
        // seldom has to copy it; the groups take their records from the library when they land.
        std::vector<DuplicateCandidate> candidates;
        candidates.reserve(size_t(library.size()));
        for (const AudioFile &track : std::as_const(library))
            candidates.push_back(DuplicateCandidate::of(track));
        library = {};
        return detector.findDuplicatePositions(candidates);
    }).then(this, [this, generation](DuplicatePositions found) {
        if (generation == m_duplicateGeneration)
            setDuplicateGroups(DuplicateDetector::groupsOf(found, m_library));
    });
}

// --- restore and save ---

void AppViewModel::startRestore()
{
    qv::startGuarded(this, [this] { return restorePersistedLibrary(); });
}

QCoro::Task<> AppViewModel::restorePersistedLibrary()
{
    QPointer<AppViewModel> self(this);
    setStatus(text(u"Восстановление сохранённой библиотеки…"), Severity::information);

    std::optional<LibraryPersistenceSnapshot> snapshot;
    std::optional<QString> loadError;
    try {
        auto load = m_services.libraryPersistenceStore->load();
        snapshot = co_await std::move(load);
    } catch (const LibraryStoreError &error) {
        loadError = error.message();
    } catch (const std::exception &error) {
        loadError = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;

    if (loadError) {
        // The saved library exists but could not be read: writing now would replace it with
        // whatever this run holds, so nothing is saved for the rest of the run.
        m_storeWritesBlocked = true;
        setStatus(qv::fillPlaceholders(text(u"Не удалось восстановить сохранённую библиотеку: %@"), {*loadError}),
                  Severity::error);
        recomputeDuplicateGroups();
        setBusy(&AppViewModel::m_isRestoringLibrary, false);
        restoreAutoImport();
        co_return;
    }
    if (!snapshot) {
        setLibraryStatus(std::nullopt);
        setBusy(&AppViewModel::m_isRestoringLibrary, false);
        restoreAutoImport();
        co_return;
    }

    const QList<QByteArray> sourceBookmarks = snapshot->sourceBookmarks;
    auto restore = m_services.libraryPersistenceStore->restore(std::move(*snapshot));
    LibraryRestorationResult result = co_await std::move(restore);
    if (!self)
        co_return;
    const qint64 unavailableCount = result.unavailableCount;
    m_unavailableTracks = std::move(result.unavailableTracks);
    auto prepare = qv::runOn(*m_worker, [tracks = std::move(result.tracks)]() mutable {
        return prepareLibrary(std::move(tracks));
    });
    PreparedLibrary prepared = co_await std::move(prepare);
    if (!self)
        co_return;

    const bool changed = !(prepared.library.isEmpty() && m_library.isEmpty());
    assignPreparedLibrary(std::move(prepared), changed);
    m_sourceBookmarks = sourceBookmarks;
    setSelection({}, m_lastSelectedTrackID);

    const qint64 count = m_library.size();
    QString restored = unavailableCount <= 0
        ? qv::fillPlaceholders(text(u"Восстановлено треков из сохранённой библиотеки: %d."), {count})
        : qv::fillPlaceholders(text(u"Восстановлено треков: %d. Недоступно: %d."), {count, unavailableCount});
    Severity severity = unavailableCount <= 0 ? Severity::information : Severity::warning;
    if (m_services.libraryPersistenceStore->isReadOnly()) {
        // Shown all the same; nothing this run changes can be kept.
        m_storeWritesBlocked = true;
        restored += text(u" Папка данных доступна только для чтения: сохранение отключено.");
        severity = Severity::warning;
    }
    setStatus(restored, severity);
    recomputeDuplicateGroups();
    // The restore's intermediate forms of every track (rows, records, texts) were freed on
    // several threads; their memory goes back to the system once the duplicates are done.
    m_worker->start([] { qv::returnFreeMemory(); });
    setBusy(&AppViewModel::m_isRestoringLibrary, false);
    restoreAutoImport();
}

AppViewModel::WorkToSave::WorkToSave(AppViewModel *model) : m_model(model)
{
    ++model->m_workToSave;
}

AppViewModel::WorkToSave::~WorkToSave()
{
    if (m_model)
        m_model->workToSaveEnded();
}

void AppViewModel::workToSaveEnded()
{
    if (--m_workToSave > 0 || !m_quitting)
        return;
    // On a later turn: the work that just ended is still unwinding, and a save that it starts
    // on its way out holds the quit back again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_workToSave == 0)
                emit readyToQuit();
        },
        Qt::QueuedConnection);
}

void AppViewModel::prepareToQuit()
{
    qv::assertMainThread("AppViewModel::prepareToQuit");
    if (!m_quitting) {
        m_quitting = true;
        if (m_workToSave > 0)
            setStatus(text(u"Сохранение библиотеки перед выходом…"), Severity::information);
    }
    // Nothing to wait for: answered on a later turn all the same, as when work ends.
    ++m_workToSave;
    workToSaveEnded();
}

QCoro::Task<bool> AppViewModel::persistLibrary()
{
    if (m_storeWritesBlocked)
        co_return false;
    const WorkToSave saving(this);
    // No import or tag edit writes covers now: a cover older than this moment that no track
    // names belongs to none (sweepUnnamedArtwork).
    const std::optional<QDateTime> quietSince =
        isLibraryProcessing() ? std::nullopt : std::optional<QDateTime>(QDateTime::currentDateTimeUtc());
    const QList<AudioFile> savedLibrary = m_library;
    // The state is taken now (shared copies, no per-track work); the per-track snapshot is
    // built on the serial worker, so saves still reach the store in the order they were asked.
    QPointer<AppViewModel> self(this);
    // Through runOn, which moves the snapshot out rather than leaving a copy in a future that
    // this frame would release on the main thread once the store let go of its own: by then
    // the library may have changed, and freeing every record of a large snapshot takes long.
    auto built = qv::runOn(
        *m_worker, [library = m_library, bookmarks = m_trackBookmarks, sources = m_sourceBookmarks,
                    unavailable = m_unavailableTracks] {
            LibraryPersistenceSnapshot snapshot;
            snapshot.sourceBookmarks = sources;
            snapshot.tracks.reserve(library.size() + unavailable.size());
            QSet<QUuid> shown;
            if (!unavailable.isEmpty())
                shown.reserve(library.size());
            for (const AudioFile &track : library) {
                PersistedLibraryTrack persisted{track, std::nullopt};
                const auto it = bookmarks.constFind(track.id);
                if (it != bookmarks.constEnd())
                    persisted.bookmarkData = *it;
                if (!unavailable.isEmpty())
                    shown.insert(track.id);
                snapshot.tracks.append(std::move(persisted));
            }
            // The tracks not found at the start stay as they were saved (their rows keep their
            // place in the library's order).
            for (const PersistedLibraryTrack &track : unavailable) {
                if (!shown.contains(track.audioFile.id))
                    snapshot.tracks.append(track);
            }
            return snapshot;
        });
    LibraryPersistenceSnapshot snapshot = co_await std::move(built);
    if (!self)
        co_return false;
    bool saved = true;
    try {
        auto save = m_services.libraryPersistenceStore->save(std::move(snapshot));
        co_await std::move(save);
    } catch (...) {
        // The caller learns of it through librarySaved(false); the reason is only logged.
        qv::logCaught(qv::lcStore(), "Saving the library");
        saved = false;
    }
    if (self && saved && quietSince)
        sweepUnnamedArtwork(savedLibrary, *quietSince);
    if (self)
        emit librarySaved(saved);
    co_return saved;
}

void AppViewModel::sweepUnnamedArtwork(const QList<AudioFile> &saved, const QDateTime &quietSince)
{
    // Only when nothing writes covers at either end of the save: an import or tag edit that is
    // running may hold covers for tracks that are in no list yet. One that starts after this
    // writes its covers after quietSince, and those are never touched.
    if (isLibraryProcessing() || !m_services.artworkCache)
        return;
    // Tracks whose files were not found at the start are kept as saved, covers included.
    QList<AudioFile> unavailable;
    unavailable.reserve(m_unavailableTracks.size());
    for (const PersistedLibraryTrack &track : std::as_const(m_unavailableTracks))
        unavailable.append(track.audioFile);
    m_worker->start([folder = m_services.artworkCache->directoryPath(),
                     lists = QList<QList<AudioFile>>{saved, m_library, unavailable},
                     quietSince] { qv::removeUnnamedArtwork(folder, lists, quietSince); });
}

void AppViewModel::persistInBackground()
{
    qv::startGuarded(this, [this]() -> QCoro::Task<> {
        auto save = persistLibrary();
        co_await std::move(save);
    });
}

// --- import ---

void AppViewModel::handleFileImport(const FileImporterResult &result)
{
    qv::assertMainThread("AppViewModel::handleFileImport");
    if (isLibraryProcessing()) {
        setStatus(text(u"Библиотека занята. Дождитесь завершения текущей операции."), Severity::warning);
        return;
    }
    if (result.errorDescription) {
        presentLibraryError(qv::fillPlaceholders(text(u"Не удалось получить доступ к выбранным объектам: %@"),
                                                 {*result.errorDescription}));
        return;
    }
    startImport(result.urls);
}

bool AppViewModel::handleDrop(const QList<QUrl> &urls)
{
    qv::assertMainThread("AppViewModel::handleDrop");
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            files.append(url);
    }
    if (files.isEmpty() || isLibraryProcessing())
        return false;
    startImport(std::move(files));
    return true;
}

void AppViewModel::startImport(QList<QUrl> urls)
{
    qv::startGuarded(this, [this, urls = std::move(urls)] { return scanAndAdd(urls); });
}

bool AppViewModel::checkTagEditAllowed(const QSet<QUuid> &trackIDs)
{
    if (!m_tracksWithPendingTags.intersects(trackIDs))
        return true;
    setStatus(text(u"Библиотека занята. Дождитесь завершения текущей операции."), Severity::warning);
    return false;
}

QCoro::Task<> AppViewModel::scanAndAdd(QList<QUrl> urls, bool quietUntilFound)
{
    QPointer<AppViewModel> self(this);
    QList<QUrl> openedScopes;
    for (const QUrl &url : std::as_const(urls)) {
        if (qv::startAccessingSecurityScopedResource(scopePath(url)))
            openedScopes.append(url);
    }
    const auto closeScopes = [&openedScopes] {
        for (const QUrl &url : std::as_const(openedScopes))
            qv::stopAccessingSecurityScopedResource(scopePath(url));
    };

    if (urls.isEmpty()) {
        presentLibraryError(text(u"Нет доступных файлов или папок."));
        emit importFinished();
        co_return;
    }

    // Scanning and adding the new tracks, with empty tags and no analysis.
    setBusy(&AppViewModel::m_isScanningLibrary, true);
    if (!quietUntilFound)
        setStatus(qv::fillPlaceholders(text(u"Сканирование выбранного (%d)…"), {qint64(urls.size())}),
                  Severity::information);
    auto scanTask = m_services.libraryScanner->scan(urls);
    AudioLibraryScanResult scan = co_await std::move(scanTask);
    if (!self)
        co_return;

    // Known files by standardized URL, against the library as it is when the new tracks are
    // added. The keys, the new records, the grown library and its index are made on the
    // preparer; the main thread only swaps them in.
    QList<AudioFile> newTracks;
    {
        const QList<QUrl> scanned = scan.urls;
        auto added = std::make_shared<QList<AudioFile>>();
        auto adding = changeLibraryOffThread(
            [scanned, added](const QList<AudioFile> &library,
                             const TrackLocations &locations) -> std::optional<QList<AudioFile>> {
                QSet<QString> known;
                known.reserve(qsizetype(locations.size()) + scanned.size());
                for (const auto &entry : locations)
                    known.insert(entry->urlKey);
                added->clear();
                for (const QUrl &url : scanned) {
                    QString key = urlKey(url);
                    if (known.contains(key))
                        continue;
                    known.insert(std::move(key));
                    AudioFile track;
                    track.id = QUuid::createUuid();
                    track.url = url;
                    track.metadata = AudioMetadata::empty();
                    added->append(std::move(track));
                }
                if (added->isEmpty())
                    return std::nullopt;
                QList<AudioFile> grown;
                // Room to grow, so the imports after this one append without moving every track.
                grown.reserve((library.size() + added->size()) * 5 / 4 + 16);
                grown.append(library);
                grown.append(*added);
                return grown;
            });
        if (!co_await std::move(adding))
            co_return;
        newTracks = std::move(*added);
    }
    // The results of a large scan, import or merge are freed on the preparer once used: for
    // tens of thousands of files that is a long step too.
    const qint64 skipped = scan.skippedCount;
    releaseOffThread(std::move(scan));
    for (const AudioFile &track : std::as_const(newTracks))
        m_tracksWithPendingTags.insert(track.id);
    setBusy(&AppViewModel::m_isScanningLibrary, false);

    if (newTracks.isEmpty()) {
        if (!quietUntilFound)
            setStatus(qv::fillPlaceholders(text(u"Новых поддерживаемых аудиофайлов не найдено. Пропущено: %d."),
                                           {skipped}),
                      Severity::warning);
        closeScopes();
        emit importFinished();
        co_return;
    }
    const qint64 newCount = newTracks.size();

    // Technical reading, merged by standardized URL into the library as it is now.
    setBusy(&AppViewModel::m_isAnalyzingTechnicalMetadata, true);
    setStatus(qv::fillPlaceholders(text(u"Чтение технических метаданных (%d)…"), {newCount}), Severity::information);
    QList<QUrl> newURLs;
    newURLs.reserve(newTracks.size());
    for (const AudioFile &track : std::as_const(newTracks))
        newURLs.append(track.url);
    auto technicalTask = m_services.technicalMetadataExtractor->analyze(newURLs);
    QList<AudioTechnicalMetadataResult> technical = co_await std::move(technicalTask);
    if (!self)
        co_return;

    // Keyed by the run's own tracks (the URLs it asked about, taken before the await), so a
    // track whose folder was renamed meanwhile still gets its analysis; merged by identifier.
    auto analysed = std::make_shared<qint64>(0);
    {
        auto merging = changeLibraryOffThread(
            [technical, newTracks, analysed](const QList<AudioFile> &library,
                                             const TrackLocations &) -> std::optional<QList<AudioFile>> {
                QHash<QString, QUuid> runTrackByKey;
                runTrackByKey.reserve(newTracks.size());
                for (const AudioFile &track : newTracks)
                    runTrackByKey.insert(urlKey(track.url), track.id);
                QHash<QUuid, AudioAnalysis> analysisMap;
                for (const AudioTechnicalMetadataResult &result : technical) {
                    if (!result.analysis)
                        continue;
                    const auto id = runTrackByKey.constFind(urlKey(result.url));
                    if (id != runTrackByKey.constEnd() && !analysisMap.contains(*id))
                        analysisMap.insert(*id, *result.analysis);
                }
                *analysed = analysisMap.size();
                return mergedInto(
                    library, analysisMap, [&](qsizetype i) { return library[i].id; },
                    [](AudioFile &track, const AudioAnalysis &analysis) { track.analysis = analysis; });
            });
        if (!co_await std::move(merging))
            co_return;
    }
    releaseOffThread(std::move(technical));
    setBusy(&AppViewModel::m_isAnalyzingTechnicalMetadata, false);

    // Tag reading, merged by identifier into the tracks that are still there.
    setBusy(&AppViewModel::m_isReadingMetadata, true);
    setStatus(qv::fillPlaceholders(text(u"Чтение тегов и обложек (%d)…"), {newCount}), Severity::information);
    auto tagTask = m_services.metadataExtractor->read(newTracks);
    QList<AudioMetadataReadResult> tags = co_await std::move(tagTask);
    if (!self)
        co_return;

    // Merged by identifier into the tracks that are still there.
    auto tagged = std::make_shared<qint64>(0);
    {
        auto merging = changeLibraryOffThread(
            [tags, tagged](const QList<AudioFile> &library, const TrackLocations &) -> std::optional<QList<AudioFile>> {
                QHash<QUuid, AudioMetadata> tagMap;
                for (const AudioMetadataReadResult &result : tags) {
                    if (result.metadata && !tagMap.contains(result.audioFileID))
                        tagMap.insert(result.audioFileID, *result.metadata);
                }
                *tagged = tagMap.size();
                return mergedInto(
                    library, tagMap, [&](qsizetype i) { return library[i].id; },
                    [](AudioFile &track, const AudioMetadata &read) { track.metadata = track.metadata.merged(read); });
            });
        if (!co_await std::move(merging))
            co_return;
    }
    releaseOffThread(std::move(tags));
    for (const AudioFile &track : std::as_const(newTracks))
        m_tracksWithPendingTags.remove(track.id);
    // From here the run only makes bookmarks and saves: a quit waits for that save.
    const WorkToSave toSave(this);
    setBusy(&AppViewModel::m_isReadingMetadata, false);

    // Bookmarks of the inputs (each byte-distinct one once) and of the new tracks' files.
    auto sourceTask = m_services.libraryPersistenceStore->bookmarkData(urls);
    const QHash<QUrl, QByteArray> sourceMap = co_await std::move(sourceTask);
    if (!self)
        co_return;
    {
        QHash<QString, QByteArray> byKey;
        for (auto it = sourceMap.constBegin(); it != sourceMap.constEnd(); ++it)
            byKey.insert(urlKey(it.key()), it.value());
        for (const QUrl &url : std::as_const(urls)) {
            const auto it = byKey.constFind(urlKey(url));
            if (it != byKey.constEnd() && !m_sourceBookmarks.contains(*it))
                m_sourceBookmarks.append(*it);
        }
    }
    // The run's tracks where they are now (a folder renamed while the run waited moved them),
    // each bookmark then given to the track it was asked for, by identifier.
    QSet<QUuid> mine;
    mine.reserve(newTracks.size());
    for (const AudioFile &track : std::as_const(newTracks))
        mine.insert(track.id);
    QList<QUrl> currentURLs;
    QHash<QString, QUuid> askedFor;
    currentURLs.reserve(newTracks.size());
    for (const auto &entry : m_locations) {
        if (mine.contains(entry->id) && !askedFor.contains(entry->urlKey)) {
            currentURLs.append(entry->url);
            askedFor.insert(entry->urlKey, entry->id);
        }
    }
    auto trackTask = m_services.libraryPersistenceStore->bookmarkData(currentURLs);
    QHash<QUrl, QByteArray> trackMap = co_await std::move(trackTask);
    if (!self)
        co_return;
    {
        // Matched on a pool thread: standardizing tens of thousands of URLs is too long a step
        // for this one.
        using TrackBookmark = std::pair<QUuid, QByteArray>;
        auto matching = qv::runOn(qv::cpuPool(), [trackMap, askedFor] {
            std::vector<TrackBookmark> matched;
            matched.reserve(size_t(trackMap.size()));
            for (auto it = trackMap.constBegin(); it != trackMap.constEnd(); ++it) {
                const auto id = askedFor.constFind(urlKey(it.key()));
                if (id != askedFor.constEnd())
                    matched.emplace_back(*id, it.value());
            }
            return matched;
        });
        const std::vector<TrackBookmark> matched = co_await std::move(matching);
        if (!self)
            co_return;
        // Which of the run's tracks are still in the library (one pass, no set of the library).
        QSet<QUuid> present;
        for (const auto &entry : m_locations) {
            if (mine.contains(entry->id))
                present.insert(entry->id);
        }
        // A track removed while the run waited gets no bookmark either.
        for (const auto &[id, bookmark] : matched) {
            if (present.contains(id))
                m_trackBookmarks.insert(id, bookmark);
        }
        releaseOffThread(std::move(trackMap));
    }

    const qint64 analysedCount = *analysed;
    const qint64 taggedCount = *tagged;
    QString message = qv::fillPlaceholders(text(u"Добавлено треков: %d."), {newCount});
    if (newCount - analysedCount < 1)
        message += text(u" Технические метаданные прочитаны для всех треков.");
    else
        message += qv::fillPlaceholders(text(u" Технические метаданные недоступны для %d."), {newCount - analysedCount});
    if (newCount - taggedCount < 1)
        message += qv::fillPlaceholders(text(u" Теги прочитаны для %d."), {taggedCount});
    else
        message += qv::fillPlaceholders(text(u" Теги недоступны для %d."), {newCount - taggedCount});
    if (skipped >= 1)
        message += qv::fillPlaceholders(text(u" Пропущено: %d."), {skipped});

    auto saveTask = persistLibrary();
    const bool saved = co_await std::move(saveTask);
    if (!self)
        co_return;
    message += saved ? text(u" Библиотека сохранена.") : text(u" Не удалось сохранить библиотеку.");
    const bool warning = skipped > 0 || analysedCount < newCount || taggedCount < newCount || !saved;
    setStatus(message, warning ? Severity::warning : Severity::information);
    recomputeDuplicateGroups();
    closeScopes();
    releaseOffThread(std::move(newTracks));
    releaseOffThread(std::move(newURLs));
    if (newCount >= kReleaseOffThreadFrom)
        m_preparer->start([] { qv::returnFreeMemory(); });
    emit importFinished();
}

} // namespace qv
