#include "App/AppViewModel.h"

#include "Core/Models/TagFields.h"
#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Platform/Async.h"
#include "Platform/Logging.h"
#include "Platform/Text.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace qv {

// Tag edits of the selected tracks: the artwork importer and the save run, a run of named steps.

using Severity = AppViewModel::LibraryStatus::Severity;

namespace {

// A run's progress saves keep the disk and the processors free for the writes for this many
// times as long as the last save took.
constexpr int kProgressSaveQuietFactor = 3;

// The text an error carries, shown as it is: validation, tag writer and file-system errors
// already speak to the user.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MetadataEditValidationError &e) {
        return e.description();
    } catch (const AudioMetadataWriter::MetadataWriterError &e) {
        return e.errorDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        qv::logCaught(qv::lcTags(), "A tag edit");
        return QStringLiteral("Unknown error");
    }
}

} // namespace

void AppViewModel::handleArtworkImport(const FileImporterResult &result)
{
    qv::assertMainThread("AppViewModel::handleArtworkImport");
    if (result.errorDescription) {
        presentLibraryError(qv::fillPlaceholders(text(u"Не удалось получить доступ к выбранной обложке: %@"),
                                                 {*result.errorDescription}));
        return;
    }
    if (result.urls.isEmpty())
        return;
    const QUrl url = result.urls.first();
    qv::startGuarded(this, [this, url] { return loadArtwork(url); });
}

QCoro::Task<> AppViewModel::loadArtwork(QUrl url)
{
    QPointer<AppViewModel> self(this);
    const std::shared_ptr<ArtworkCache> cache = m_services.artworkCache;
    QByteArray bytes;
    std::exception_ptr failure;
    try {
        auto reading = cache->loadImageData(url);
        bytes = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        presentLibraryError(
            qv::fillPlaceholders(text(u"Не удалось прочитать выбранную обложку: %@"), {errorText(failure)}),
            qv::serviceMessagesOf(failure));
        co_return;
    }
    // Two successive changes, as an editor would make them: the bytes, then the mode.
    MetadataEditDraft draft = m_metadataEditDraft;
    draft.artworkData = std::move(bytes);
    setMetadataEditDraft(draft);
    draft.artworkMode = ArtworkEditMode::replace;
    setMetadataEditDraft(draft);
}

void AppViewModel::applyMetadataEditDraft()
{
    qv::assertMainThread("AppViewModel::applyMetadataEditDraft");
    if (selectedAudioFiles().isEmpty()) {
        presentLibraryError(text(u"Выберите хотя бы один трек перед изменением метаданных."));
        return;
    }
    if (!m_metadataEditDraft.hasChanges()) {
        setStatus(text(u"Выберите хотя бы одно поле метаданных."), Severity::warning);
        return;
    }
    if (!checkTagSaveCanBeKept())
        return;
    // A track an import has not read yet holds empty tags: writing the edit over that record
    // would put those empty tags into its file.
    if (!checkTagEditAllowed(m_selectedAudioFileIDs))
        return;
    qv::startGuarded(this, [this] { return applyMetadataEdits(); });
}

bool AppViewModel::checkTagSaveCanBeKept()
{
    // The files would hold tags that the library could not keep: after a restart it would show
    // the old ones, and the next edit would write them back into the files.
    if (!m_storeWritesBlocked)
        return true;
    presentLibraryError(text(u"Сохранение библиотеки отключено в этом сеансе, поэтому метаданные не изменены: "
                             u"файлы не тронуты."));
    return false;
}

void AppViewModel::mergeMetadata(const QHash<QUuid, AudioMetadata> &records)
{
    if (m_state.mergeMetadata(records))
        emit libraryChanged();
}

// One run of the tag edit: what it was started with, what it has written, and its steps. It
// lives in the frame of applyMetadataEdits, which calls the steps in order. A step that returns
// false ends the run there: the view model went away while it waited. An error of a step is
// kept (failed()): the steps after it are skipped, and the run ends by keeping what it wrote.
class AppViewModel::TagEditRun {
public:
    explicit TagEditRun(AppViewModel &model);
    TagEditRun(const TagEditRun &) = delete;
    TagEditRun &operator=(const TagEditRun &) = delete;

