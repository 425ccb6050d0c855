/*
 * Tests the library search: the text each track is searched by, and LibrarySearchIndex, which
 * keeps these texts by track id. The index answers a query, optionally limited to a folder,
 * through filteredLibrary for tracks or matchingPositions for indices, both in library order. Each
 * test builds a library, calls rebuild, or update for tags changed in place, and queries the
 * result. Many tests compare an index that has been rebuilt or updated against a fresh index built
 * once from the same list, so stale entries or reused buffers would show as differences. Large
 * libraries check batch building and that results point into the library's own storage.
 */
#include "Core/Library/LibrarySearchIndex.h"

#include "support/LibraryTestTracks.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace qv;

using qvtest::fileNames;
using qvtest::libraryTrack;

namespace {

// Set and Setlist share a prefix, so "set" finds both. The second title carries spaces and a
// newline that the text must trim.
QList<AudioFile> searchLibrary()
{
    return {
        libraryTrack("intro", "/Music/Set/Intro Mix.mp3", QStringLiteral("Opening"), std::nullopt, AudioCodec::mp3),
        libraryTrack("song", "/Music/Rock/Song.flac", QStringLiteral("  Ballad \n"), QStringLiteral("Band"),
                     AudioCodec::flac),
        // No title: the file name is the title; no analysis: the extension is the codec.
        libraryTrack("other", "/Music/Setlist/Other.wav", std::nullopt, QStringLiteral("Bj\u00f6rk")),
        // A title written with a combining mark (NFD), in a path written precomposed.
        libraryTrack("jazz", QStringLiteral("/Music/Jazz/Caf\u00e9.m4a"), QStringLiteral("Cre\u0300me"),
                     QStringLiteral("X"), AudioCodec::aac),
    };
}

} // namespace

TEST(LibrarySearch, SearchTextIsComposedLowerCasedAndNfc)
{
    const auto library = searchLibrary();
    // The text is the title, the artist or an em dash, the file name without extension, the full
    // path and the codec. It is joined by spaces, lower-cased and in NFC. The third track has no
    // title, so its file name "other" appears twice. It has no analysis, so wav comes from the
    // extension.
    EXPECT_EQ(qv::searchText(library[0]), QStringLiteral("opening \u2014 intro mix /music/set/intro mix.mp3 mp3"));
    EXPECT_EQ(qv::searchText(library[1]), QStringLiteral("ballad band song /music/rock/song.flac flac"));
    EXPECT_EQ(qv::searchText(library[2]), QStringLiteral("other bj\u00f6rk other /music/setlist/other.wav wav"));
    EXPECT_EQ(qv::searchText(library[3]), QStringLiteral("cr\u00e8me x caf\u00e9 /music/jazz/caf\u00e9.m4a aac"));
    // A path that is not UTF-8 still gives a text (the bad bytes shown as U+FFFD).
    AudioFile raw;
    // Only the ending is checked, so the test depends on the path and codec and not on how the
    // file name is spelled.
    raw.url = qv::fileUrlFromPathBytes("/m/\xff.mp3");
    EXPECT_TRUE(qv::searchText(raw).endsWith(QStringLiteral(" /m/\ufffd.mp3 mp3")));
}

