#include "App/AppViewModel.h"

#include "Core/Services/ArtworkCache.h"
#include "Core/Services/ArtworkSweep.h"
#include "Core/Services/FolderWatcher.h"
#include "Platform/Async.h"
#include "Platform/Bookmark.h"
#include "Platform/FileUrl.h"
#include "Platform/Logging.h"
#include "Platform/Text.h"
#include "Core/Localization/Localization.h"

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

// Group identifiers are fresh on every run, so only the grouped tracks tell a real change.
bool sameGroupedTracks(const QList<DuplicateGroup> &a, const QList<DuplicateGroup> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(a[i].tracks == b[i].tracks))
            return false;
    }
    return true;
}

} // namespace

AppViewModel::AppViewModel(QObject *parent) : AppViewModel(AppViewModelServices::makeDefault(), parent) {}

AppViewModel::AppViewModel(AppViewModelServices services, QObject *parent)
    : QObject(parent),
      m_folderWatcher(std::make_unique<FolderWatcher>()),
      m_services(std::move(services))
{
    qv::assertMainThread("AppViewModel");
    m_services.completeWithDefaults();
    m_memoryReturn.setSingleShot(true);
    m_memoryReturn.setInterval(std::chrono::seconds(1));
    connect(&m_memoryReturn, &QTimer::timeout, this, &AppViewModel::returnFreeMemoryIfQuiet);
    // A watched-folder change that came while the library was busy is scanned once it is idle.
    connect(this, &AppViewModel::busyChanged, this, &AppViewModel::scanPendingChangeWhenIdle);
    // Connected before any screen is: whoever hears of a new selection or tab finds the draft
    // already rebuilt.
    connect(this, &AppViewModel::selectionChanged, this, &AppViewModel::followSelectionWithDraft);
    connect(this, &AppViewModel::inspectorTabChanged, this, &AppViewModel::followSelectionWithDraft);
    startRestore();
}

AppViewModel::~AppViewModel() = default;

QString AppViewModel::text(const char16_t *key)
{
    return Localization::shared().text(QString::fromUtf16(key));
}

bool sameFieldValue(const std::optional<QUrl> &current, const std::optional<QUrl> &value)
{
    return current.has_value() == value.has_value() && (!value || qv::urlText(*value) == qv::urlText(*current));
}

// --- observable fields ---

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
    ++m_selectionRequests;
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

bool AppViewModel::isMetadataTabShown() const
{
    return m_inspectorTab == InspectorTab::metadata && !m_selectedAudioFileIDs.isEmpty();
}