    // False, with the model's warning or alert, while a selected track waits for its tags or
    // the library could not keep the tags the files would hold.
    bool mayStart() const;
    // Holds the quit back from here on, and says on the status line that the run is under way.
    void begin();
    // A bad number or missing artwork bytes stops the run before any file is touched.
    void checkEdit();
    // Every selected track gets its own copy of a replacing image, named by its identifier.
    QCoro::Task<bool> storeArtwork();
    // Writes the edit into each selected file, one after another, putting what the files now
    // hold into the library and the store as it goes; stops at an error or when the
    // application quits.
    QCoro::Task<bool> writeFiles();
    // Waits for a progress save of the run that is still under way.
    QCoro::Task<bool> progressSaveEnded() const;
    bool failed() const { return bool(m_failure); }
    // The end of a run that an error stopped: the tracks already written go into the library
    // and the store, so the library never shows tags that their files no longer hold.
    QCoro::Task<> keepWrittenAndReportFailure();
    // The end of a run that wrote every file it came to: the last records merged, the library
    // saved, and the outcome on the status line.
    QCoro::Task<> saveAndReport();

private:
    // Runs one piece of the work, keeping the error it throws. False when the model went away.
    template <typename Work>
    QCoro::Task<bool> attempt(Work work);
    // Stores one track's copy of the picture, named by its identifier, and notes where it went.
    QCoro::Task<> storeArtworkCopy(QUuid id);
    // Writes the edit into one track's file and keeps the record of what the file now holds.
    QCoro::Task<> writeTrack(const AudioFile &track);
    // After each written file: a progress save when one is due, else a batch merge when one is
    // ready.
    void followWrites();
    void saveProgress();
    // Puts at most `limit` of the records the library does not hold yet into it, so that one
    // turn of the main thread merges a batch.
    void mergeWritten(qsizetype limit);
    // Puts the rest of the written records into the library and saves it: whether it was
    // saved; none when the model went away.
    QCoro::Task<std::optional<bool>> saveWritten();

    AppViewModel &m_model;
    QPointer<AppViewModel> m_self;
    // The run works from its own copies: the selection and the draft may change while it
    // waits, and every track must get the same edit that the run was started with.
    const QSet<QUuid> m_selection;
    const MetadataEditDraft m_draft;
    const qint64 m_count;
    const bool m_replacesArtwork;
    // The cover is left alone: the record's artworkLocation is the cached copy of the picture
    // the file holds, which must stay when that copy is gone.
    const AudioMetadataWriter::ArtworkIntent m_intent;
    const TagFieldSet m_edited;
    const std::shared_ptr<ArtworkCache> m_cache;
    const std::shared_ptr<AudioMetadataWriter> m_writer;
    std::optional<WorkToSave> m_toSave;
    QHash<QUuid, QUrl> m_artworkMap;
    // Tracks whose files now hold the new tags, with those tags.
    QHash<QUuid, AudioMetadata> m_written;
    // Those the library does not hold yet; the ones merged before are never compared or merged
    // again.
    QHash<QUuid, AudioMetadata> m_unmerged;
    // A quit ended the run before every selected file was written.
    bool m_stoppedByQuit = false;
    std::exception_ptr m_failure;
    // A save of this run is under way.
    const std::shared_ptr<bool> m_progressSave = std::make_shared<bool>(false);
    std::chrono::steady_clock::time_point m_lastSave;
    const std::shared_ptr<std::chrono::steady_clock::time_point> m_nextSaveAllowed =
        std::make_shared<std::chrono::steady_clock::time_point>();
};

AppViewModel::TagEditRun::TagEditRun(AppViewModel &model)
    : m_model(model), m_self(&model), m_selection(model.m_selectedAudioFileIDs), m_draft(model.m_metadataEditDraft),
      m_count(m_selection.size()),
      m_replacesArtwork(m_draft.artworkMode == ArtworkEditMode::replace && m_draft.artworkData),
      m_intent(m_draft.artworkMode == ArtworkEditMode::unchanged ? AudioMetadataWriter::ArtworkIntent::unchanged
                                                                 : AudioMetadataWriter::ArtworkIntent::write),
      m_edited(editedFields(m_draft)), m_cache(model.m_services.artworkCache),
      m_writer(model.m_services.metadataWriter)
{
}

bool AppViewModel::TagEditRun::mayStart() const
{
    return m_model.checkTagEditAllowed(m_selection) && m_model.checkTagSaveCanBeKept();
}

void AppViewModel::TagEditRun::begin()
{
    m_toSave.emplace(&m_model);
    m_model.setBusy(&AppViewModel::m_isApplyingMetadataEdits, true);
    m_model.setStatus(qv::fillPlaceholders(text(u"Применение изменений метаданных (%d)…"), {m_count}),
                      Severity::information);
}

void AppViewModel::TagEditRun::checkEdit()
{
    try {
        for (const AudioFile &track : m_model.selectedAudioFiles())
            (void)m_draft.applying(track.metadata);
    } catch (...) {
        m_failure = std::current_exception();
    }
}