TEST(LibrarySearch, FilteredLibrary)
{
    const auto library = searchLibrary();
    qv::LibrarySearchIndex index;
    index.rebuild(library);

    // folder, when set, limits results to tracks under that folder's URL; expected lists file
    // names in library order.
    struct Case {
        const char *name;
        QString query;
        std::optional<QUrl> folder;
        QStringList expected;
    };
    const QStringList all = fileNames(library);
    // Matching is substring search over the whole text. So "intro mix mp3" fails, because the text
    // has ".mp3" after "mix", while "mix /music" succeeds across the space before the path. The em
    // dash finds only the track without an artist, and a NUL in the query cannot match across two
    // texts. For folders, a trailing slash is ignored, "/" holds every track, and a track's own
    // URL counts as a folder that holds it.
    const Case cases[] = {
        {"empty query", "", std::nullopt, all},
        {"spaces only", " \t\n ", std::nullopt, all},
        {"trimmed upper-case query, matched in the path", QStringLiteral(" ROCK "), std::nullopt, {"Song.flac"}},
        {"a folder's name finds the tracks under it", "set", std::nullopt, {"Intro Mix.mp3", "Other.wav"}},
        {"no artist is found by the em dash", QStringLiteral("\u2014"), std::nullopt, {"Intro Mix.mp3"}},
        {"the extension follows a full stop, not a space", "intro mix mp3", std::nullopt, {}},
        {"across the space between file name and path", "mix /music", std::nullopt, {"Intro Mix.mp3"}},
        {"precomposed query, title with a combining mark", QStringLiteral("CR\u00c8ME"), std::nullopt,
         {QStringLiteral("Caf\u00e9.m4a")}},
        {"query with a combining mark, precomposed path", QStringLiteral("cafe\u0301"), std::nullopt,
         {QStringLiteral("Caf\u00e9.m4a")}},
        {"query with a combining mark, precomposed artist", QStringLiteral("bjo\u0308rk"), std::nullopt,
         {"Other.wav"}},
        {"codec", "flac", std::nullopt, {"Song.flac"}},
        {"a query holding NUL never runs from one text into the next",
         QStringLiteral("mp3") + QChar(u'\0') + QStringLiteral("ballad"), std::nullopt, {}},
        {"the rarest letter of the query occurs before the match", "ix /mu", std::nullopt, {"Intro Mix.mp3"}},
        {"trimmed title", "ballad band", std::nullopt, {"Song.flac"}},
        {"folder alone", "", qv::fileUrl("/Music/Set"), {"Intro Mix.mp3"}},
        {"folder with a trailing slash", "", qv::fileUrl("/Music/Set/"), {"Intro Mix.mp3"}},
        {"folder and query", "music", qv::fileUrl("/Music"), all},
        {"folder and a query that misses", "ballad", qv::fileUrl("/Music/Set"), {}},
        {"the root folder", "", qv::fileUrl("/"), all},
        {"a folder that is a track's own name holds it", "", qv::fileUrl("/Music/Rock/Song.flac"), {"Song.flac"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileNames(index.filteredLibrary(library, c.query, c.folder)), c.expected);
        QStringList byPosition;
        // Positions index the library passed in. Mapped back to names, they must equal the
        // filteredLibrary result.
        for (const qsizetype position : index.matchingPositions(library, c.query, c.folder))
            byPosition.push_back(qv::lastPathComponent(library.at(position).url));
        EXPECT_EQ(byPosition, c.expected);
    }
}

TEST(LibrarySearch, TagsOtherThanTitleAndArtistAreNotSearched)
{
    // Album and genre are set but stay out of the text, so searching for them finds nothing.
    auto library = searchLibrary();
    library[1].metadata.album = QStringLiteral("Greatest");
    library[1].metadata.genre = QStringLiteral("Grunge");
    qv::LibrarySearchIndex index;
    index.rebuild(library);
    EXPECT_TRUE(index.filteredLibrary(library, QStringLiteral("greatest"), std::nullopt).isEmpty());
    EXPECT_TRUE(index.filteredLibrary(library, QStringLiteral("grunge"), std::nullopt).isEmpty());
}

// The index keeps entries across rebuilds; every change of a searched field must reach the
// text, and a change elsewhere must not leave a stale entry behind.
TEST(LibrarySearch, RebuildAfterChangesMatchesAFreshIndex)
{
    // apply changes the library in place between two rebuilds.
    struct Change {
        const char *name;
        std::function<void(QList<AudioFile> &)> apply;
    };
    // In the last case, the copy keeps the id of l[0] with a new title.
    const Change changes[] = {
        {"title edited", [](QList<AudioFile> &l) { l[0].metadata.title = QStringLiteral("Closing"); }},
        {"title removed", [](QList<AudioFile> &l) { l[1].metadata.title.reset(); }},
        {"artist added", [](QList<AudioFile> &l) { l[0].metadata.artist = QStringLiteral("DJ New"); }},
        {"file moved", [](QList<AudioFile> &l) { l[2].url = qv::fileUrl(QStringLiteral("/Elsewhere/Renamed.aiff")); }},
        {"analysis arrived", [](QList<AudioFile> &l) {
             AudioAnalysis a;
             a.codec = AudioCodec::aiff;
             l[2].analysis = a;
         }},
        {"codec changed", [](QList<AudioFile> &l) { l[3].analysis->codec = AudioCodec::alac; }},
        {"track added", [](QList<AudioFile> &l) {
             l.push_back(libraryTrack("new", "/Music/New/Fresh.mp3", QStringLiteral("Fresh")));
         }},
        {"track removed", [](QList<AudioFile> &l) { l.removeAt(1); }},
        {"order reversed", [](QList<AudioFile> &l) { std::reverse(l.begin(), l.end()); }},
        {"an id repeated: the later text wins", [](QList<AudioFile> &l) {
             AudioFile copy = l[0];
             copy.metadata.title = QStringLiteral("Twin");
             l.push_back(copy);
         }},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        QList<AudioFile> library = searchLibrary();
        qv::LibrarySearchIndex index;
        index.rebuild(library);
        // The index has already been built once, so the second rebuild must reconcile the entries
        // it still holds.
        change.apply(library);
        index.rebuild(library);

        // QHash::insert overwrites, so for a repeated id the later track's text is expected, and
        // the size counts distinct ids.
        QHash<QUuid, QString> expected;
        for (const AudioFile &track : library)
            expected.insert(track.id, qv::searchText(track));
        EXPECT_EQ(index.size(), expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(index.text(it.key()), std::optional<QString>(it.value()));
    }

    // All of them one after another on one index, which reuses the buffers and entries of its
    // earlier rebuilds: after each, texts and searches are those of a fresh index.
    QList<AudioFile> library = searchLibrary();
    qv::LibrarySearchIndex index;
    index.rebuild(library);
    // Changes accumulate here. Each one acts on the list as the earlier ones left it.
    for (const auto &change : changes) {
        SCOPED_TRACE(std::string("in a row: ") + change.name);
        change.apply(library);
        index.rebuild(library);
        qv::LibrarySearchIndex fresh;
        fresh.rebuild(library);
        EXPECT_EQ(index.size(), fresh.size());
        for (const AudioFile &track : std::as_const(library))
            EXPECT_EQ(index.text(track.id), fresh.text(track.id));
        // The queries are empty, one letter found in most texts, and a piece of path, each with
        // and without the /Music folder.
        for (const QString &query : {QString(), QStringLiteral("o"), QStringLiteral("/music/")}) {
            for (const std::optional<QUrl> &folder :
                 {std::optional<QUrl>(), std::optional<QUrl>(qv::fileUrl(QStringLiteral("/Music")))}) {
                EXPECT_EQ(index.matchingPositions(library, query, folder), fresh.matchingPositions(library, query, folder));
            }
        }
    }
}

// Tracks whose tags changed in place: an update looks only at the given tracks, and its
// texts and searches are those of a fresh index, with texts growing, shrinking, at the ends
// of the buffer and given more than once. A list whose URLs or ids moved is rebuilt.
TEST(LibrarySearch, UpdateOfChangedTracksMatchesAFreshIndex)
{
    // positions are handed to update. inPlace marks changes where only those positions need
    // checking.
    struct Change {
        const char *name;
        std::function<void(QList<AudioFile> &)> apply;
        std::vector<qsizetype> positions;
        bool inPlace;
    };
    // The last two cases move a URL or shift positions. update must notice this and rebuild
    // instead of patching.
    const Change changes[] = {
        {"first title longer", [](QList<AudioFile> &l) { l[0].metadata.title = QStringLiteral("A much longer opening"); },
         {0}, true},
        {"middle title shorter", [](QList<AudioFile> &l) { l[1].metadata.title = QStringLiteral("B"); }, {1}, true},
        {"last artist in Cyrillic", [](QList<AudioFile> &l) { l[3].metadata.artist = QStringLiteral("Ёжик"); }, {3}, true},
        {"two, given out of order and twice",
         [](QList<AudioFile> &l) {
             l[2].metadata.title = QStringLiteral("Other title");
             l[0].metadata.artist.reset();
         },
         {2, 0, 2}, true},
        {"a tag the text does not hold", [](QList<AudioFile> &l) { l[1].metadata.genre = QStringLiteral("Jazz"); }, {1},
         true},
        {"file moved", [](QList<AudioFile> &l) { l[2].url = qv::fileUrl(QStringLiteral("/Elsewhere/Renamed.aiff")); },
         {2}, false},
        {"track removed", [](QList<AudioFile> &l) { l.removeAt(1); }, {0}, false},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        QList<AudioFile> library = searchLibrary();
        qv::LibrarySearchIndex index;
        index.rebuild(library);
        // entriesChecked counts entries examined. After an in-place update it must grow by exactly
        // the number of positions given, duplicates included: {2, 0, 2} adds 3.
        const qint64 checked = index.entriesChecked();
        change.apply(library);
        index.update(library, change.positions);
        if (change.inPlace) {
            EXPECT_EQ(index.entriesChecked() - checked, qint64(change.positions.size()));
        }

        qv::LibrarySearchIndex fresh;
        fresh.rebuild(library);
        EXPECT_EQ(index.size(), fresh.size());
        for (const AudioFile &track : std::as_const(library))
            EXPECT_EQ(index.text(track.id), fresh.text(track.id));
        // The queries hit the changed texts, old and new: "much longer", the Cyrillic artist, the
        // old "opening", along with a letter and a path piece.
        for (const QString &query : {QString(), QStringLiteral("o"), QStringLiteral("much longer"),
                                     QStringLiteral("ёжик"), QStringLiteral("opening"), QStringLiteral("/music/")}) {
            for (const std::optional<QUrl> &folder :
                 {std::optional<QUrl>(), std::optional<QUrl>(qv::fileUrl(QStringLiteral("/Music/Set")))}) {
                EXPECT_EQ(index.matchingPositions(library, query, folder), fresh.matchingPositions(library, query, folder))
                    << qPrintable(query);
            }
        }
        // A rebuild after the update keeps the entries it made.
        index.rebuild(library);
        for (const AudioFile &track : std::as_const(library))
            EXPECT_EQ(index.text(track.id), fresh.text(track.id));
    }
}

// A restored library is built in one go on the worker threads: the texts and searches are
// those of an index that grew in small batches, each built on the calling thread.
TEST(LibrarySearch, LargeRebuildMatchesOneBuiltInSmallBatches)
{
    // 6000 tracks across 7 folders. Every third track, where i % 3 == 0, has no artist.
    QList<AudioFile> library;
    for (int i = 0; i < 6000; ++i) {
        library.push_back(libraryTrack(QStringLiteral("t%1").arg(i),
                                       QStringLiteral("/Music/F%1/Track %2.flac").arg(i % 7).arg(i),
                                       QStringLiteral("Title %1").arg(i),
                                       i % 3 ? std::optional<QString>(QStringLiteral("Artist %1").arg(i % 11))
                                             : std::nullopt));
    }
    qv::LibrarySearchIndex index;
    index.rebuild(library);

    // batched is rebuilt each time the growing list reaches a multiple of 1000, six times in all.
    qv::LibrarySearchIndex batched;
    QList<AudioFile> growing;
    for (const AudioFile &track : std::as_const(library)) {
        growing.push_back(track);
        if (growing.size() % 1000 == 0)
            batched.rebuild(growing);
    }
    // 6000 is a multiple of 1000, so the last batched rebuild saw the whole library.
    ASSERT_EQ(growing, library);

    EXPECT_EQ(index.size(), library.size());
    for (const AudioFile &track : std::as_const(library))
        ASSERT_EQ(index.text(track.id), std::optional<QString>(qv::searchText(track)));
    for (const QString &query : {QString(), QStringLiteral("title 4321"), QStringLiteral("artist 7 track"),
                                 QStringLiteral("/music/f3/")}) {
        for (const std::optional<QUrl> &folder :
             {std::optional<QUrl>(), std::optional<QUrl>(qv::fileUrl(QStringLiteral("/Music/F2")))}) {
            EXPECT_EQ(index.matchingPositions(library, query, folder), batched.matchingPositions(library, query, folder))
                << query.toStdString();
        }
    }
    // "title 4321" could also match "title 43210" and up. But i stays below 6000, so only position
    // 4321 matches.
    EXPECT_EQ(index.matchingPositions(library, QStringLiteral("title 4321"), std::nullopt), QList<qsizetype>{4321});
}

TEST(LibrarySearch, RepeatedIdSearchesEveryCopyWithTheLaterText)
{
    // A copy of the first track with the same id and a new title is appended.
    QList<AudioFile> library = searchLibrary();
    AudioFile twin = library[0];
    twin.metadata.title = QStringLiteral("Twin");
    library.push_back(twin);
    qv::LibrarySearchIndex index;
    index.rebuild(library);
    // Both copies match "Twin" and neither matches "opening": the later text serves every position
    // that has this id.
    EXPECT_EQ(index.matchingPositions(library, QStringLiteral("twin"), std::nullopt), (QList<qsizetype>{0, 4}));
    EXPECT_TRUE(index.matchingPositions(library, QStringLiteral("opening"), std::nullopt).isEmpty());
}

TEST(LibrarySearch, ListOtherThanTheIndexedOneIsSearchedById)
{
    const QList<AudioFile> library = searchLibrary();
    qv::LibrarySearchIndex index;
    index.rebuild(library);
    // A reordered subset of the indexed list, plus one track that was never indexed.
    QList<AudioFile> shuffled{library[3], library[0], library[2]};
    shuffled.push_back(libraryTrack("unindexed", "/Music/Rock/Unindexed.mp3", QStringLiteral("Rock On")));
    // Texts are found by id, so results follow the shuffled order. The unindexed track's path
    // contains "/music/", yet it has no text, so it is left out.
    EXPECT_EQ(fileNames(index.filteredLibrary(shuffled, QStringLiteral("/music/"), std::nullopt)),
              (QStringList{QStringLiteral("Caf\u00e9.m4a"), "Intro Mix.mp3", "Other.wav"}));
    // Without an entry the track has no text, but the folder filter still sees its URL.
    EXPECT_EQ(fileNames(index.filteredLibrary(shuffled, "", qv::fileUrl("/Music/Rock"))),
              (QStringList{"Unindexed.mp3"}));
}

TEST(LibrarySearch, ListChangedInPlaceAfterTheRebuildIsNotSearchedByStalePositions)
{
    QList<AudioFile> library = searchLibrary();
    qv::LibrarySearchIndex index;
    index.rebuild(library);
    library[1].url = qv::fileUrl(QStringLiteral("/Music/Set/Moved.flac"));
    // After the move and the swap, the list reads Other, Moved, Intro Mix, Café. Under /Music/Set,
    // Other is in Setlist, so Moved and then Intro Mix remain.
    library.swapItemsAt(0, 2);
    // The folder filter reads the list's current URLs, not positions or paths saved at rebuild.
    EXPECT_EQ(fileNames(index.filteredLibrary(library, "", qv::fileUrl("/Music/Set"))),
              (QStringList{"Moved.flac", "Intro Mix.mp3"}));
    // The texts stay those of the last rebuild until the next one.
    EXPECT_EQ(fileNames(index.filteredLibrary(library, "opening", std::nullopt)), (QStringList{"Intro Mix.mp3"}));
}

TEST(LibrarySearch, TrackThatIsNotALocalFileLiesUnderNoFolder)
{
    QList<AudioFile> library = searchLibrary();
    library.push_back(libraryTrack("remote", "/x.mp3"));
    // The last track gets an https URL whose path looks like one under /Music/Set.
    library.last().url = QUrl(QStringLiteral("https://example.org/Music/Set/remote.mp3"));
    qv::LibrarySearchIndex index;
    index.rebuild(library);
    for (const char *folder : {"/", "/Music/Set"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(fileNames(index.filteredLibrary(library, "", qv::fileUrl(folder))).contains("remote.mp3"));
    }
    // A folder URL that is not a local file holds nothing, not even the https track below it.
    EXPECT_EQ(index.filteredLibrary(library, "", QUrl(QStringLiteral("https://example.org/Music"))).size(), 0);
}

TEST(LibrarySearch, SelectedFilesComeInLibraryOrder)
{
    const QList<AudioFile> library = searchLibrary();
    const QUuid a = library[0].id, b = library[1].id, c = library[2].id;
    // The order of the given ids does not count; results follow library order. Unknown ids are
    // skipped, and an empty or unmatched set gives nothing.
    EXPECT_EQ(fileNames(qv::selectedAudioFiles(library, {c, a, b})),
              (QStringList{"Intro Mix.mp3", "Song.flac", "Other.wav"}));
    EXPECT_EQ(fileNames(qv::selectedAudioFiles(library, {c, QUuid::createUuid()})), (QStringList{"Other.wav"}));
    EXPECT_TRUE(qv::selectedAudioFiles(library, {}).isEmpty());
    EXPECT_TRUE(qv::selectedAudioFiles(library, {QUuid::createUuid()}).isEmpty());
}

// A broad match in a large library: every matching track once, whole, in library order, read
// from the library's own storage rather than copied.
TEST(LibrarySearch, BroadMatchInALargeLibraryKeepsEveryTrackInOrder)
{
    // Titles where i % 5 == 0 read Drop, so 4000 of the 20000 drop out and 16000 stay.
    QList<AudioFile> library;
    for (int i = 0; i < 20000; ++i) {
        library.push_back(libraryTrack(QStringLiteral("t%1").arg(i), QStringLiteral("/Music/Track %1.mp3").arg(i),
                                       (i % 5 ? QStringLiteral("Keep %1") : QStringLiteral("Drop %1")).arg(i), QStringLiteral("A")));
    }
    qv::LibrarySearchIndex index;
    index.rebuild(library);

    // kept is a LibraryRows, which the checks below show to refer into library rather than copy
    // it.
    const qv::LibraryRows kept = index.filteredLibrary(library, QStringLiteral("keep"), std::nullopt);
    QList<AudioFile> expected;
    for (qsizetype i = 0; i < library.size(); ++i) {
        if (i % 5)
            expected.push_back(library.at(i));
    }
    ASSERT_EQ(kept.size(), 16000);
    EXPECT_EQ(kept.toList(), expected);
    // Addresses are compared. Position 0 is a Drop track, so the first row is library element 1,
    // and the last row is element 19999.
    EXPECT_EQ(&kept.at(0), &std::as_const(library).at(1));
    EXPECT_EQ(&kept.at(15999), &std::as_const(library).at(19999));
}

// Above the size that keeps spare buffers, the index is made to measure on every rebuild; its
// texts, paths and matches must still be those of the library after edits, additions, removals
// and a repeated id.
TEST(LibrarySearch, ALargeLibraryWithoutSparesStaysTrueAcrossRebuilds)
{
    // 24000 tracks across 7 folders and 13 artists. Track i lies in "Folder i%7", so tracks 3, 10
    // and 17 are all in Folder 3.
    QList<AudioFile> library;
    for (int i = 0; i < 24000; ++i) {
        library.push_back(libraryTrack(QStringLiteral("t%1").arg(i),
                                       QStringLiteral("/Music/Folder %1/Track %2.mp3").arg(i % 7).arg(i),
                                       QStringLiteral("Title %1").arg(i), QStringLiteral("Artist %1").arg(i % 13)));
    }
    qv::LibrarySearchIndex index;
    // Builds the expected result straight from the library each time, then compares the index with
    // it: distinct ids, texts, and the folder matches with and without a query.
    const auto expectTrue = [&](const char *step) {
        SCOPED_TRACE(step);
        QSet<QUuid> ids;
        for (const AudioFile &track : std::as_const(library))
            ids.insert(track.id);
        ASSERT_EQ(index.size(), ids.size());
        // For a repeated id the later track's text wins.
        QHash<QUuid, qsizetype> last;
        for (qsizetype i = 0; i < library.size(); ++i)
            last.insert(library.at(i).id, i);
        for (auto it = last.cbegin(); it != last.cend(); ++it)
            ASSERT_EQ(index.text(it.key()), std::optional<QString>(qv::searchText(library.at(*it)))) << *it;
        QList<qsizetype> inFolder;
        QList<qsizetype> inFolderWithTitle;
        // Folder membership is read from the URL path. The title test uses the text of the last
        // track with the same id, matching the index's rule.
        for (qsizetype i = 0; i < library.size(); ++i) {
            if (!library.at(i).url.path().startsWith(QStringLiteral("/Music/Folder 3/")))
                continue;
            inFolder.push_back(i);
            const qsizetype at = last.value(library.at(i).id);
            if (qv::searchText(library.at(at)).contains(QStringLiteral("renamed")))
                inFolderWithTitle.push_back(i);
        }
        const QUrl folder = qv::fileUrl(QStringLiteral("/Music/Folder 3"));
        EXPECT_EQ(index.matchingPositions(library, QString(), folder), inFolder);
        EXPECT_EQ(index.matchingPositions(library, QStringLiteral("Renamed"), folder), inFolderWithTitle);
    };
    index.rebuild(library);
    expectTrue("first rebuild");

    // Tracks 3 and 10 already lie in Folder 3. Removing position 100 leaves positions 3, 10 and 17
    // where they were.
    library[3].metadata.title = QStringLiteral("Renamed three");
    library[10].url = qv::fileUrl(QStringLiteral("/Music/Folder 3/Moved.mp3"));
    library[10].metadata.title = QStringLiteral("Renamed ten");
    library.removeAt(100);
    library.push_back(libraryTrack(QStringLiteral("new"), QStringLiteral("/Music/Folder 3/New.mp3"),
                                   QStringLiteral("Renamed new")));
    // The copy keeps t17's id with a new URL and title. Both copies lie in Folder 3, so both must
    // match "Renamed", because the later text serves each of them.
    AudioFile repeated = library.at(17);
    repeated.url = qv::fileUrl(QStringLiteral("/Music/Folder 3/Again.mp3"));
    repeated.metadata.title = QStringLiteral("Renamed again");
    library.push_back(repeated);
    index.rebuild(library);
    expectTrue("after edits");

    // 24000 - 1 + 2 = 24001 tracks shrink to 21000. The new tracks at the end go, and so does the
    // second copy of t17's id, so "Renamed again" must leave the index.
    library.resize(21000);
    index.rebuild(library);
    expectTrue("after a removal");
}
