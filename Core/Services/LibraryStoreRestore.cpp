#include "Core/Services/LibraryStoreRestore.h"

#include "Platform/Async.h"
#include "Platform/Bookmark.h"
#include "Platform/FileIdentity.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"

#include <QSet>

#include <vector>

namespace qv::store {

// Items per task when many independent items are spread over a pool's threads.
constexpr qsizetype kParallelChunk = 1024;

namespace {

// Any item counts, file or folder. The path is the URL's own bytes: a name that is not UTF-8
// would otherwise be looked up as another one.
bool itemExists(const QByteArray &path)
{
    return qv::fileIdentity(path).has_value();
}

} // namespace

QUrl bookmarkKey(const QByteArray &standardizedPath)
{
    return qv::fileUrlFromPathBytes(standardizedPath);
}

QHash<QUrl, QByteArray> makeBookmarks(const QList<QUrl> &urls)
{
    // Made on several threads (one look-up of the file each), gathered in list order so a
    // later URL that standardizes like an earlier one replaces it.
    std::vector<QByteArray> paths(static_cast<size_t>(urls.size()));
    std::vector<std::optional<QByteArray>> bookmarks(static_cast<size_t>(urls.size()));
    qv::forEachInParallel(qv::fileIoPool(), urls.size(), kParallelChunk, [&](qsizetype i) {
        if (!urls[i].isLocalFile())
            return;
        paths[size_t(i)] = qv::standardizedPathBytes(qv::localPathBytes(urls[i]));
        bookmarks[size_t(i)] = qv::makeBookmarkOfPathBytes(paths[size_t(i)]);
    });
    QHash<QUrl, QByteArray> map;
    map.reserve(urls.size());
    for (size_t i = 0; i < bookmarks.size(); ++i) {
        if (bookmarks[i])
            map.insert(bookmarkKey(paths[i]), *bookmarks[i]);
    }
    return map;
}

namespace {

// What the restore of one track yields, kept small: most tracks come back unchanged, and a
// full copy per track held on the side would double the memory of a large restore.
struct TrackOutcome {
    enum State : char { pending, missing, unchanged, changed };
    State state = pending;
    std::optional<QUrl> url;
    std::optional<QByteArray> bookmark;
};

// Steps 3 to 6 of a track's restore, once its bookmark resolved. atStoredPath: the
// resolution is the bookmark's own (already standardized) path, just found to exist.
TrackOutcome finishRestore(const QByteArray &storedPath, const qv::BookmarkResolution &resolved,
                           bool atStoredPath = false)
{
    const QByteArray path = atStoredPath ? resolved.pathBytes : qv::standardizedPathBytes(resolved.pathBytes);
    const bool granted = qv::startAccessingSecurityScopedResource(path);
    if (!atStoredPath && !itemExists(path)) {
        if (granted)
            qv::stopAccessingSecurityScopedResource(path);
        return {TrackOutcome::missing, {}, {}};
    }
    TrackOutcome outcome{TrackOutcome::unchanged, {}, {}};
    // The stored URL already names this path in most cases; a new one only when it moved.
    if (path != storedPath) {
        outcome.url = bookmarkKey(path);
        outcome.state = TrackOutcome::changed;
    }
    if (resolved.stale) {
        const QUrl url = bookmarkKey(path);
        const QHash<QUrl, QByteArray> fresh = makeBookmarks({url});
        const auto it = fresh.constFind(url);
        if (it != fresh.constEnd()) {
            outcome.bookmark = *it;
            outcome.state = TrackOutcome::changed;
        }
    }
    if (granted)
        qv::stopAccessingSecurityScopedResource(path);
    return outcome;
}

QByteArray storedPathOf(const PersistedLibraryTrack &t)
{
    return qv::localPathBytes(t.audioFile.url);
}

TrackOutcome keptIfPresent(const QByteArray &storedPath)
{
    return {itemExists(storedPath) ? TrackOutcome::unchanged : TrackOutcome::missing, {}, {}};
}

// The whole restore of one track, searching when the file is not at its stored path.
TrackOutcome restoreTrack(const PersistedLibraryTrack &t, qv::BookmarkResolver &resolver)
{
    const QByteArray storedPath = storedPathOf(t);
    if (!t.bookmarkData)
        return keptIfPresent(storedPath);
    const std::optional<qv::BookmarkResolution> resolved = resolver.resolve(*t.bookmarkData);
    if (!resolved) // keeps the old URL and bookmark while the old path exists
        return keptIfPresent(storedPath);
    return finishRestore(storedPath, *resolved);
}

} // namespace

LibraryRestorationResult restoreSnapshot(LibraryPersistenceSnapshot snapshot)
{
    // First, on several threads, every track whose bookmark names an item that is still at
    // its path (the common case); then, one at a time with one resolver that remembers
    // what it searched, the tracks that moved or vanished.
    QList<PersistedLibraryTrack> &tracks = snapshot.tracks;
    const qsizetype count = tracks.size();
    std::vector<TrackOutcome> outcomes(static_cast<size_t>(count));
    {
        const QList<PersistedLibraryTrack> &saved = tracks;
        qv::forEachInParallel(qv::fileIoPool(), count, kParallelChunk, [&](qsizetype i) {
            const PersistedLibraryTrack &t = saved[i];
            if (!t.bookmarkData)
                outcomes[size_t(i)] = keptIfPresent(storedPathOf(t));
            else if (const auto atPath = qv::resolveBookmarkAtStoredPath(*t.bookmarkData))
                outcomes[size_t(i)] = finishRestore(storedPathOf(t), *atPath, true);
        });
    }
    qv::BookmarkResolver resolver;
    LibraryRestorationResult result;
    // The files already taken, by standardized path: a saved track that resolves to the file
    // of an earlier one (an old record found again at a name that an import had already added)
    // is that file's second record. The earlier one was saved first, so it is the older: it
    // stays, with its identifier, tags and analysis.
    QSet<QByteArray> taken;
    taken.reserve(count);
    const auto takeFile = [&taken](const QByteArray &path) {
        const qsizetype before = taken.size();
        taken.insert(path);
        return taken.size() != before;
    };
    // The restored tracks are gathered at the front of the saved list itself, in order: a
    // second list of a large library would be one more full copy at the restore's peak.
    PersistedLibraryTrack *entries = tracks.data();
    qsizetype kept = 0;
    const auto keep = [&](qsizetype i) {
        if (kept != i)
            entries[kept] = std::move(entries[i]);
        ++kept;
    };
    for (qsizetype i = 0; i < count; ++i) {
        TrackOutcome &outcome = outcomes[size_t(i)];
        PersistedLibraryTrack &track = entries[i];
        if (outcome.state == TrackOutcome::pending)
            outcome = restoreTrack(track, resolver);
        switch (outcome.state) {
        case TrackOutcome::missing:
        case TrackOutcome::pending:
            // Kept for a later start only while its drive or share is away: a file gone from a
            // file system that is there is gone for good, and its record goes with it.
            if (track.bookmarkData && qv::bookmarkFileSystemMounted(*track.bookmarkData) == std::optional<bool>(true))
                break;
            ++result.unavailableCount;
            result.unavailableTracks.append(std::move(track));
            break;
        case TrackOutcome::unchanged:
            if (takeFile(qv::standardizedPathBytes(storedPathOf(track))))
                keep(i);
            break;
        case TrackOutcome::changed:
            if (outcome.url)
                track.audioFile.url = *outcome.url;
            if (outcome.bookmark)
                track.bookmarkData = std::move(outcome.bookmark);
            if (takeFile(qv::standardizedPathBytes(storedPathOf(track))))
                keep(i);
            break;
        }
    }
    outcomes = {};
    taken = {};
    tracks.resize(kept);
    result.tracks = std::move(tracks);
    return result;
}

} // namespace qv::store