template <typename Work>
QCoro::Task<bool> AppViewModel::TagEditRun::attempt(Work work)
{
    try {
        auto working = work();
        co_await std::move(working);
    } catch (...) {
        m_failure = std::current_exception();
    }
    co_return bool(m_self);
}

QCoro::Task<> AppViewModel::TagEditRun::storeArtworkCopy(QUuid id)
{
    auto storing = m_cache->store(*m_draft.artworkData, id);
    const QUrl stored = co_await std::move(storing);
    m_artworkMap.insert(id, stored);
}

QCoro::Task<bool> AppViewModel::TagEditRun::storeArtwork()
{
    if (!m_replacesArtwork)
        co_return true;
    // A list of its own: the run writes the library back while it walks these tracks.
    const QList<AudioFile> tracks = m_model.selectedAudioFiles().toList();
    for (const AudioFile &track : tracks) {
        auto storing = attempt([this, &track] { return storeArtworkCopy(track.id); });
        if (!co_await std::move(storing))
            co_return false;
        if (m_failure)
            break;
    }
    co_return true;
}

QCoro::Task<bool> AppViewModel::TagEditRun::writeFiles()
{
    // The selected tracks only, copied: a copy of the whole list would share the library's
    // records, and each merge would then copy every one of them.
    QList<AudioFile> working;
    for (const AudioFile &track : m_model.library())
        if (m_selection.contains(track.id))
            working.append(track);
    m_lastSave = std::chrono::steady_clock::now();
    *m_nextSaveAllowed = m_lastSave;
    for (const AudioFile &track : std::as_const(working)) {
        if (m_model.m_quitting) {
            // The application is quitting: what is written is saved at the end, the rest of
            // the files stay as they are.
            m_stoppedByQuit = true;
            break;
        }
        auto writing = attempt([this, &track] { return writeTrack(track); });
        if (!co_await std::move(writing))
            co_return false;
        if (m_failure)
            break;
        followWrites();
    }
    co_return true;
}

QCoro::Task<> AppViewModel::TagEditRun::writeTrack(const AudioFile &track)
{
    AudioMetadata updated = m_draft.applying(track.metadata);
    if (m_replacesArtwork && !m_artworkMap.contains(track.id)) {
        // A selected track that was not in the library when the images were stored.
        auto storing = storeArtworkCopy(track.id);
        co_await std::move(storing);
        if (!m_self)
            co_return;
    }
    const auto artwork = m_artworkMap.constFind(track.id);
    if (artwork != m_artworkMap.constEnd())
        updated.artworkLocation = *artwork;
    // Only the fields of the edit are written: the file keeps every other one as it has it,
    // also where the record is older than the file.
    // The record takes what the file now holds, so library and file agree.
    auto writing = m_writer->writeAndReadBack(updated, track.url, {}, m_intent, m_edited);
    std::optional<AudioMetadata> onDisk = co_await std::move(writing);
    if (!m_self)
        co_return;
    if (onDisk) {
        onDisk->artworkLocation = updated.artworkLocation;
        updated = std::move(*onDisk);
    }
    m_written.insert(track.id, updated);
    m_unmerged.insert(track.id, updated);
}

void AppViewModel::TagEditRun::followWrites()
{
    // Each written file's record goes into the library and the store as the run goes (at most
    // one save per interval), so quitting or a crash mid-run leaves the store holding what the
    // written files hold.
    const auto now = std::chrono::steady_clock::now();
    // Nor while another reader (a search, a view's rows) holds the list for a moment: the save
    // first merges what was written, which would copy every record; it waits for the next file.
    const bool detached = m_model.library().isDetached();
    if (!*m_progressSave && now - m_lastSave >= m_model.m_tagRunSaveInterval && now >= *m_nextSaveAllowed && detached)
        saveProgress();
    // Written records go into the library a batch at a time between saves: a merge compares,
    // assigns and indexes each on the main thread, then every view looks at the library again,
    // so one merge of the thousands written during a slow save would hold the window up. Never
    // while a save's snapshot shares the list: the merge would copy it.
    else if (m_unmerged.size() >= m_model.m_tagRunMergeBatch && !*m_progressSave && detached)
        mergeWritten(m_model.m_tagRunMergeBatch);
}

