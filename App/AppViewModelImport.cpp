#include "App/AppViewModel.h"

#include "Core/Models/RecordCopies.h"
#include "Platform/Async.h"
#include "Platform/Bookmark.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <utility>
#include <vector>

namespace qv {

// The import: the file importer's and the drop's entries, and the one flow both start (and
// auto-import too), a run of named steps.

using Severity = AppViewModel::LibraryStatus::Severity;

namespace {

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

// One run of the import flow: its inputs, what each step hands on to the next, and the steps.
// It lives in the frame of scanAndAdd, which calls the steps in order. A step that returns
// false ends the run there: the view model went away while it waited.
class AppViewModel::ImportRun {
public:
    ImportRun(AppViewModel &model, QList<QUrl> urls, bool quietUntilFound);
    ImportRun(const ImportRun &) = delete;
    ImportRun &operator=(const ImportRun &) = delete;

    bool hasInput() const { return !m_urls.isEmpty(); }
    bool foundNewTracks() const { return !m_newTracks.isEmpty(); }

    // Expands the inputs into the supported audio files below them.
    QCoro::Task<bool> scan();
    // Leaves out the files the library knows and adds a track with empty tags for each other.
    QCoro::Task<bool> addNewTracks();
    // The end of a run that found nothing new: a warning (unless quiet), nothing saved.
    void reportNothingNew();
    // Technical data with tempo and key, merged into the run's tracks.
    QCoro::Task<bool> readTechnicalMetadata();
    // Tags and artwork, merged into the run's tracks.
    QCoro::Task<bool> readTags();
    // The bookmarks of the inputs, each byte-distinct one kept once.
    QCoro::Task<bool> keepSourceBookmarks();
    // The bookmarks of the run's tracks' files, where they are now.
    QCoro::Task<bool> makeTrackBookmarks();
    // Saves the library and shows the run's summary on the status line; the end of the run.
    QCoro::Task<bool> saveAndReport();

private:
    // The summary of what the run added and read, before the save's own fragment.
    QString summary() const;
    // Gives the run's tracks the URLs the library has for them now: a folder renamed on disk
    // while the run waited moved them. The positions in m_newTracks of those that moved since
    // the last call.
    QList<qsizetype> followTracks();
    // A progress line. A run that a change in the watched folder started shows it only while
    // the status line holds nothing set since the run's own last line: the result of what the
    // user did meanwhile (a tag save) stays readable until this run's summary.
    void showProgress(const QString &message);
    void closeScopes();
    static QString text(const char16_t *key) { return AppViewModel::text(key); }