void AppViewModel::followSelectionWithDraft()
{
    if (!isMetadataTabShown()) {
        // The next time the tab comes on screen it starts from the selection as it is then.
        m_draftSelection.reset();
        return;
    }
    // The anchor alone changing is no new selection.
    if (m_draftSelection == m_selectedAudioFileIDs)
        return;
    m_draftSelection = m_selectedAudioFileIDs;
    setMetadataEditDraft(MetadataEditDraft(selectedAudioFiles()));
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

void AppViewModel::returnFreeMemoryWhenQuiet()
{
    // Started again by each end, so a burst of ends (a save, then the duplicate groups) gives
    // one return after the last.
    m_memoryReturn.start();
}

void AppViewModel::returnFreeMemoryIfQuiet()
{
    // Work still running frees more when it ends, and a trim meanwhile would hold the heaps'
    // locks while it allocates: tried again later.
    if (isLibraryProcessing() || m_duplicateGroupsPending || m_workToSave > 0) {
        m_memoryReturn.start();
        return;
    }
    returnFreeMemoryNow();
}

void AppViewModel::returnFreeMemoryNow()
{
    // On the worker, behind whatever it still has queued (a sweep, a release).
    qv::startOn(m_state.worker().pool(), [give = m_services.returnFreeMemory] { give(); });
}

void AppViewModel::setStatus(const QString &message, Severity severity, ServiceMessages serviceMessages)
{
    ++m_statusSerial;
    setLibraryStatus(LibraryStatus{message, severity, std::move(serviceMessages)});
}

void AppViewModel::presentLibraryError(const QString &message, ServiceMessages serviceMessages)
{
    // Held before the message changes, so that its observers see them.
    m_libraryErrorServiceMessages = serviceMessages;
    setLibraryErrorMessage(message);
    setStatus(message, Severity::error, std::move(serviceMessages));
    setLibraryErrorPresented(true);
}

void AppViewModel::assignLibrary(QList<AudioFile> library, bool changed)
{
    m_state.assign(std::move(library));
    if (changed)
        emit libraryChanged();
}

QCoro::Task<bool> AppViewModel::changeLibraryOffThread(LibraryState::LibraryChange change)
{
    QPointer<AppViewModel> self(this);
    auto changing = m_state.changeOffThread(std::move(change));
    const std::optional<bool> changed = co_await std::move(changing);
    if (!self || !changed)
        co_return false;
    if (*changed)
        emit libraryChanged();
    co_return true;
}

void AppViewModel::setDuplicateGroups(QList<DuplicateGroup> groups)
{
    const bool same = sameGroupedTracks(groups, m_duplicateGroups);
    applyDuplicateGroups(std::move(groups), same);
}

void AppViewModel::applyDuplicateGroups(QList<DuplicateGroup> groups, bool same)
{
    m_duplicateGroupsPending = false;
    QList<DuplicateGroup> previous = std::exchange(m_duplicateGroups, std::move(groups));
    // A group can hold tens of thousands of records (one file copied into many folders):
    // freeing them is a long step of its own.
    qsizetype records = 0;
    for (const DuplicateGroup &group : std::as_const(previous))
        records += group.tracks.size();
    if (records >= LibraryState::kReleaseOffThreadFrom)
        m_state.releaseOffThread(std::move(previous));
    else
        previous = {};
    // The search's own copies and tables are gone now.
    returnFreeMemoryWhenQuiet();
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
    if (library().size() < backgroundThreshold) {
        setDuplicateGroups(m_services.duplicateSearch->findDuplicates(library()));
        return;
    }
    m_duplicateGroupsPending = true;
    // Started here, not on a later turn: the search is queued on the worker now, ahead of the
    // work asked for after it (a save, the return of free memory).
    qv::fireAndForget(findDuplicateGroups(generation));
}

QCoro::Task<> AppViewModel::findDuplicateGroups(quint64 generation)
{
    QPointer<AppViewModel> self(this);
    auto finding = qv::runOn(m_state.worker(), [search = m_services.duplicateSearch, library = m_state.library()]() mutable {
        // Only what the search reads, as shared values (a tenth of the records), so the shared
        // list is let go of soon and a change of the library on the main thread meanwhile
        // seldom has to copy it; the groups take their records from the library when they land.
        std::vector<DuplicateCandidate> candidates;
        candidates.reserve(size_t(library.size()));
        for (const AudioFile &track : std::as_const(library))
            candidates.push_back(DuplicateCandidate::of(track));
        library = {};
        return std::make_shared<const DuplicatePositions>(search->findDuplicatePositions(candidates));
    });
    const std::shared_ptr<const DuplicatePositions> found = co_await std::move(finding);
    if (!self)
        co_return;
    // Taking the records of the groups copies one record per grouped track (tens of thousands
    // for a file imported from many folders) and comparing them with the held groups reads as
    // many: both run on the worker over shared copies, and the main thread only swaps the
    // groups in. A library replaced meanwhile has them taken again from the new one, so they
    // are those of the library as it is when they land.
    struct Taken {
        QList<DuplicateGroup> groups;
        bool same = false;
    };
    auto taking = m_state.latest<Taken>(
        m_state.worker(),
        [this, found](std::optional<Taken> &) {
            return [search = m_services.duplicateSearch, found, library = m_state.library(),
                    held = m_duplicateGroups]() mutable {
                Taken taken;
                taken.groups = search->groupsOf(*found, library);
                library = {};
                taken.same = sameGroupedTracks(taken.groups, held);
                return taken;
            };
        },
        [this, generation] { return generation == m_duplicateGeneration; });
    std::optional<Taken> taken = co_await std::move(taking);
    if (!self || !taken)
        co_return;
    // Only the latest request sets the groups, so the held ones are still those compared with.
    applyDuplicateGroups(std::move(taken->groups), taken->same);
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
    ServiceMessages loadErrorMessages;
    try {
        auto load = m_services.libraryPersistenceStore->load();
        snapshot = co_await std::move(load);
    } catch (const LibraryStoreError &error) {
        loadError = error.message();
        loadErrorMessages = error.serviceMessages();
    } catch (const std::exception &error) {
        loadError = QString::fromUtf8(error.what());
        loadErrorMessages = qv::serviceMessagesOf(error);
    }
    if (!self)
        co_return;

    if (loadError) {
        // The saved library exists but could not be read: writing now would replace it with
        // whatever this run holds, so nothing is saved for the rest of the run.
        m_storeWritesBlocked = true;
        setStatus(qv::fillPlaceholders(text(u"Не удалось восстановить сохранённую библиотеку: %@"), {*loadError}),
                  Severity::error, std::move(loadErrorMessages));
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
    auto prepare = qv::runOn(m_state.worker(), [tracks = std::move(result.tracks)]() mutable {
        return LibraryState::prepareLibrary(std::move(tracks));
    });
    LibraryState::PreparedLibrary prepared = co_await std::move(prepare);
    if (!self)
        co_return;

    const bool changed = !(prepared.library.isEmpty() && library().isEmpty());
    m_state.assign(prepared);
    m_trackBookmarks = std::move(prepared.trackBookmarks);
    if (changed)
        emit libraryChanged();
    m_sourceBookmarks = sourceBookmarks;
    setSelection({}, m_lastSelectedTrackID);

    const qint64 count = library().size();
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
    // What the duplicate search takes for itself goes back once it is done; the restore's own
    // intermediate forms went back before the library came here.
    returnFreeMemoryNow();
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
    QMetaObject::invokeMethod(this, &AppViewModel::finishQuitWhenIdle, Qt::QueuedConnection);
}

void AppViewModel::finishQuitWhenIdle()
{
    if (m_workToSave > 0 || !m_quitting || m_quitAsking)
        return;
    if (isLibraryUnsaved()) {
        if (!m_quitSaveRetried) {
            // The disk may have room again, or the store may answer now: one more try.
            m_quitSaveRetried = true;
            setStatus(text(u"Сохранение библиотеки перед выходом…"), Severity::information);
            persistInBackground();
            return;
        }
        m_quitAsking = true;
        setStatus(qv::fillPlaceholders(text(u"Не удалось сохранить библиотеку: %@."), {m_saveFailureCause}),
                  Severity::error, m_saveFailureServiceMessages);
        emit quitSaveFailed(m_saveFailureCause);
        return;
    }
    emit readyToQuit();
}

void AppViewModel::prepareToQuit()
{
    qv::assertMainThread("AppViewModel::prepareToQuit");
    if (m_quitAsking)
        return; // the user is being asked already
    if (!m_quitting) {
        m_quitting = true;
        m_quitSaveRetried = false;
        if (hasWorkToSave())
            setStatus(text(u"Сохранение библиотеки перед выходом…"), Severity::information);
    }
    // Nothing to wait for: answered on a later turn all the same, as when work ends.
    ++m_workToSave;
    workToSaveEnded();
}

void AppViewModel::cancelQuit()
{
    m_quitting = false;
    m_quitAsking = false;
    m_quitSaveRetried = false;
}

void AppViewModel::quitWithoutSaving()
{
    m_quitAsking = false;
    m_quitUnsaved = true;
    QMetaObject::invokeMethod(this, &AppViewModel::finishQuitWhenIdle, Qt::QueuedConnection);
}

QString AppViewModel::saveFailureCauseOf(std::exception_ptr failure, ServiceMessages &serviceMessages)
{
    serviceMessages.clear();
    try {
        std::rethrow_exception(failure);
    } catch (const LibraryStoreError &error) {
        if (error.isNoSpace())
            return text(u"на диске нет свободного места");
        if (error.kind() == LibraryStoreError::Kind::readOnly)
            return text(u"папка данных доступна только для чтения");
        if (error.kind() == LibraryStoreError::Kind::locked)
            return text(u"библиотека открыта в другом окне Quorvel");
        serviceMessages = error.serviceMessages();
        return error.message();
    } catch (const std::exception &error) {
        serviceMessages = qv::serviceMessagesOf(error);
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return text(u"неизвестная ошибка");
}

QCoro::Task<bool> AppViewModel::persistLibrary()
{
    if (m_storeWritesBlocked)
        co_return false;
    const WorkToSave saving(this);
    const quint64 request = ++m_saveRequests;
    // No import or tag edit writes covers now: a cover older than this moment that no track
    // names belongs to none (sweepUnnamedArtwork).
    const std::optional<QDateTime> quietSince =
        isLibraryProcessing() ? std::nullopt : std::optional<QDateTime>(QDateTime::currentDateTimeUtc());
    // Kept only for the sweep: a copy held while the store writes would have the next change
    // of a record (a tag run merges every second) copy every record of the library.
    const QList<AudioFile> savedLibrary = quietSince ? library() : QList<AudioFile>();
    // The state is taken now (shared copies, no per-track work); the per-track snapshot is
    // built on the serial worker, so saves still reach the store in the order they were asked.
    QPointer<AppViewModel> self(this);
    // Through runOn, which moves the snapshot out rather than leaving a copy in a future that
    // this frame would release on the main thread once the store let go of its own: by then
    // the library may have changed, and freeing every record of a large snapshot takes long.
    auto built = qv::runOn(
        m_state.worker(), [library = m_state.library(), bookmarks = m_trackBookmarks, sources = m_sourceBookmarks,
                    unavailable = m_unavailableTracks] {
            LibraryPersistenceSnapshot snapshot;
            snapshot.sourceBookmarks = sources;
            // Spelled out by the store, row by row.
            snapshot.trackBookmarks = bookmarks;
            snapshot.tracks.reserve(library.size() + unavailable.size());
            QSet<QUuid> shown;
            if (!unavailable.isEmpty())
                shown.reserve(library.size());
            for (const AudioFile &track : library) {
                PersistedLibraryTrack persisted{track, std::nullopt};
                if (!unavailable.isEmpty())
                    shown.insert(track.id);
                snapshot.tracks.append(std::move(persisted));
            }
            // The tracks not found at the start stay as they were saved (their rows keep their
            // place in the library's order). One whose file was imported again meanwhile (its
            // drive came back) keeps its earlier row, so the restore, which keeps a file's first
            // record, gives the old one back with its identifier, tags and analysis.
            for (const PersistedLibraryTrack &track : unavailable) {
                if (!shown.contains(track.audioFile.id))
                    snapshot.tracks.append(track);
            }
            return snapshot;
        });
    LibraryPersistenceSnapshot snapshot = co_await std::move(built);
    if (!self)
        co_return false;
    std::exception_ptr failure;
    try {
        auto save = m_services.libraryPersistenceStore->save(std::move(snapshot));
        co_await std::move(save);
    } catch (...) {
        // The caller learns of it through librarySaved(false) and saveFailureCause().
        qv::logCaught(qv::lcStore(), "Saving the library");
        failure = std::current_exception();
    }
    const bool saved = !failure;
    if (self) {
        // Each save holds the whole library as it was asked for: a later one that succeeds
        // holds every change an earlier failed one did not get into the store.
        if (failure) {
            m_failedSave = std::max(m_failedSave, request);
            m_saveFailureCause = saveFailureCauseOf(failure, m_saveFailureServiceMessages);
        } else if (m_failedSave <= request) {
            m_failedSave = 0;
            m_saveFailureCause.clear();
            m_saveFailureServiceMessages.clear();
        }
    }
    if (self && saved && quietSince)
        sweepUnnamedArtwork(savedLibrary, *quietSince);
    if (self) {
        // The snapshot and the store's encoded records of every track were freed.
        returnFreeMemoryWhenQuiet();
        emit librarySaved(saved);
    }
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
    qv::startOn(m_state.worker().pool(), [folder = m_services.artworkCache->directoryPath(),
                     lists = QList<QList<AudioFile>>{saved, library(), unavailable},
                     quietSince] { qv::removeUnnamedArtwork(folder, lists, quietSince); });
}

void AppViewModel::persistInBackground()
{
    // Held from now: the save starts on a later turn, and a quit in between must wait for it.
    auto pending = std::make_shared<WorkToSave>(this);
    qv::startGuarded(this, [this, pending]() mutable -> QCoro::Task<> {
        auto save = persistLibrary();
        pending.reset();
        co_await std::move(save);
    });
}

} // namespace qv
