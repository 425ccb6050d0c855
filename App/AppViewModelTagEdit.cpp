#include "App/AppViewModel.h"

#include "Core/Models/TagFields.h"
#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Platform/Async.h"
#include "Platform/Logging.h"
#include "Platform/Text.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace qv {

// Tag edits of the selected tracks: the artwork importer and the save run.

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

// Stores one track's copy of the picture, named by its identifier, and notes where it went.
// Everything is taken by value or pointer: the run that awaits this keeps `map` alive.
QCoro::Task<> storeArtworkCopy(std::shared_ptr<ArtworkCache> cache, QByteArray data, QUuid id,
                               QHash<QUuid, QUrl> *map)
{
    auto storing = cache->store(data, id);
    const QUrl stored = co_await std::move(storing);
    map->insert(id, stored);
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

QCoro::Task<> AppViewModel::applyMetadataEdits()
{
    QPointer<AppViewModel> self(this);
    // The run works from its own copies: the selection and the draft may change while it
    // waits, and every track must get the same edit that the run was started with.
    const QSet<QUuid> selection = m_selectedAudioFileIDs;
    const MetadataEditDraft draft = m_metadataEditDraft;
    if (!checkTagEditAllowed(selection) || !checkTagSaveCanBeKept())
        co_return;
    const WorkToSave toSave(this);
    const qint64 count = selection.size();
    const std::shared_ptr<ArtworkCache> cache = m_services.artworkCache;
    const std::shared_ptr<AudioMetadataWriter> writer = m_services.metadataWriter;
    QHash<QUuid, QUrl> artworkMap;
    // Tracks whose files now hold the new tags, with those tags.
    QHash<QUuid, AudioMetadata> written;
    // Those the library does not hold yet; the ones merged before are never compared or merged
    // again.
    QHash<QUuid, AudioMetadata> unmerged;
    // A quit ended the run before every selected file was written.
    bool stoppedByQuit = false;

    setBusy(&AppViewModel::m_isApplyingMetadataEdits, true);
    setStatus(qv::fillPlaceholders(text(u"Применение изменений метаданных (%d)…"), {count}), Severity::information);

    // Ends the run on an error: the tracks already written go into the library and the store,
    // so the library never shows tags that their files no longer hold.
    std::exception_ptr failure;
    // A save of this run is under way.
    auto progressSave = std::make_shared<bool>(false);
    // Waits for it: while it builds its snapshot it shares the library's list, and a merge then
    // would copy every record of a large library on this thread.
    const auto progressSaveEnded = [progressSave, self]() -> QCoro::Task<bool> {
        while (*progressSave && self)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return bool(self);
    };

    // A bad number or missing artwork bytes stops the run before any file is touched.
    try {
        for (const AudioFile &track : selectedAudioFiles())
            (void)draft.applying(track.metadata);
    } catch (...) {
        failure = std::current_exception();
    }

    const bool replacesArtwork = draft.artworkMode == ArtworkEditMode::replace && draft.artworkData;
    if (!failure && replacesArtwork) {
        // Every track gets its own copy of the image, named by its identifier.
        // A list of its own: the run writes the library back while it walks these tracks.
        const QList<AudioFile> tracks = selectedAudioFiles().toList();
        for (const AudioFile &track : tracks) {
            try {
                auto storing = storeArtworkCopy(cache, *draft.artworkData, track.id, &artworkMap);
                co_await std::move(storing);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            if (failure)
                break;
        }
    }

    if (!failure) {
        // The cover is left alone: the record's artworkLocation is the cached copy of the picture
        // the file holds, which must stay when that copy is gone.
        const AudioMetadataWriter::ArtworkIntent intent = draft.artworkMode == ArtworkEditMode::unchanged
            ? AudioMetadataWriter::ArtworkIntent::unchanged
            : AudioMetadataWriter::ArtworkIntent::write;
        const TagFieldSet edited = editedFields(draft);
        // The selected tracks only, copied: a copy of the whole list would share the library's
        // records, and each merge below would then copy every one of them.
        QList<AudioFile> working;
        for (const AudioFile &track : library())
            if (selection.contains(track.id))
                working.append(track);
        // Each written file's record goes into the library and the store as the run goes (at
        // most one save per interval), so quitting or a crash mid-run leaves the store
        // holding what the written files hold.
        // At most `limit` of them, so that one turn of the main thread merges a batch.
        const auto mergeWritten = [&](qsizetype limit) {
            if (unmerged.size() <= limit) {
                mergeMetadata(unmerged);
                unmerged.clear();
                return;
            }
            QHash<QUuid, AudioMetadata> batch;
            batch.reserve(limit);
            for (auto it = unmerged.begin(); it != unmerged.end() && batch.size() < limit;) {
                batch.insert(it.key(), std::move(it.value()));
                it = unmerged.erase(it);
            }
            mergeMetadata(batch);
        };
        // A save of a large library goes over every record and competes with the writes for
        // the processors and the disk: the next one starts only after a quiet stretch a few
        // times as long as the last one took, so the saves never take more than a small share
        // of the run, however large the library.
        auto lastSave = std::chrono::steady_clock::now();
        const auto nextSaveAllowed = std::make_shared<std::chrono::steady_clock::time_point>(lastSave);
        const auto saveProgress = [&] {
            mergeWritten(unmerged.size());
            lastSave = std::chrono::steady_clock::now();
            *progressSave = true;
            qv::startGuarded(this, [this, progressSave, nextSaveAllowed, started = lastSave]() -> QCoro::Task<> {
                auto saving = persistLibrary();
                co_await std::move(saving);
                const auto ended = std::chrono::steady_clock::now();
                *nextSaveAllowed = ended + (ended - started) * kProgressSaveQuietFactor;
                *progressSave = false;
            });
        };
        for (const AudioFile &track : working) {
            if (!selection.contains(track.id))
                continue;
            if (m_quitting) {
                // The application is quitting: what is written is saved below, the rest of
                // the files stay as they are.
                stoppedByQuit = true;
                break;
            }
            try {
                AudioMetadata updated = draft.applying(track.metadata);
                if (replacesArtwork && !artworkMap.contains(track.id)) {
                    // A selected track that was not in the library when the images were stored.
                    auto storing = storeArtworkCopy(cache, *draft.artworkData, track.id, &artworkMap);
                    co_await std::move(storing);
                    if (!self)
                        co_return;
                }
                const auto artwork = artworkMap.constFind(track.id);
                if (artwork != artworkMap.constEnd())
                    updated.artworkLocation = *artwork;
                // Only the fields of the edit are written: the file keeps every other one as it
                // has it, also where the record is older than the file.
                // The record takes what the file now holds, so library and file agree.
                auto writing = writer->writeAndReadBack(updated, track.url, {}, intent, edited);
                std::optional<AudioMetadata> onDisk = co_await std::move(writing);
                if (!self)
                    co_return;
                if (onDisk) {
                    onDisk->artworkLocation = updated.artworkLocation;
                    updated = std::move(*onDisk);
                }
                written.insert(track.id, updated);
                unmerged.insert(track.id, updated);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            if (failure)
                break;
            const auto now = std::chrono::steady_clock::now();
            if (!*progressSave && now - lastSave >= m_tagRunSaveInterval && now >= *nextSaveAllowed)
                saveProgress();
            // Written records go into the library a batch at a time between saves: a merge
            // compares, assigns and indexes each on the main thread, then every view looks at
            // the library again, so one merge of the thousands written during a slow save would
            // hold the window up. Never while a save's snapshot shares the list: the merge
            // would copy it.
            else if (unmerged.size() >= m_tagRunMergeBatch && !*progressSave && library().isDetached())
                mergeWritten(m_tagRunMergeBatch);
        }
    }

    if (!co_await progressSaveEnded())
        co_return;
    if (failure) {
        if (!written.isEmpty()) {
            mergeMetadata(unmerged);
            auto saving = persistLibrary();
            co_await std::move(saving);
            if (!self)
                co_return;
            recomputeDuplicateGroups();
        }
        setBusy(&AppViewModel::m_isApplyingMetadataEdits, false);
        presentLibraryError(errorText(failure), qv::serviceMessagesOf(failure));
        co_return;
    }

    mergeMetadata(unmerged);
    auto saving = persistLibrary();
    const bool saved = co_await std::move(saving);
    if (!self)
        co_return;
    // The groups depend on the tags and on the files' sizes, and the written files have new
    // ones whether or not the library could be saved.
    if (!written.isEmpty())
        recomputeDuplicateGroups();
    setBusy(&AppViewModel::m_isApplyingMetadataEdits, false);
    if (!saved) {
        // The files hold the new tags: the library keeps showing them (the next save of any
        // change stores them). Setting the old records back would have the next edit write
        // those old values into the files again.
        presentLibraryError(qv::fillPlaceholders(text(u"Теги записаны в файлы, но библиотеку не удалось сохранить: %@. "
                                                      u"Она будет сохранена при следующем изменении или при выходе."),
                                                 {m_saveFailureCause}),
                            m_saveFailureServiceMessages);
        co_return;
    }
    if (stoppedByQuit) {
        // Says what the files hold now: only the written ones have the edit. The draft keeps
        // it for the rest.
        setStatus(qv::fillPlaceholders(text(u"Изменения метаданных применены к %d из %d, остальные треки оставлены "
                                            u"как были; библиотека сохранена."),
                                       {qint64(written.size()), count}),
                  Severity::information);
        co_return;
    }
    setStatus(qv::fillPlaceholders(text(u"Изменения метаданных применены (%d), библиотека сохранена."), {count}),
              Severity::information);
    setMetadataEditDraft(MetadataEditDraft(selectedAudioFiles()));
}

} // namespace qv