    AppViewModel &m_model;
    QPointer<AppViewModel> m_self;
    const QList<QUrl> m_urls;
    const bool m_quietUntilFound;
    quint64 m_ownStatus = 0;
    QList<QUrl> m_openedScopes;
    AudioLibraryScanResult m_scan;
    qint64 m_skipped = 0;
    // The run's own tracks as they were added, and their URLs as the technical reader got them.
    QList<AudioFile> m_newTracks;
    QList<QUrl> m_newURLs;
    qint64 m_analysed = 0;
    quint64 m_trackMovesSeen = 0;
    qint64 m_tagged = 0;
    // From the tag merge on the run only makes bookmarks and saves: a quit waits for that save.
    std::optional<WorkToSave> m_toSave;
};

AppViewModel::ImportRun::ImportRun(AppViewModel &model, QList<QUrl> urls, bool quietUntilFound)
    : m_model(model), m_self(&model), m_urls(std::move(urls)), m_quietUntilFound(quietUntilFound),
      m_ownStatus(model.m_statusSerial), m_trackMovesSeen(model.m_trackMoves)
{
    for (const QUrl &url : m_urls) {
        if (qv::startAccessingSecurityScopedResource(scopePath(url)))
            m_openedScopes.append(url);
    }
}

void AppViewModel::ImportRun::showProgress(const QString &message)
{
    if (m_quietUntilFound && m_model.m_statusSerial != m_ownStatus)
        return;
    m_model.setStatus(message, Severity::information);
    m_ownStatus = m_model.m_statusSerial;
}

void AppViewModel::ImportRun::closeScopes()
{
    for (const QUrl &url : std::as_const(m_openedScopes))
        qv::stopAccessingSecurityScopedResource(scopePath(url));
}

QCoro::Task<bool> AppViewModel::ImportRun::scan()
{
    m_model.setBusy(&AppViewModel::m_isScanningLibrary, true);
    if (!m_quietUntilFound)
        m_model.setStatus(qv::fillPlaceholders(text(u"Сканирование выбранного (%d)…"), {qint64(m_urls.size())}),
                          Severity::information);
    auto scanning = m_model.m_services.libraryScanner->scan(m_urls);
    m_scan = co_await std::move(scanning);
    co_return bool(m_self);
}

QCoro::Task<bool> AppViewModel::ImportRun::addNewTracks()
{
    // Known files by standardized URL, against the library as it is when the new tracks are
    // added. The keys, the new records, the grown library and its index are made on the
    // preparer; the main thread only swaps them in.
    // Held by the change (which lives as long as this run) through one shared list, emptied
    // once used so the list is freed off this thread too: a rescan that finds nothing new would
    // free every scanned URL here when the run ends.
    const auto scanned = std::make_shared<QList<QUrl>>(m_scan.urls);
    auto added = std::make_shared<QList<AudioFile>>();
    auto addedURLs = std::make_shared<QList<QUrl>>();
    auto adding = m_model.changeLibraryOffThread(
        [scanned, added, addedURLs](const QList<AudioFile> &library,
                         const TrackLocations &locations) -> std::optional<QList<AudioFile>> {
            QSet<QByteArray> known;
            known.reserve(qsizetype(locations.size()) + scanned->size());
            for (const auto &entry : locations)
                known.insert(entry->key);
            added->clear();
            addedURLs->clear();
            for (const QUrl &url : std::as_const(*scanned)) {
                QByteArray key = qv::locationKey(url);
                if (known.contains(key))
                    continue;
                known.insert(std::move(key));
                AudioFile track;
                track.id = QUuid::createUuid();
                // The scanner's URL was parsed from its text, which keeps a larger buffer and
                // a scheme text of its own; the record keeps only its path, and the readers of
                // this run get the compact form of the same URL, made here rather than from
                // each record on the main thread.
                track.url = url;
                addedURLs->append(qv::compactFileUrl(url));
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
        co_return false;
    m_model.m_state.releaseOffThread(std::exchange(*scanned, QList<QUrl>{}));
    m_newTracks = std::move(*added);
    m_newURLs = std::move(*addedURLs);
    // The results of a large scan, import or merge are freed on the preparer once used: for
    // tens of thousands of files that is a long step too.
    m_skipped = m_scan.skippedCount;
    m_model.m_state.releaseOffThread(std::exchange(m_scan, AudioLibraryScanResult{}));
    for (const AudioFile &track : std::as_const(m_newTracks))
        m_model.m_tracksWithPendingTags.insert(track.id);
    m_model.setBusy(&AppViewModel::m_isScanningLibrary, false);
    co_return true;
}

void AppViewModel::ImportRun::reportNothingNew()
{
    if (!m_quietUntilFound)
        m_model.setStatus(qv::fillPlaceholders(text(u"Новых поддерживаемых аудиофайлов не найдено. Пропущено: %d."),
                                               {m_skipped}),
                          Severity::warning);
    closeScopes();
    // A rescan that found nothing new still copied the library's keys and every scanned URL.
    m_model.returnFreeMemoryWhenQuiet();
    emit m_model.importFinished();
}

QList<qsizetype> AppViewModel::ImportRun::followTracks()
{
    if (m_model.m_trackMoves == m_trackMovesSeen)
        return {};
    m_trackMovesSeen = m_model.m_trackMoves;
    const QList<AudioFile> &library = m_model.library();
    std::optional<QHash<QUuid, qsizetype>> positions;
    QList<qsizetype> moved;
    for (qsizetype i = 0; i < m_newTracks.size(); ++i) {
        const QUuid &id = std::as_const(m_newTracks)[i].id;
        qsizetype at = m_model.searchIndex().positionOf(id).value_or(-1);
        if (at < 0 || at >= library.size() || library.at(at).id != id) {
            if (!positions) {
                positions.emplace();
                positions->reserve(library.size());
                for (qsizetype p = 0; p < library.size(); ++p)
                    positions->insert(library.at(p).id, p);
            }
            at = positions->value(id, -1);
        }
        // A track removed meanwhile: nothing of it is merged.
        if (at < 0)
            continue;
        const qv::TrackUrl &now = library.at(at).url;
        if (now != std::as_const(m_newTracks)[i].url) {
            m_newTracks[i].url = now;
            moved.append(i);
        }
    }
    return moved;
}

QCoro::Task<bool> AppViewModel::ImportRun::readTechnicalMetadata()
{
    // Merged by standardized URL into the library as it is now.
    m_model.setBusy(&AppViewModel::m_isAnalyzingTechnicalMetadata, true);
    showProgress(qv::fillPlaceholders(text(u"Чтение технических метаданных (%d)…"), {qint64(m_newTracks.size())}));
    for (const qsizetype i : followTracks())
        m_newURLs[i] = m_newTracks.at(i).url.toUrl();
    const QList<AudioFile> asked = m_newTracks;
    auto reading = m_model.m_services.technicalMetadataExtractor->analyze(m_newURLs);
    QList<AudioTechnicalMetadataResult> technical = co_await std::move(reading);
    if (!m_self)
        co_return false;

    // A folder renamed on disk while its files were read: those not read at their old place
    // are read again at the new one (a few times at most, for a folder renamed again and
    // again meanwhile).
    QList<std::pair<QUrl, QUuid>> askedAgain;
    for (int round = 0; round < 3; ++round) {
        const QList<qsizetype> moved = followTracks();
        if (moved.isEmpty())
            break;
        QSet<QByteArray> read;
        for (const AudioTechnicalMetadataResult &result : std::as_const(technical))
            if (result.analysis)
                read.insert(qv::locationKey(result.url));
        QList<QUrl> again;
        for (const qsizetype i : moved) {
            if (read.contains(qv::locationKey(m_newURLs.at(i))))
                continue;
            m_newURLs[i] = m_newTracks.at(i).url.toUrl();
            again.append(m_newURLs.at(i));
            askedAgain.append({m_newURLs.at(i), m_newTracks.at(i).id});
        }
        if (again.isEmpty())
            break;
        auto rereading = m_model.m_services.technicalMetadataExtractor->analyze(again);
        technical.append(co_await std::move(rereading));
        if (!m_self)
            co_return false;
    }

    // Keyed by the run's own tracks (the URLs it asked about), so a track whose folder was
    // renamed meanwhile still gets its analysis; merged by identifier.
    auto analysed = std::make_shared<qint64>(0);
    {
        auto merging = m_model.changeLibraryOffThread(
            [technical, asked, askedAgain, analysed](const QList<AudioFile> &library,
                                                     const TrackLocations &) -> std::optional<QList<AudioFile>> {
                QHash<QByteArray, QUuid> runTrackByKey;
                runTrackByKey.reserve(asked.size() + askedAgain.size());
                for (const AudioFile &track : asked)
                    runTrackByKey.insert(qv::locationKey(track.url), track.id);
                for (const auto &[url, id] : askedAgain)
                    runTrackByKey.insert(qv::locationKey(url), id);
                QHash<QUuid, AudioAnalysis> analysisMap;
                for (const AudioTechnicalMetadataResult &result : technical) {
                    if (!result.analysis)
                        continue;
                    const auto id = runTrackByKey.constFind(qv::locationKey(result.url));
                    if (id != runTrackByKey.constEnd() && !analysisMap.contains(*id))
                        analysisMap.insert(*id, *result.analysis);
                }
                *analysed = analysisMap.size();
                return mergedInto(
                    library, analysisMap, [&](qsizetype i) { return library[i].id; },
                    [](AudioFile &track, const AudioAnalysis &analysis) { track.analysis = analysis; });
            });
        if (!co_await std::move(merging))
            co_return false;
    }
    m_analysed = *analysed;
    m_model.m_state.releaseOffThread(std::move(technical));
    m_model.setBusy(&AppViewModel::m_isAnalyzingTechnicalMetadata, false);
    co_return true;
}

QCoro::Task<bool> AppViewModel::ImportRun::readTags()
{
    // Merged by identifier into the tracks that are still there.
    m_model.setBusy(&AppViewModel::m_isReadingMetadata, true);
    showProgress(qv::fillPlaceholders(text(u"Чтение тегов и обложек (%d)…"), {qint64(m_newTracks.size())}));
    (void)followTracks();
    auto reading = m_model.m_services.metadataExtractor->read(m_newTracks);
    QList<AudioMetadataReadResult> tags = co_await std::move(reading);
    if (!m_self)
        co_return false;
    // As for the technical data: tracks moved while they were read, and not read at their old
    // place, are read where they are now. The first reading of a track wins in the merge.
    for (int round = 0; round < 3; ++round) {
        const QList<qsizetype> moved = followTracks();
        if (moved.isEmpty())
            break;
        QSet<QUuid> read;
        for (const AudioMetadataReadResult &result : std::as_const(tags))
            if (result.metadata)
                read.insert(result.audioFileID);
        QList<AudioFile> again;
        for (const qsizetype i : moved)
            if (!read.contains(m_newTracks.at(i).id))
                again.append(m_newTracks.at(i));
        if (again.isEmpty())
            break;
        auto rereading = m_model.m_services.metadataExtractor->read(again);
        tags.append(co_await std::move(rereading));
        if (!m_self)
            co_return false;
    }

    // From the merge of the tags on, the library holds what must be saved: a quit waits.
    m_toSave.emplace(&m_model);
    auto tagged = std::make_shared<qint64>(0);
    {
        auto merging = m_model.changeLibraryOffThread(
            [tags, tagged](const QList<AudioFile> &library, const TrackLocations &) -> std::optional<QList<AudioFile>> {
                QHash<QUuid, AudioMetadata> tagMap;
                for (const AudioMetadataReadResult &result : tags) {
                    if (result.metadata && !tagMap.contains(result.audioFileID))
                        tagMap.insert(result.audioFileID, *result.metadata);
                }
                *tagged = tagMap.size();
                // The texts read on the reader's threads are kept as copies made here (see
                // RecordCopies).
                RecordCopies copies;
                return mergedInto(
                    library, tagMap, [&](qsizetype i) { return library[i].id; },
                    [&copies](AudioFile &track, const AudioMetadata &read) {
                        track.metadata = track.metadata.merged(copies.copy(read));
                    });
            });
        if (!co_await std::move(merging))
            co_return false;
    }
    m_tagged = *tagged;
    m_model.m_state.releaseOffThread(std::move(tags));
    for (const AudioFile &track : std::as_const(m_newTracks))
        m_model.m_tracksWithPendingTags.remove(track.id);
    m_model.setBusy(&AppViewModel::m_isReadingMetadata, false);
    co_return true;
}

QCoro::Task<bool> AppViewModel::ImportRun::keepSourceBookmarks()
{
    auto making = m_model.m_services.libraryPersistenceStore->bookmarkData(m_urls);
    const QHash<QUrl, QByteArray> sourceMap = co_await std::move(making);
    if (!m_self)
        co_return false;
    QHash<QByteArray, QByteArray> byKey;
    for (auto it = sourceMap.constBegin(); it != sourceMap.constEnd(); ++it)
        byKey.insert(qv::locationKey(it.key()), it.value());
    for (const QUrl &url : m_urls) {
        const auto it = byKey.constFind(qv::locationKey(url));
        if (it != byKey.constEnd() && !m_model.m_sourceBookmarks.contains(*it))
            m_model.m_sourceBookmarks.append(*it);
    }
    co_return true;
}

QCoro::Task<bool> AppViewModel::ImportRun::makeTrackBookmarks()
{
    // The run's tracks where they are now (a folder renamed while the run waited moved them),
    // each bookmark then given to the track it was asked for, by identifier. Both passes over
    // the library's locations run on the preparer, which reads them under the lock that their
    // changes take: for a large library each pass (or a copy) is too long a step for this one.
    struct Asked {
        QList<QUrl> urls;
        QHash<QByteArray, QUuid> askedFor;
    };
    const LibraryState *state = &m_model.m_state;
    auto finding = qv::runOn(m_model.m_state.preparer(), [state, newTracks = m_newTracks]() mutable {
        QSet<QUuid> mine;
        mine.reserve(newTracks.size());
        for (const AudioFile &track : std::as_const(newTracks))
            mine.insert(track.id);
        Asked asked;
        asked.urls.reserve(newTracks.size());
        state->readLocked([&](const qv::LibrarySearchIndex &, const TrackLocations &locations) {
            for (const auto &entry : locations) {
                if (mine.contains(entry->id) && !asked.askedFor.contains(entry->key)) {
                    asked.urls.append(entry->url.toUrl());
                    asked.askedFor.insert(entry->key, entry->id);
                }
            }
        });
        newTracks = {};
        return asked;
    });
    Asked asked = co_await std::move(finding);
    if (!m_self)
        co_return false;
    auto making = m_model.m_services.libraryPersistenceStore->bookmarkData(asked.urls);
    QHash<QUrl, QByteArray> trackMap = co_await std::move(making);
    if (!m_self)
        co_return false;
    // Matched by standardized URL, and kept only for the run's tracks still in the library: a
    // track removed while the run waited gets no bookmark. Made again when the library changed
    // while the match ran. The library's bookmarks with the new ones in are made there too:
    // for a large library the inserts are a long step as well.
    using TrackBookmark = std::pair<QUuid, QByteArray>;
    struct Matched {
        std::vector<TrackBookmark> kept;
        qv::PackedBookmarks bookmarks;
    };
    qv::PackedBookmarks base;
    auto matching = m_model.m_state.latest<Matched>(
        m_model.m_state.preparer(),
        [this, state, &base, &trackMap, &asked](std::optional<Matched> &) {
            base = m_model.m_trackBookmarks;
            return [trackMap, askedFor = asked.askedFor, state, bookmarks = base]() mutable {
                QSet<QUuid> asking;
                asking.reserve(askedFor.size());
                for (const QUuid &id : std::as_const(askedFor))
                    asking.insert(id);
                QSet<QUuid> present;
                state->readLocked([&](const qv::LibrarySearchIndex &, const TrackLocations &locations) {
                    for (const auto &entry : locations) {
                        if (asking.contains(entry->id))
                            present.insert(entry->id);
                    }
                });
                Matched result;
                result.kept.reserve(size_t(trackMap.size()));
                for (auto it = trackMap.constBegin(); it != trackMap.constEnd(); ++it) {
                    const auto id = askedFor.constFind(qv::locationKey(it.key()));
                    if (id != askedFor.constEnd() && present.contains(*id))
                        result.kept.emplace_back(*id, it.value());
                }
                for (const auto &[id, bookmark] : result.kept)
                    bookmarks.insert(id, bookmark);
                result.bookmarks = std::move(bookmarks);
                return result;
            };
        },
        [] { return true; });
    std::optional<Matched> found = co_await std::move(matching);
    if (!m_self || !found)
        co_return false;
    Matched matched = std::move(*found);
    if (m_model.m_trackBookmarks.isSharedWith(base)) {
        std::swap(m_model.m_trackBookmarks, matched.bookmarks);
    } else {
        // The bookmarks changed while the match ran: the new ones go in here.
        for (const auto &[id, bookmark] : std::as_const(matched.kept))
            m_model.m_trackBookmarks.insert(id, bookmark);
    }
    m_model.m_state.releaseOffThread(std::move(matched));
    m_model.m_state.releaseOffThread(std::move(base));
    m_model.m_state.releaseOffThread(std::move(asked));
    m_model.m_state.releaseOffThread(std::move(trackMap));
    co_return true;
}

QString AppViewModel::ImportRun::summary() const
{
    const qint64 newCount = m_newTracks.size();
    QString message = qv::fillPlaceholders(text(u"Добавлено треков: %d."), {newCount});
    if (newCount - m_analysed < 1)
        message += text(u" Технические метаданные прочитаны для всех треков.");
    else
        message += qv::fillPlaceholders(text(u" Технические метаданные недоступны для %d."), {newCount - m_analysed});
    if (newCount - m_tagged < 1)
        message += qv::fillPlaceholders(text(u" Теги прочитаны для %d."), {m_tagged});
    else
        message += qv::fillPlaceholders(text(u" Теги недоступны для %d."), {newCount - m_tagged});
    if (m_skipped >= 1)
        message += qv::fillPlaceholders(text(u" Пропущено: %d."), {m_skipped});
    return message;
}

QCoro::Task<bool> AppViewModel::ImportRun::saveAndReport()
{
    QString message = summary();
    auto saving = m_model.persistLibrary();
    const bool saved = co_await std::move(saving);
    if (!m_self)
        co_return false;
    const qint64 newCount = m_newTracks.size();
    if (saved)
        message += text(u" Библиотека сохранена.");
    else if (const QString &cause = m_model.saveFailureCause(); !cause.isEmpty())
        message += u' ' + qv::fillPlaceholders(text(u"Не удалось сохранить библиотеку: %@."), {cause});
    else // saving is off for this run: nothing was tried, so there is no cause to name
        message += text(u" Не удалось сохранить библиотеку.");
    const bool warning = m_skipped > 0 || m_analysed < newCount || m_tagged < newCount || !saved;
    m_model.setStatus(message, warning ? Severity::warning : Severity::information,
                      saved ? ServiceMessages{} : m_model.saveFailureServiceMessages());
    m_model.recomputeDuplicateGroups();
    closeScopes();
    m_model.m_state.releaseOffThread(std::exchange(m_newTracks, QList<AudioFile>{}));
    m_model.m_state.releaseOffThread(std::exchange(m_newURLs, QList<QUrl>{}));
    // Every step made a new library (a copy of every record) and let the old one go; the
    // duplicate search that follows makes its own. Whatever the number of new files.
    m_model.returnFreeMemoryWhenQuiet();
    emit m_model.importFinished();
    co_return true;
}

QCoro::Task<> AppViewModel::scanAndAdd(QList<QUrl> urls, bool quietUntilFound)
{
    ImportRun run(*this, std::move(urls), quietUntilFound);
    if (!run.hasInput()) {
        presentLibraryError(text(u"Нет доступных файлов или папок."));
        emit importFinished();
        co_return;
    }
    auto scanning = run.scan();
    if (!co_await std::move(scanning))
        co_return;
    auto adding = run.addNewTracks();
    if (!co_await std::move(adding))
        co_return;
    if (!run.foundNewTracks()) {
        run.reportNothingNew();
        co_return;
    }
    auto technical = run.readTechnicalMetadata();
    if (!co_await std::move(technical))
        co_return;
    auto tags = run.readTags();
    if (!co_await std::move(tags))
        co_return;
    auto sources = run.keepSourceBookmarks();
    if (!co_await std::move(sources))
        co_return;
    auto tracks = run.makeTrackBookmarks();
    if (!co_await std::move(tracks))
        co_return;
    auto report = run.saveAndReport();
    co_await std::move(report);
}

} // namespace qv