void AppViewModel::TagEditRun::saveProgress()
{
    // A save of a large library goes over every record and competes with the writes for the
    // processors and the disk: the next one starts only after a quiet stretch a few times as
    // long as the last one took, so the saves never take more than a small share of the run,
    // however large the library.
    mergeWritten(m_unmerged.size());
    m_lastSave = std::chrono::steady_clock::now();
    *m_progressSave = true;
    qv::startGuarded(&m_model, [model = &m_model, progressSave = m_progressSave, nextSaveAllowed = m_nextSaveAllowed,
                                started = m_lastSave]() -> QCoro::Task<> {
        auto saving = model->persistLibrary();
        co_await std::move(saving);
        const auto ended = std::chrono::steady_clock::now();
        *nextSaveAllowed = ended + (ended - started) * kProgressSaveQuietFactor;
        *progressSave = false;
    });
}

void AppViewModel::TagEditRun::mergeWritten(qsizetype limit)
{
    if (m_unmerged.size() <= limit) {
        m_model.mergeMetadata(m_unmerged);
        m_unmerged.clear();
        return;
    }
    QHash<QUuid, AudioMetadata> batch;
    batch.reserve(limit);
    for (auto it = m_unmerged.begin(); it != m_unmerged.end() && batch.size() < limit;) {
        batch.insert(it.key(), std::move(it.value()));
        it = m_unmerged.erase(it);
    }
    m_model.mergeMetadata(batch);
}

QCoro::Task<bool> AppViewModel::TagEditRun::progressSaveEnded() const
{
    // While it builds its snapshot the save shares the library's list, and a merge then would
    // copy every record of a large library on this thread.
    while (*m_progressSave && m_self)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return bool(m_self);
}

QCoro::Task<std::optional<bool>> AppViewModel::TagEditRun::saveWritten()
{
    mergeWritten(m_unmerged.size());
    auto saving = m_model.persistLibrary();
    const bool saved = co_await std::move(saving);
    if (!m_self)
        co_return std::nullopt;
    // The groups depend on the tags and on the files' sizes, and the written files have new
    // ones whether or not the library could be saved.
    if (!m_written.isEmpty())
        m_model.recomputeDuplicateGroups();
    co_return saved;
}

QCoro::Task<> AppViewModel::TagEditRun::keepWrittenAndReportFailure()
{
    if (!m_written.isEmpty()) {
        auto saving = saveWritten();
        if (!co_await std::move(saving))
            co_return;
    }
    m_model.setBusy(&AppViewModel::m_isApplyingMetadataEdits, false);
    m_model.presentLibraryError(errorText(m_failure), qv::serviceMessagesOf(m_failure));
}

QCoro::Task<> AppViewModel::TagEditRun::saveAndReport()
{
    auto saving = saveWritten();
    const std::optional<bool> saved = co_await std::move(saving);
    if (!saved)
        co_return;
    m_model.setBusy(&AppViewModel::m_isApplyingMetadataEdits, false);
    if (!*saved) {
        // The files hold the new tags: the library keeps showing them (the next save of any
        // change stores them). Setting the old records back would have the next edit write
        // those old values into the files again.
        m_model.presentLibraryError(
            qv::fillPlaceholders(text(u"Теги записаны в файлы, но библиотеку не удалось сохранить: %@. "
                                      u"Она будет сохранена при следующем изменении или при выходе."),
                                 {m_model.m_saveFailureCause}),
            m_model.m_saveFailureServiceMessages);
        co_return;
    }
    if (m_stoppedByQuit) {
        // Says what the files hold now: only the written ones have the edit. The draft keeps
        // it for the rest.
        m_model.setStatus(
            qv::fillPlaceholders(text(u"Изменения метаданных применены к %d из %d, остальные треки оставлены "
                                      u"как были; библиотека сохранена."),
                                 {qint64(m_written.size()), m_count}),
            Severity::information);
        co_return;
    }
    m_model.setStatus(
        qv::fillPlaceholders(text(u"Изменения метаданных применены (%d), библиотека сохранена."), {m_count}),
        Severity::information);
    m_model.setMetadataEditDraft(MetadataEditDraft(m_model.selectedAudioFiles()));
}

QCoro::Task<> AppViewModel::applyMetadataEdits()
{
    TagEditRun run(*this);
    if (!run.mayStart())
        co_return;
    run.begin();
    run.checkEdit();
    if (!run.failed()) {
        auto storing = run.storeArtwork();
        if (!co_await std::move(storing))
            co_return;
    }
    if (!run.failed()) {
        auto writing = run.writeFiles();
        if (!co_await std::move(writing))
            co_return;
    }
    auto waiting = run.progressSaveEnded();
    if (!co_await std::move(waiting))
        co_return;
    if (run.failed()) {
        auto ending = run.keepWrittenAndReportFailure();
        co_await std::move(ending);
        co_return;
    }
    auto report = run.saveAndReport();
    co_await std::move(report);
}

} // namespace qv
