/*
 * Exercises LibraryPersistenceStore against a real SQLite file kept in a temporary folder under
 * the home directory. It covers several things: the file's creation; exact round trips of every
 * field; rebuilding rows from typed columns when the JSON payload is unusable; row-level changes
 * between saves; bookmark keys; restoring moved or missing files; and refused saves on unreadable,
 * read-only, locked or full stores. The fixture gives each test its own store path and opens
 * separate SQLite connections to read or tamper with rows behind the store's back. Most tests
 * save, change the file or the file system, then load or restore and compare with the snapshot.
 */
#include "Core/Models/LibraryStoreSchema.h"
#include "Core/Models/TagFields.h"
#include "Core/Services/AudioLibraryScanner.h"
#include "Core/Services/DuplicateDetector.h"
#include "Core/Services/LibraryPersistenceStore.h"
#include "Platform/Bookmark.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"
#include "Platform/ProfileLock.h"
#include "Platform/Sqlite.h"

#include "support/AsyncTest.h"
#include "support/Fixtures.h"
#include "support/LibraryStoreFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace qv;

using qvtest::awaitTask;

namespace {

// Each test gets a fresh directory under the home folder, and the store path points into a data
// subfolder that does not exist until a store saves.
class LibraryStoreTest : public ::testing::Test {
public:
    // QTemporaryDir replaces the XXXXXX with a unique suffix and removes the whole tree when the
    // fixture is destroyed.
    QTemporaryDir dir{QDir::homePath() + QStringLiteral("/Library-XXXXXX")};

    // Tests that prepare the store file themselves create its folder with mkpath first, since
    // nothing else has made it.
    QString storePath() const { return dir.path() + QStringLiteral("/data/Quorvel/library.sqlite"); }
    QString music(const QString &relative) const { return dir.path() + QStringLiteral("/Music/") + relative; }

    static std::optional<LibraryPersistenceSnapshot> load(LibraryPersistenceStore &store) { return awaitTask(store.load()); }
    // Both helpers block until the store's coroutine task finishes, and they let the task's
    // exception through, which the tests expecting LibraryStoreError rely on.
    static void save(LibraryPersistenceStore &store, const LibraryPersistenceSnapshot &snapshot)
    {
        awaitTask(store.save(snapshot));
    }

    // Every column of every row, hidden ones included, in first-insertion order.
    QList<QStringList> rawRows(const QString &table)
    {
        QList<QStringList> rows;
        auto db = qv::sql::Connection::open(storePath(), qv::sql::OpenMode::readOnly);
        // Ordering by the schema's order column gives first-insertion order, so two calls return
        // comparable lists even after rows are updated.
        auto select = db.prepare(QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(table, LibraryStoreSchema::orderColumn));
        while (select.step()) {
            QStringList row;
            // Every value is turned into the hex of its raw bytes, so rows compare equal only to
            // the last byte, and NULL is kept apart from an empty blob.
            for (int c = 0; c < select.columnCount(); ++c)
                row.append(select.isNull(c) ? QStringLiteral("NULL") : QString::fromLatin1(select.columnBlob(c).toHex()));
            rows.append(row);
        }
        return rows;
    }
    // Opens a new read-write connection for each statement, so the change reaches the file without
    // the store knowing of it.
    void execute(const QString &sql)
    {
        auto db = qv::sql::Connection::open(storePath(), qv::sql::OpenMode::readWrite);
        db.execute(sql);
    }
};

// With no bookmark given, the track is saved without one, which restore treats differently from a
// track that has one.
PersistedLibraryTrack persisted(const AudioFile &track, std::optional<QByteArray> bookmark = std::nullopt)
{
    return PersistedLibraryTrack{track, std::move(bookmark)};
}

// Starts from a generated track and fills fields with text that storage can mangle: surrounding
// blanks, quotes and a slash, a newline, Cyrillic, an empty but present album, an artwork URL, and
// confidences that need full double precision or are very small.
AudioFile everyFieldTrack(const QString &path)
{
    AudioFile t = qvtest::makeLibraryTrack(7, QStringLiteral("/unused"));
    t.url = qv::fileUrl(path);
    AudioMetadata &m = t.metadata;
    m.title = QStringLiteral("  Caf\u00e9 \"Nuit\" / 2 ");
    m.album = QString(); // empty is a value
    m.comments = QStringLiteral("line\nbreak");
    m.composer = QStringLiteral("\u0418\u0433\u043e\u0440\u044c");
    m.grouping = QStringLiteral("g");
    m.copyright = QStringLiteral("\u00a9 2024");
    m.artworkLocation = qv::fileUrl(path + QStringLiteral(".png"));
    t.analysis->bpmConfidence = 0.123456789012345;
    t.analysis->keyConfidence = 1e-300;
    return t;
}

// No folder or file exists until the first save, and until then a load gives no snapshot rather
// than an empty one. After the save, the application id and user version match the schema. Every
// column that is not hidden matches the model's attributes in order, with NOT NULL exactly where
// an attribute is not optional.
TEST_F(LibraryStoreTest, NoLibraryUntilTheFirstSaveCreatesFolderAndFile)
{
    LibraryPersistenceStore defaultStore;
    EXPECT_EQ(defaultStore.storagePath(), qv::libraryStorePath());
    EXPECT_TRUE(defaultStore.storagePath().startsWith(QDir::homePath())) << "tests run in a temporary profile";

    {
        LibraryPersistenceStore store(storePath());
        EXPECT_TRUE(store.openError().isEmpty());
        // An absent file loads as an empty optional, unlike the empty snapshot saved below, which
        // loads as a snapshot with no tracks.
        EXPECT_FALSE(load(store));
        EXPECT_FALSE(QFileInfo::exists(storePath()));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(storePath()).path())) << "opening creates nothing";
        // Saving the empty snapshot is what creates both the folder and the file.
        save(store, {});
        EXPECT_TRUE(QFileInfo::exists(storePath()));
        const auto empty = load(store);
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->tracks.isEmpty());
        EXPECT_TRUE(empty->sourceBookmarks.isEmpty());
    }
    // The layout carries the entity and attribute names, marked as ours.
    auto db = qv::sql::Connection::open(storePath(), qv::sql::OpenMode::readOnly);
    EXPECT_EQ(db.queryInt64(QStringLiteral("PRAGMA application_id")), LibraryStoreSchema::applicationId);
    EXPECT_EQ(db.queryInt64(QStringLiteral("PRAGMA user_version")), LibraryStoreSchema::userVersion);
    for (const LibraryStoreSchema::Entity &entity : LibraryStoreSchema::makeModel()) {
        SCOPED_TRACE(entity.name.toStdString());
        auto info = db.prepare(QStringLiteral("SELECT name, \"notnull\" FROM pragma_table_info('%1')").arg(entity.name));
        QStringList columns;
        while (info.step()) {
            // Columns whose names start with an underscore are not model attributes and are
            // skipped; every other column must be one.
            if (!info.columnText(0).startsWith(u'_')) {
                columns.append(info.columnText(0));
                const auto attribute = std::find_if(entity.attributes.begin(), entity.attributes.end(),
                                                    [&](const auto &a) { return a.name == info.columnText(0); });
                ASSERT_NE(attribute, entity.attributes.end());
                EXPECT_EQ(info.columnInt64(1) != 0, !attribute->optional) << info.columnText(0).toStdString();
            }
        }
        QStringList expected;
        for (const auto &a : entity.attributes)
            expected.append(a.name);
        // Comparing the lists checks the order as well: the table's columns come in the model's
        // attribute order.
        EXPECT_EQ(columns, expected);
    }
}

// Four tracks each test one edge of the payload, with the store closed between save and load so
// the load reads only what reached the file.
TEST_F(LibraryStoreTest, SaveAndLoadKeepEveryFieldOfTheJson)
{
    AudioFile noAnalysis = qvtest::makeLibraryTrack(2, music(QStringLiteral("x")));
    noAnalysis.analysis.reset();
    noAnalysis.metadata = AudioMetadata::empty();
    AudioFile oversized = qvtest::makeLibraryTrack(3, music(QStringLiteral("y")));
    oversized.metadata.year = qint64(1) << 40;
    oversized.metadata.trackNumber = std::numeric_limits<qint64>::min();
    oversized.analysis->channels = 70000;
    oversized.analysis->bitrate = -(qint64(1) << 33);
    // The first bookmark is given length 14 ("bookmark" 8 + NUL 1 + "bytes" 5), so its embedded
    // NUL is part of the value. The oversized track's year 2^40, minimum qint64 track number,
    // 70000 channels and -2^33 bitrate would all change if narrowed to 32 bits.
    const struct {
        const char *name;
        PersistedLibraryTrack track;
    } cases[] = {
        {"every field, non-ASCII path", persisted(everyFieldTrack(music(QStringLiteral("\u0418\u0433\u043e\u0440\u044c/50% #1 ?&=.flac"))),
                                                  QByteArray("bookmark\0bytes", 14))},
        {"no analysis, no tags, no bookmark", persisted(noAnalysis)},
        {"integers wider than their columns", persisted(oversized, QByteArray())},
        {"generated track", persisted(qvtest::makeLibraryTrack(4, music(QStringLiteral("z"))), QByteArray("b"))},
    };
    LibraryPersistenceSnapshot snapshot;
    // The explicit length 7 keeps the leading NUL; without it QByteArray would stop at that NUL
    // and hold an empty array.
    snapshot.sourceBookmarks = {QByteArray("first"), QByteArray("\0second", 7)};
    for (const auto &c : cases)
        snapshot.tracks.append(c.track);
    {
        // A separate store writes and is destroyed before the reopened one loads, so nothing is
        // served from the first store's memory.
        LibraryPersistenceStore store(storePath());
        save(store, snapshot);
    }
    LibraryPersistenceStore reopened(storePath());
    const auto loaded = load(reopened);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->sourceBookmarks, snapshot.sourceBookmarks);
    ASSERT_EQ(loaded->tracks.size(), snapshot.tracks.size());
    for (qsizetype i = 0; i < snapshot.tracks.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(loaded->tracks[i], snapshot.tracks[i]);
        // URL equality can hide a different percent encoding, so the texts are compared too, to
        // check the escaped path survives as written.
        EXPECT_EQ(qv::urlText(loaded->tracks[i].audioFile.url), qv::urlText(snapshot.tracks[i].audioFile.url));
    }
}

// Each case saves one track, damages its row through a separate connection, and loads it in a
// fresh store. The load must then fall back to the typed columns. Those keep only title, artist,
// album, genre, year and track number, plus the analysis without its confidences, which reduced
// models.
TEST_F(LibraryStoreTest, RowsWithoutUsableJsonAreRebuiltFromColumns)
{
    const AudioFile base = everyFieldTrack(music(QStringLiteral("r\u00e9duit.mp3")));
    // What the columns alone can give back: six tags, the analysis without confidences.
    auto reduced = [](AudioFile t) {
        AudioMetadata m;
        m.title = t.metadata.title;
        m.artist = t.metadata.artist;
        m.album = t.metadata.album;
        m.genre = t.metadata.genre;
        m.year = t.metadata.year;
        m.trackNumber = t.metadata.trackNumber;
        t.metadata = m;
        t.analysis->bpmConfidence = 0;
        t.analysis->keyConfidence = 0;
        return t;
    };
    const QString bookmark = QStringLiteral("x'0102'");
    struct Case {
        const char *name;
        QString set; // SQL assignments applied to the saved row
        std::function<std::optional<AudioFile>(AudioFile)> expected;
    };
    // The first three cases make the payload unusable: NULL, bytes that do not parse as JSON, or a
    // codec value given an x prefix so it is outside the known set. All three come back as
    // reduced. The later cases also change typed columns, and the last changes only urlPath while
    // the payload stays valid.
    const Case cases[] = {
        {"no payload", QStringLiteral("payload = NULL"), reduced},
        {"payload not JSON", QStringLiteral("payload = x'7b7b'"), reduced},
        {"payload with a codec outside the set", QStringLiteral("payload = replace(payload, '\"codec\":\"', '\"codec\":\"x')"), reduced},
        {"no duration and unknown codec: no analysis", QStringLiteral("payload = NULL, duration = 0, codec = 'unknown'"),
         [&](AudioFile t) {
             t = reduced(t);
             // A zero duration with codec text 'unknown' leaves nothing to make an analysis of, so
             // the analysis is absent.
             t.analysis.reset();
             return t;
         }},
        {"no duration, codec mp3", QStringLiteral("payload = NULL, duration = 0, codec = 'mp3'"),
         [&](AudioFile t) {
             t = reduced(t);
             // A zero duration alone keeps the analysis when the codec column names a known codec,
             // here mp3.
             t.analysis->duration = 0;
             t.analysis->codec = AudioCodec::mp3;
             return t;
         }},
        {"codec outside the set", QStringLiteral("payload = NULL, duration = 10, codec = 'ogg'"),
         [&](AudioFile t) {
             t = reduced(t);
             t.analysis->duration = 10;
             // Codec text outside the known set is read as AudioCodec::unknown, while the duration
             // column is used as stored.
             t.analysis->codec = AudioCodec::unknown;
             return t;
         }},
        {"key from its text, Camelot derived", QStringLiteral("payload = NULL, musicalKey = 'A Minor'"),
         [&](AudioFile t) {
             t = reduced(t);
             t.analysis->musicalKey = MusicalKey::aMinor;
             // The Camelot key is not stored on this path; it is derived from the key parsed from
             // its text, A minor giving 8A.
             t.analysis->camelotKey = CamelotKey{8, CamelotKey::Mode::a};
             return t;
         }},
        {"unknown key text and empty columns",
         QStringLiteral("payload = NULL, musicalKey = 'A# Minor', bpm = NULL, bitrate = NULL, sampleRate = NULL, channels = NULL, title = NULL"),
         [&](AudioFile t) {
             t = reduced(t);
             // NULL columns come back as absent values, and key text that does not parse leaves
             // both the musical and the Camelot key absent.
             t.metadata.title.reset();
             t.analysis->musicalKey.reset();
             t.analysis->camelotKey.reset();
             t.analysis->bpm.reset();
             t.analysis->bitrate.reset();
             t.analysis->sampleRate.reset();
             t.analysis->channels.reset();
             return t;
         }},
        {"urlPath not a URL, valid JSON: left out", QStringLiteral("urlPath = 'file:///a b%zz'"),
         [](AudioFile) { return std::optional<AudioFile>(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file and its -wal and -shm companions are removed, so each case starts from a row
        // written by its own save and not one damaged by the case before.
        QFile::remove(storePath());
        QFile::remove(storePath() + QStringLiteral("-wal"));
        QFile::remove(storePath() + QStringLiteral("-shm"));
        {
            LibraryPersistenceStore store(storePath());
            // No source bookmarks and a single track with a two-byte bookmark. The bookmark is
            // stored apart from the payload, so every case that keeps the track must return it.
            save(store, {{}, {persisted(base, QByteArray("\1\2", 2))}});
        }
        // The store that wrote the row is gone, so the next store opens a file it did not write.
        execute(QStringLiteral("UPDATE TrackEntity SET %1").arg(c.set));
        LibraryPersistenceStore store(storePath());
        const auto loaded = load(store);
        ASSERT_TRUE(loaded);
        const std::optional<AudioFile> expected = c.expected(base);
        // An empty expectation means the row is left out, and the load still succeeds with no
        // tracks.
        if (!expected) {
            EXPECT_TRUE(loaded->tracks.isEmpty());
            continue;
        }
        ASSERT_EQ(loaded->tracks.size(), 1);
        EXPECT_EQ(loaded->tracks[0].audioFile, *expected);
        EXPECT_EQ(loaded->tracks[0].bookmarkData, QByteArray("\1\2", 2));
    }
}

// Each case puts one NaN or infinity into a track's analysis, and the save must not throw. The
// asserts below show how such tracks come back: rebuilt from columns, with a non-finite tempo or
// sample rate absent and an infinite duration stored as 0.
TEST_F(LibraryStoreTest, NonFiniteValuesNeverFailASave)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        std::function<void(AudioAnalysis &)> change;
    };
    const Case cases[] = {
        {"NaN tempo", [=](AudioAnalysis &a) { a.bpm = nan; }},
        {"infinite duration", [=](AudioAnalysis &a) { a.duration = inf; }},
        {"negative infinite sample rate", [=](AudioAnalysis &a) { a.sampleRate = -inf; }},
        {"NaN confidence", [=](AudioAnalysis &a) { a.keyConfidence = nan; }},
    };
    LibraryPersistenceSnapshot snapshot;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        AudioFile t = qvtest::makeLibraryTrack(i, music(QStringLiteral("n")));
        cases[i].change(*t.analysis);
        snapshot.tracks.append(persisted(t));
    }
    LibraryPersistenceStore store(storePath());
    ASSERT_NO_THROW(save(store, snapshot));
    const auto loaded = load(store);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->tracks.size(), snapshot.tracks.size());
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        const AudioFile &saved = snapshot.tracks[i].audioFile;
        const AudioFile &back = loaded->tracks[i].audioFile;
        // Saved without JSON: rebuilt from the columns, where a non-finite value is no value.
        EXPECT_EQ(back.id, saved.id);
        // albumArtist is not among the column tags the rebuild reads, so its absence shows the
        // track came back without its JSON.
        EXPECT_FALSE(back.metadata.albumArtist);
        ASSERT_TRUE(back.analysis);
        for (const std::optional<double> &v : {back.analysis->bpm, back.analysis->sampleRate})
            EXPECT_TRUE(!v || std::isfinite(*v));
        EXPECT_TRUE(std::isfinite(back.analysis->duration));
        // The musical key is an ordinary value held in its own column, so it must match even on
        // this path.
        EXPECT_EQ(back.analysis->musicalKey, saved.analysis->musicalKey);
    }
    EXPECT_FALSE(loaded->tracks[0].audioFile.analysis->bpm);
    EXPECT_EQ(loaded->tracks[1].audioFile.analysis->duration, 0);
    EXPECT_FALSE(loaded->tracks[2].audioFile.analysis->sampleRate);
}

// Four saves go through one store while the track table is checked. Rows keep the order in which
// their identifier was first inserted, whatever the snapshot order. A changed track updates its
// own row. A track left out of the snapshot loses its row, and a new one is appended. The bookmark
// table holds one row per source bookmark.
TEST_F(LibraryStoreTest, SaveKeepsExactlyTheSnapshotInFirstInsertionOrder)
{
    // Tracks made from the same number share an identifier, so C2 and A2 are later versions of C
    // and A, not new tracks.
    auto track = [this](int i, const char *title = nullptr) {
        AudioFile t = qvtest::makeLibraryTrack(i, music(QStringLiteral("o")));
        if (title)
            t.metadata.title = QString::fromUtf8(title);
        return persisted(t, QByteArray::number(i));
    };
    auto titles = [](const std::optional<LibraryPersistenceSnapshot> &s) {
        QStringList out;
        for (const auto &t : s->tracks)
            out.append(t.audioFile.metadata.title.value_or(QString()));
        return out;
    };
    const auto A = track(1, "A"), B = track(2, "B"), C = track(3, "C"), D = track(4, "D");
    const auto C2 = track(3, "C2"), A2 = track(1, "A2");
    struct Step {
        const char *name;
        LibraryPersistenceSnapshot snapshot;
        QStringList expectedTitles;
        qsizetype bookmarkRows;
    };
    // In the last step A2 follows A in the snapshot, so the row first inserted for A keeps first
    // place but holds A2's values, giving titles A2, C2, D with three rows.
    const Step steps[] = {
        {"first save", {{QByteArray("s1")}, {A, B, C}}, {"A", "B", "C"}, 1},
        {"reordered and changed: first-insertion order stays", {{QByteArray("s1")}, {C2, A, B}}, {"A", "B", "C2"}, 1},
        {"removed track's row deleted, new one appended", {{}, {D, A, C2}}, {"A", "C2", "D"}, 0},
        {"one identifier twice: one row, the later values", {{QByteArray("s2"), QByteArray("s3")}, {A, C2, D, A2}},
         {"A2", "C2", "D"}, 2},
    };
    LibraryPersistenceStore store(storePath());
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        save(store, step.snapshot);
        const auto loaded = load(store);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(titles(loaded), step.expectedTitles);
        EXPECT_EQ(loaded->sourceBookmarks, step.snapshot.sourceBookmarks);
        EXPECT_EQ(rawRows(LibraryStoreSchema::sourceBookmarkEntity).size(), step.bookmarkRows);
        EXPECT_EQ(rawRows(LibraryStoreSchema::trackEntity).size(), step.expectedTitles.size());
    }

    // The same snapshot twice leaves the same rows, to the last byte of every column.
    const auto before = rawRows(LibraryStoreSchema::trackEntity);
    // Saving the last snapshot again, duplicate identifier included, must change no byte of any
    // row.
    save(store, steps[3].snapshot);
    EXPECT_EQ(rawRows(LibraryStoreSchema::trackEntity), before);
}

// One track goes through twenty single-field changes, saved after each, while a neighbour track
// stays as it was. If a field were missing from the store's comparison, its save would be skipped
// and the load would return the old value.
TEST_F(LibraryStoreTest, AChangeToAnySingleFieldReachesTheFile)
{
    // Unchanged rows are skipped; this proves no field is left out of what "changed" means.
    using Change = std::function<void(PersistedLibraryTrack &)>;
    const struct {
        const char *name;
        Change change;
    } cases[] = {
        {"url", [](auto &p) { p.audioFile.url = qv::fileUrl(p.audioFile.url.toLocalFile() + QStringLiteral("x")); }},
        {"bookmark", [](auto &p) { p.bookmarkData = QByteArray("other"); }},
        {"bookmark removed", [](auto &p) { p.bookmarkData.reset(); }},
        {"albumArtist", [](auto &p) { p.audioFile.metadata.albumArtist = QStringLiteral("other"); }},
        {"discNumber", [](auto &p) { p.audioFile.metadata.discNumber = 9; }},
        {"comments", [](auto &p) { p.audioFile.metadata.comments = QString(); }},
        {"isrc", [](auto &p) { p.audioFile.metadata.isrc.reset(); }},
        {"composer", [](auto &p) { p.audioFile.metadata.composer = QStringLiteral("c"); }},
        {"grouping", [](auto &p) { p.audioFile.metadata.grouping = QStringLiteral("g2"); }},
        {"publisher", [](auto &p) { p.audioFile.metadata.publisher = QStringLiteral("p2"); }},
        {"copyright", [](auto &p) { p.audioFile.metadata.copyright = QStringLiteral("c2"); }},
        {"bpmTag", [](auto &p) { p.audioFile.metadata.bpmTag = 1; }},
        {"initialKey", [](auto &p) { p.audioFile.metadata.initialKey = QStringLiteral("1B"); }},
        {"artworkLocation", [](auto &p) { p.audioFile.metadata.artworkLocation = qv::fileUrl(QStringLiteral("/art.png")); }},
        {"camelotKey", [](auto &p) { p.audioFile.analysis->camelotKey = CamelotKey{3, CamelotKey::Mode::b}; }},
        {"bpmConfidence", [](auto &p) { p.audioFile.analysis->bpmConfidence += 0.001; }},
        {"keyConfidence", [](auto &p) { p.audioFile.analysis->keyConfidence = 0.999; }},
        {"duration", [](auto &p) { p.audioFile.analysis->duration += 1e-9; }},
        {"codec", [](auto &p) { p.audioFile.analysis->codec = AudioCodec::alac; }},
        {"analysis removed", [](auto &p) { p.audioFile.analysis.reset(); }},
    };
    LibraryPersistenceStore store(storePath());
    PersistedLibraryTrack current = persisted(everyFieldTrack(music(QStringLiteral("f.flac"))), QByteArray("bm"));
    const PersistedLibraryTrack neighbour = persisted(qvtest::makeLibraryTrack(50, music(QStringLiteral("f"))));
    save(store, {{}, {current, neighbour}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives an analysis back before each change, so a case that edits the analysis never works
        // on an empty one.
        PersistedLibraryTrack changed = current;
        if (!changed.audioFile.analysis)
            changed.audioFile.analysis = everyFieldTrack(QStringLiteral("/a")).analysis;
        c.change(changed);
        // Each change must differ from the last saved state, or the case would pass without
        // testing that field.
        ASSERT_FALSE(changed == current);
        save(store, {{}, {changed, neighbour}});
        const auto loaded = load(store);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->tracks.size(), 2);
        EXPECT_EQ(loaded->tracks[0], changed);
        EXPECT_EQ(loaded->tracks[1], neighbour);
        // The next case starts from what was just saved, so each save differs from the file in
        // exactly one field.
        current = changed;
    }
}

// A save may take the bookmarks of its tracks held packed beside them: each row is written
// as from the track's own bookmark, to the last byte and with the same digest, so a library
// saved one way and then the other rewrites no row. A bookmark of the track's own comes first.
TEST_F(LibraryStoreTest, BookmarksHeldPackedAreWrittenAsTheTracksOwn)
{
    // Real files are created because qv::makeBookmark is asked for a bookmark of each path, and
    // the folder and file names are Cyrillic with blanks and parentheses.
    const QString folder = music(QStringLiteral("Артист/Альбом (2001)"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QList<PersistedLibraryTrack> spelledOut;
    qv::PackedBookmarks packed;
    QList<PersistedLibraryTrack> bare;
    for (int i = 0; i < 6; ++i) {
        const QString path = folder + QStringLiteral("/%1 - Песня.mp3").arg(i);
        ASSERT_TRUE(qvtest::writeFile(path, "audio"));
        const AudioFile track = qvtest::makeLibraryTrack(i, path);
        std::optional<QByteArray> bookmark = qv::makeBookmark(path);
        ASSERT_TRUE(bookmark);
        // Track 4 gets bytes that are not a bookmark, and track 5 gets none. The packed set takes
        // each track's bytes as they are and holds nothing for track 5.
        if (i == 4)
            bookmark = QByteArray("of no known form");
        if (i == 5)
            bookmark.reset();
        spelledOut.append(persisted(track, bookmark));
        if (bookmark)
            packed.insert(track.id, *bookmark);
        bare.append(persisted(track));
    }
    // The first track's own bookmark stands, whatever is held packed for it.
    bare[0].bookmarkData = spelledOut[0].bookmarkData;
    // This packed entry is a decoy: if it were used instead of track 0's own bookmark, the load
    // below would not equal spelledOut.
    packed.insert(spelledOut[0].audioFile.id, QByteArray("not this one"));
    const LibraryPersistenceSnapshot asOwn{{}, spelledOut};
    // The third member of the snapshot holds bookmarks packed by track identifier, used in place
    // of each track's own bookmark.
    const LibraryPersistenceSnapshot asPacked{{}, bare, packed};

    qint64 rowsWritten = 0;
    LibraryPersistenceStore::Options options;
    // The progress callback gets the count of rows written so far, so after a save rowsWritten
    // holds the last count reported.
    options.saveProgress = [&rowsWritten](qint64 rows) { rowsWritten = rows; };
    // Both orders run on a fresh file each. Saving one form after the other must report no row
    // written and leave every byte as it was.
    for (const auto &[first, second] : {std::pair{&asOwn, &asPacked}, std::pair{&asPacked, &asOwn}}) {
        SCOPED_TRACE(first == &asOwn ? "packed after own" : "own after packed");
        QFile::remove(storePath());
        QFile::remove(storePath() + QStringLiteral("-wal"));
        QFile::remove(storePath() + QStringLiteral("-shm"));
        LibraryPersistenceStore store(storePath(), options);
        save(store, *first);
        const auto loaded = load(store);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->tracks, spelledOut);
        const QList<QStringList> rows = rawRows(LibraryStoreSchema::trackEntity);
        rowsWritten = 0;
        save(store, *second);
        EXPECT_EQ(rowsWritten, 0);
        EXPECT_EQ(rawRows(LibraryStoreSchema::trackEntity), rows);
    }
}

// Six saves are started without being awaited, with 50, 100, up to 300 tracks, then a load. The
// load must return the sixth snapshot, so the saves apply in request order and the load waits for
// them.
TEST_F(LibraryStoreTest, SavesApplyInRequestOrderAndTheNewestWins)
{
    LibraryPersistenceStore store(storePath());
    std::vector<QCoro::Task<>> pending;
    LibraryPersistenceSnapshot last;
    for (int n = 1; n <= 6; ++n) {
        LibraryPersistenceSnapshot s;
        for (int i = 0; i < n * 50; ++i)
            s.tracks.append(persisted(qvtest::makeLibraryTrack(n * 1000 + i, music(QStringLiteral("q")))));
        s.sourceBookmarks = {QByteArray::number(n)};
        pending.push_back(store.save(s)); // started, not awaited
        last = s;
    }
    auto loadTask = store.load(); // queued behind the saves
    for (auto &task : pending)
        awaitTask(std::move(task));
    const auto loaded = awaitTask(std::move(loadTask));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, last);
}

// Each case creates a placeholder file, may take its bookmark from the store, and then changes the
// file system. Restore must follow a rename or a move through the bookmark. It must drop a deleted
// file that had a bookmark, and hand back, as unavailable, a missing file that had none.
TEST_F(LibraryStoreTest, RestoreFollowsMovedFilesAndCountsMissingOnes)
{
    struct Case {
        const char *name;
        bool bookmark;
        // Changes the file system; returns the expected path, or an empty text when missing.
        std::function<QString(LibraryStoreTest &, const QString &)> change;
    };
    auto renameTo = [](const QString &to) {
        return [to](LibraryStoreTest &, const QString &from) {
            QDir().mkpath(QFileInfo(to).path());
            // A failed rename returns text that is no path, so the comparison below fails where it
            // can be seen instead of expecting the old path.
            return QFile::rename(from, to) ? to : QStringLiteral("rename failed");
        };
    };
    const Case cases[] = {
        {"unchanged", true, [](LibraryStoreTest &, const QString &p) { return p; }},
        {"renamed in place", true, renameTo(music(QStringLiteral("1/Renamed \u00e9.mp3")))},
        {"moved to a sibling folder", true, renameTo(music(QStringLiteral("sibling/moved.mp3")))},
        {"moved to the Trash", true,
         [](LibraryStoreTest &, const QString &p) {
             QString trashed;
             // The path in the Trash is standardized before it is compared, and a failure returns
             // text that cannot match.
             return QFile::moveToTrash(p, &trashed) && QDir::isAbsolutePath(trashed) ? qv::standardizedPath(trashed)
                                                                                     : QStringLiteral("trash failed");
         }},
        {"deleted", true, [](LibraryStoreTest &, const QString &p) { return QFile::remove(p) ? QString() : p; }},
        {"no bookmark, file there", false, [](LibraryStoreTest &, const QString &p) { return p; }},
        {"no bookmark, file gone", false, [](LibraryStoreTest &, const QString &p) { return QFile::remove(p) ? QString() : p; }},
    };
    LibraryPersistenceStore store(storePath());
    LibraryPersistenceSnapshot snapshot;
    QStringList expected;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        AudioFile t = qvtest::makeLibraryTrack(i, music(QString::number(i)));
        ASSERT_TRUE(qvtest::writePlaceholder(t));
        std::optional<QByteArray> bookmark;
        if (cases[i].bookmark) {
            // bookmarkData maps each URL it can bookmark to its bytes; one existing file gives one
            // entry.
            const auto map = awaitTask(store.bookmarkData({t.url}));
            ASSERT_EQ(map.size(), 1);
            bookmark = map.value(t.url);
        }
        snapshot.tracks.append(persisted(t, bookmark));
    }
    // A bookmark that does not resolve while the stored path exists keeps the track as it was.
    AudioFile odd = qvtest::makeLibraryTrack(99, music(QStringLiteral("odd")));
    ASSERT_TRUE(qvtest::writePlaceholder(odd));
    snapshot.tracks.append(persisted(odd, QByteArray("garbage")));
    // The file system is changed only after every bookmark is taken, so each bookmark records the
    // file where it first was.
    for (int i = 0; i < int(std::size(cases)); ++i)
        expected.append(cases[i].change(*this, snapshot.tracks[i].audioFile.url.toLocalFile()));

    const LibraryRestorationResult result = awaitTask(store.restore(snapshot));
    // Two cases leave no file (the deleted one and the one gone without a bookmark), so 8 tracks
    // go in and 6 come back in result.tracks.
    const qsizetype missing = std::count(expected.begin(), expected.end(), QString());
    // A missing file with a bookmark was on a file system that is mounted: gone for good, its
    // track dropped. Without a bookmark nothing tells that, so the track is kept unavailable.
    QList<QUuid> unavailable;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        if (expected[i].isEmpty() && !cases[i].bookmark)
            unavailable.append(snapshot.tracks[i].audioFile.id);
    }
    EXPECT_EQ(result.unavailableCount, unavailable.size());
    QList<QUuid> handedBack;
    for (const PersistedLibraryTrack &track : result.unavailableTracks)
        handedBack.append(track.audioFile.id);
    EXPECT_EQ(handedBack, unavailable);
    ASSERT_EQ(result.tracks.size(), snapshot.tracks.size() - missing);
    EXPECT_EQ(result.tracks.last(), snapshot.tracks.last());
    // r walks result.tracks, which has no entry for missing files, while i walks the cases.
    qsizetype r = 0;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (expected[i].isEmpty())
            continue;
        const PersistedLibraryTrack &before = snapshot.tracks[i];
        const PersistedLibraryTrack &after = result.tracks[r++];
        EXPECT_EQ(after.audioFile.id, before.audioFile.id);
        EXPECT_EQ(after.audioFile.metadata, before.audioFile.metadata);
        EXPECT_EQ(after.audioFile.url.toLocalFile(), expected[i]);
        // A file that stayed at its path must come back exactly as saved, bookmark included.
        if (expected[i] == before.audioFile.url.toLocalFile()) {
            EXPECT_EQ(after, before) << "an unchanged track comes back unchanged";
            continue;
        }
        // A file found elsewhere gets a fresh bookmark that leads straight to it.
        ASSERT_TRUE(after.bookmarkData);
        EXPECT_NE(after.bookmarkData, before.bookmarkData);
        const auto resolved = qv::resolveBookmark(*after.bookmarkData);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->path, expected[i]);
        // A stale bookmark would only have found the file after it moved; this one must lead
        // straight to the new place.
        EXPECT_FALSE(resolved->stale);
    }
}

// 3000 tracks with real placeholder files and bookmarks round-trip, one of them with a NaN tempo
// so it is saved without JSON. Then one file is moved and another deleted before restore.
TEST_F(LibraryStoreTest, ALargeLibraryRoundTripsAndRestoresInOrder)
{
    // Large enough that decoding, encoding and resolving are spread over several threads.
    LibraryPersistenceStore store(storePath());
    LibraryPersistenceSnapshot snapshot;
    QList<QUrl> urls;
    for (int i = 0; i < 3000; ++i) {
        const AudioFile t = qvtest::makeLibraryTrack(i, music(QStringLiteral("big")));
        ASSERT_TRUE(qvtest::writePlaceholder(t));
        urls.append(t.url);
        snapshot.tracks.append(persisted(t));
    }
    const auto bookmarks = awaitTask(store.bookmarkData(urls));
    ASSERT_EQ(bookmarks.size(), 3000);
    for (auto &t : snapshot.tracks)
        t.bookmarkData = bookmarks.value(t.audioFile.url);
    snapshot.tracks[1500].audioFile.analysis->bpm = std::numeric_limits<double>::quiet_NaN(); // no JSON
    save(store, snapshot);
    const auto loaded = load(store);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->tracks.size(), 3000);
    for (qsizetype i = 0; i < 3000; ++i) {
        // Track 1500 is rebuilt from columns, so only its tempo is checked, below.
        if (i != 1500) {
            ASSERT_EQ(loaded->tracks[i], snapshot.tracks[i]) << i;
        }
    }
    EXPECT_FALSE(loaded->tracks[1500].audioFile.analysis->bpm);

    const QString moved = music(QStringLiteral("big/moved here.mp3"));
    ASSERT_TRUE(QFile::rename(snapshot.tracks[2999].audioFile.url.toLocalFile(), moved));
    ASSERT_TRUE(QFile::remove(snapshot.tracks[7].audioFile.url.toLocalFile()));
    // Restore works from the loaded snapshot, whose track 1500 has no tempo, not from the
    // original.
    const LibraryRestorationResult result = awaitTask(store.restore(*loaded));
    // Deleted from a file system that is there: dropped, not kept as unavailable.
    EXPECT_EQ(result.unavailableCount, 0);
    ASSERT_EQ(result.tracks.size(), 2999);
    // With track 7 dropped, every later track moves down one place. Result 7 is loaded track 8,
    // and the moved track 2999 ends up last, at index 2998.
    EXPECT_EQ(result.tracks[6], loaded->tracks[6]);
    EXPECT_EQ(result.tracks[7], loaded->tracks[8]);
    EXPECT_EQ(result.tracks.last().audioFile.url.toLocalFile(), moved);
}

// The rows are read and decoded in parts: a library of several parts comes back whole and in
// order, and rows without usable JSON or without a URL are handled alike in every part (at
// its first and last row too).
TEST_F(LibraryStoreTest, ALibraryOfManyReadBatchesComesBackWholeAndInOrder)
{
    // 20000 rows, every third track (i % 3 == 0) without a bookmark, so both kinds appear in every
    // part that is read.
    constexpr int count = 20000;
    LibraryPersistenceSnapshot snapshot;
    snapshot.sourceBookmarks = {QByteArray("source")};
    for (int i = 0; i < count; ++i) {
        std::optional<QByteArray> bookmark;
        if (i % 3 != 0)
            bookmark = QByteArray("bookmark ") + QByteArray::number(i);
        snapshot.tracks.append(persisted(qvtest::makeLibraryTrack(i, music(QStringLiteral("batches"))), bookmark));
    }
    {
        LibraryPersistenceStore store(storePath());
        save(store, snapshot);
    }
    // Rows are numbered from 1 in first-insertion order.
    const std::vector<int> withoutJson = {0, 8191, 8192, 12345, 16384, count - 1};
    const std::vector<int> notUrls = {1, 8193, 16383, count - 2};
    for (int i : withoutJson)
        execute(QStringLiteral("UPDATE TrackEntity SET payload = NULL WHERE %1 = %2").arg(LibraryStoreSchema::orderColumn).arg(i + 1));
    for (int i : notUrls)
        execute(QStringLiteral("UPDATE TrackEntity SET urlPath = 'file:///a b%zz' WHERE %1 = %2")
                    .arg(LibraryStoreSchema::orderColumn)
                    .arg(i + 1));
    LibraryPersistenceStore store(storePath());
    const auto loaded = load(store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->sourceBookmarks, snapshot.sourceBookmarks);
    // Tracks with a bad URL are dropped and tracks without JSON kept, so 20000 - 4 = 19996 come
    // back.
    ASSERT_EQ(loaded->tracks.size(), count - qsizetype(notUrls.size()));
    qsizetype at = 0;
    for (int i = 0; i < count; ++i) {
        if (std::find(notUrls.begin(), notUrls.end(), i) != notUrls.end())
            continue;
        // at moves only over kept tracks, so it trails i by the number of dropped tracks met so
        // far.
        const PersistedLibraryTrack &got = loaded->tracks[at++];
        const PersistedLibraryTrack &saved = snapshot.tracks[i];
        // Bookmarks are stored apart from the JSON, so they must match even for rows rebuilt from
        // columns.
        ASSERT_EQ(got.bookmarkData, saved.bookmarkData) << i;
        if (std::find(withoutJson.begin(), withoutJson.end(), i) == withoutJson.end()) {
            ASSERT_EQ(got, saved) << i;
            continue;
        }
        // Rebuilt from the columns: the identifier, the URL and the six column tags.
        EXPECT_EQ(got.audioFile.id, saved.audioFile.id) << i;
        EXPECT_EQ(got.audioFile.url, saved.audioFile.url) << i;
        EXPECT_EQ(got.audioFile.metadata.title, saved.audioFile.metadata.title) << i;
        EXPECT_FALSE(got.audioFile.metadata.isrc) << i;
    }
}

// Tag texts that many tracks hold alike come back from a load exactly as each track had them:
// spellings that are canonically equivalent, differ in case or white space, or are empty stay
// apart, and every text field keeps its own value.
TEST_F(LibraryStoreTest, SharedTagTextsComeBackExactlyAsEachTrackHadThem)
{
    // Six spellings: composed é, e with a combining acute, lower case, a trailing blank, an empty
    // text and no value. Each must stay distinct from the others after a load.
    const std::optional<QString> spellings[] = {
        QStringLiteral("Caf\u00e9"), QStringLiteral("Cafe\u0301"), QStringLiteral("caf\u00e9"),
        QStringLiteral("Caf\u00e9 "), QString(), std::nullopt,
    };
    LibraryPersistenceStore store(storePath());
    LibraryPersistenceSnapshot snapshot;
    for (int i = 0; i < 60; ++i) {
        AudioFile t = qvtest::makeLibraryTrack(i, music(QStringLiteral("shared")));
        AudioMetadata &m = t.metadata;
        // Fields take spellings at different strides (i, i / 6, i + 1), so one text appears in
        // different fields of different tracks, and a value shared wrongly between fields would
        // show.
        const auto &text = spellings[i % std::size(spellings)];
        m.artist = text;
        m.album = spellings[(i / 6) % std::size(spellings)];
        m.albumArtist = text;
        m.genre = m.album;
        m.comments = text;
        m.composer = spellings[(i + 1) % std::size(spellings)];
        m.publisher = text;
        m.initialKey = m.composer;
        m.title = text; // the title too, though it is seldom shared
        snapshot.tracks.append(persisted(t, QByteArray("bookmark ") + QByteArray::number(i)));
    }
    save(store, snapshot);
    const auto loaded = load(store);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->tracks.size(), snapshot.tracks.size());
    for (qsizetype i = 0; i < snapshot.tracks.size(); ++i) {
        SCOPED_TRACE(i);
        const AudioMetadata &want = snapshot.tracks[i].audioFile.metadata;
        const AudioMetadata &got = loaded->tracks[i].audioFile.metadata;
        // tagFields lists the metadata fields; a text field carries a pointer to its member, and
        // fields without one are skipped.
        for (const qv::TagField &field : qv::tagFields()) {
            if (!field.text)
                continue;
            SCOPED_TRACE(field.name);
            // Presence is compared first, so an empty text and an absent value stay apart.
            ASSERT_EQ((want.*field.text).has_value(), (got.*field.text).has_value());
            if (want.*field.text) {
                // Exact: the same UTF-16 units, not merely canonically equal.
                EXPECT_EQ((got.*field.text)->toStdU16String(), (want.*field.text)->toStdU16String());
            }
        }
        EXPECT_EQ(loaded->tracks[i].bookmarkData, snapshot.tracks[i].bookmarkData);
    }
}

// An empty list gives an empty map. Of four URLs (a spelling of the file through ./x/.., the file
// itself, an absent file and a web URL), one entry comes back, keyed by the standardized file URL.
TEST_F(LibraryStoreTest, BookmarksAreKeyedByStandardizedUrl)
{
    LibraryPersistenceStore store(storePath());
    EXPECT_TRUE(awaitTask(store.bookmarkData({})).isEmpty());
    const QString file = music(QStringLiteral("b/track one.mp3"));
    AudioFile t;
    t.url = qv::fileUrl(file);
    ASSERT_TRUE(qvtest::writePlaceholder(t));
    const auto map = awaitTask(store.bookmarkData({qv::fileUrl(music(QStringLiteral("b/./x/../track one.mp3"))), qv::fileUrl(file),
                                                   qv::fileUrl(music(QStringLiteral("absent.mp3"))),
                                                   QUrl(QStringLiteral("https://example.invalid/a.mp3"))}));
    ASSERT_EQ(map.size(), 1);
    EXPECT_EQ(map.keys().first(), qv::fileUrl(file));
    // The value is the same bookmark that qv::makeBookmark makes from the path directly.
    EXPECT_EQ(map.value(qv::fileUrl(file)), qv::makeBookmark(file));
}

// Files get names whose URL Qt can write in more than one way. The scanner lists their URLs, and
// bookmarkData must return one entry for each, keyed by exactly the scanner's URL.
TEST_F(LibraryStoreTest, TheBookmarkMapFindsTheScannersOwnUrls)
{
    // Names whose URL Qt spells in more than one way: brackets, blanks, "%", non-ASCII, bytes
    // that are not UTF-8.
    const QByteArray root = QFile::encodeName(music(QStringLiteral("keys")));
    // x\xff y.mp3 holds a byte that is not UTF-8; the other names hold brackets, blanks, % and
    // characters that URLs escape.
    const QByteArray names[] = {"a[x] b.mp3", "50% off.mp3", "Caf\xc3\xa9 #1.flac", "x\xff y.mp3",
                                "[folder]/in it.wav", "semi;colon=eq&amp.m4a"};
    QList<QByteArray> paths;
    for (const QByteArray &name : names) {
        const QByteArray path = root + '/' + name;
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/')))));
        QFile file(QFile::decodeName(path));
        // A name holding a byte that is not UTF-8 is created with open() on its raw bytes instead
        // of through a decoded file name.
        if (!name.contains('\xff')) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        } else {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        paths.append(path);
    }
    const AudioLibraryScanResult scanned = AudioLibraryScanner::scanNow({qv::fileUrlFromPathBytes(root)});
    ASSERT_EQ(scanned.urls.size(), qsizetype(std::size(names)));

    LibraryPersistenceStore store(storePath());
    const QHash<QUrl, QByteArray> map = awaitTask(store.bookmarkData(scanned.urls));
    EXPECT_EQ(map.size(), scanned.urls.size());
    for (const QUrl &url : scanned.urls) {
        SCOPED_TRACE(qv::urlText(url).toStdString());
        ASSERT_TRUE(map.contains(url));
        EXPECT_EQ(map.value(url), qv::makeBookmarkOfPathBytes(qv::localPathBytes(url)));
        // bookmarkKey returns a scanner URL unchanged, so lookups with the scanner's URLs hit the
        // map directly.
        EXPECT_EQ(LibraryPersistenceStore::bookmarkKey(url), url);
        // Any other spelling of the same file leads to the same key.
        const QUrl spelledByQt = QUrl::fromLocalFile(qv::displayPath(url));
        // The key is checked only where Qt's spelling gives the same URL text as the scanner's.
        if (qv::urlText(spelledByQt) == qv::urlText(url)) {
            EXPECT_EQ(LibraryPersistenceStore::bookmarkKey(spelledByQt), url);
        }
    }
    ::unlink((root + "/x\xff y.mp3").constData()); // QTemporaryDir cannot remove it by name
}

// Follows files whose names hold a byte that is not UTF-8 through scan, bookmarks, save, a fresh
// store's load, restore with and without bookmarks, duplicate detection, and a rename. URL texts
// are compared at each step so the raw byte is never replaced.
TEST_F(LibraryStoreTest, ANameThatIsNotUtf8SurvivesTheWholeRoad)
{
    // scan → bookmarks → save → restart → load → restore → duplicates, and a move found again.
    const QByteArray root = QFile::encodeName(music(QStringLiteral("road")));
    const QByteArray lone = root + "/a\xff.mp3";
    const QByteArray copies[] = {root + "/one/s\xff.mp3", root + "/two/s\xff.mp3"};
    // Creates a file of the given size from raw path bytes. The two copies are 7 bytes and the
    // lone file 5, so only the copies share a size.
    auto put = [](const QByteArray &path, int size) {
        QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/'))));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << path.toStdString();
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    };
    put(lone, 5);
    for (const QByteArray &copy : copies)
        put(copy, 7);
    // Removes the files by their raw bytes when the test ends, including the name the lone file
    // gets after its rename.
    auto cleanUp = qScopeGuard([&] {
        for (const QByteArray &p : {lone, copies[0], copies[1], root + "/a\xfe.mp3"})
            ::unlink(p.constData());
    });

    const AudioLibraryScanResult scanned = AudioLibraryScanner::scanNow({qv::fileUrlFromPathBytes(root)});
    ASSERT_EQ(scanned.urls.size(), 3);
    QStringList texts;
    for (const QUrl &url : scanned.urls)
        texts.append(qv::urlText(url));

    LibraryPersistenceSnapshot snapshot;
    {
        LibraryPersistenceStore store(storePath());
        const QHash<QUrl, QByteArray> bookmarks = awaitTask(store.bookmarkData(scanned.urls));
        ASSERT_EQ(bookmarks.size(), 3) << "every file gets its bookmark";
        for (int i = 0; i < 3; ++i) {
            // The generated track supplies its fields only; its URL is replaced with the
            // scanner's.
            AudioFile t = qvtest::makeLibraryTrack(i, music(QStringLiteral("unused")));
            t.url = scanned.urls[i];
            ASSERT_TRUE(bookmarks.contains(t.url));
            snapshot.tracks.append(persisted(t, bookmarks.value(t.url)));
        }
        save(store, snapshot);
    }
    LibraryPersistenceStore store(storePath());
    const auto loaded = load(store);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->tracks.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded->tracks[i], snapshot.tracks[i]);
        EXPECT_EQ(qv::urlText(loaded->tracks[i].audioFile.url), texts[i]);
    }

    // Restored in place, with and without bookmarks.
    LibraryPersistenceSnapshot unbookmarked = *loaded;
    for (auto &t : unbookmarked.tracks)
        t.bookmarkData.reset();
    // Restore must find each file in place and keep its URL text both with and without bookmarks.
    for (const LibraryPersistenceSnapshot &s : {*loaded, unbookmarked}) {
        const LibraryRestorationResult restored = awaitTask(store.restore(s));
        EXPECT_EQ(restored.unavailableCount, 0);
        ASSERT_EQ(restored.tracks.size(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(qv::urlText(restored.tracks[i].audioFile.url), texts[i]);
    }

    // The copies are one size group; the lone file is not in it.
    QList<AudioFile> library;
    for (const auto &t : loaded->tracks)
        library.append(t.audioFile);
    const QList<DuplicateGroup> groups = DuplicateDetector().findDuplicates(library);
    ASSERT_EQ(groups.size(), 1);
    ASSERT_EQ(groups[0].tracks.size(), 2);
    for (const AudioFile &t : groups[0].tracks)
        EXPECT_TRUE(qv::localPathBytes(t.url).endsWith("/s\xff.mp3"));

    // Renamed to another such name: found through its bookmark, and the save that changes only
    // that URL reaches the file.
    const qsizetype at = texts.indexOf(qv::urlText(qv::fileUrlFromPathBytes(lone)));
    ASSERT_GE(at, 0);
    ASSERT_EQ(::rename(lone.constData(), (root + "/a\xfe.mp3").constData()), 0);
    const LibraryRestorationResult moved = awaitTask(store.restore(*loaded));
    EXPECT_EQ(moved.unavailableCount, 0);
    ASSERT_EQ(moved.tracks.size(), 3);
    EXPECT_EQ(qv::localPathBytes(moved.tracks[at].audioFile.url), root + "/a\xfe.mp3");
    ASSERT_TRUE(moved.tracks[at].bookmarkData);
    EXPECT_EQ(qv::resolveBookmark(*moved.tracks[at].bookmarkData)->pathBytes, root + "/a\xfe.mp3");
    // Only this track's URL differs from the loaded snapshot, so the save must write that change,
    // and the reload must show the new byte percent-encoded as %FE.
    LibraryPersistenceSnapshot onlyTheUrl = *loaded;
    onlyTheUrl.tracks[at].audioFile.url = moved.tracks[at].audioFile.url;
    save(store, onlyTheUrl);
    const auto reloaded = load(store);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(qv::urlText(reloaded->tracks[at].audioFile.url).endsWith(QStringLiteral("/a%FE.mp3")))
        << qv::urlText(reloaded->tracks[at].audioFile.url).toStdString();
}

// Three files the store cannot read: bytes of no database, another program's SQLite file, and a
// library whose user version is one above the schema's. Opening prints one line with the error,
// load throws, and save throws storeUnavailable. After the store is gone, the bytes are unchanged
// and no -wal file exists.
TEST_F(LibraryStoreTest, AnUnreadableStoreFileIsReportedAndNeverWritten)
{
    struct Case {
        const char *name;
        std::function<void(const QString &)> make;
    };
    const Case cases[] = {
        {"garbage bytes",
         [](const QString &p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray(5000, '\x5a'));
         }},
        {"a foreign SQLite database",
         [](const QString &p) {
             auto db = qv::sql::Connection::open(p, qv::sql::OpenMode::readWriteCreate);
             db.execute(QStringLiteral("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine')"));
         }},
        {"a library of a newer layout",
         [](const QString &p) {
             auto db = qv::sql::Connection::open(p, qv::sql::OpenMode::readWriteCreate);
             for (const QString &s : LibraryStoreSchema::creationStatements())
                 db.execute(s);
             db.execute(QStringLiteral("PRAGMA application_id = %1").arg(LibraryStoreSchema::applicationId));
             db.execute(QStringLiteral("PRAGMA user_version = %1").arg(LibraryStoreSchema::userVersion + 1));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty data folder.
        QDir(QFileInfo(storePath()).path()).removeRecursively();
        QDir().mkpath(QFileInfo(storePath()).path());
        c.make(storePath());
        QFile original(storePath());
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        original.close();

        // Standard output is captured around construction only, so the printed line must come from
        // opening the store.
        testing::internal::CaptureStdout();
        auto store = std::make_unique<LibraryPersistenceStore>(storePath());
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(console, "Core Data failed to load: " + store->openError().toStdString() + "\n");
        EXPECT_FALSE(store->openError().isEmpty());

        EXPECT_THROW(load(*store), LibraryStoreError);
        try {
            save(*store, {{}, {persisted(qvtest::makeLibraryTrack(1, music(QStringLiteral("g"))))}});
            ADD_FAILURE() << "the save into an unreadable file was not refused";
        } catch (const LibraryStoreError &error) {
            EXPECT_EQ(error.kind(), LibraryStoreError::Kind::storeUnavailable);
            EXPECT_FALSE(error.message().isEmpty());
        }
        // The store is destroyed before the file is compared, so anything it writes on closing is
        // included.
        store.reset();

        QFile after(storePath());
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), bytes) << "the file was changed";
        EXPECT_FALSE(QFileInfo::exists(storePath() + QStringLiteral("-wal")));
    }
}

// A zero-byte file is treated as no library yet: no open error, the load gives nothing, and the
// first save writes into it.
TEST_F(LibraryStoreTest, AnEmptyFileIsAFreshStore)
{
    QDir().mkpath(QFileInfo(storePath()).path());
    QFile(storePath()).open(QIODevice::WriteOnly);
    LibraryPersistenceStore store(storePath());
    EXPECT_TRUE(store.openError().isEmpty());
    EXPECT_FALSE(load(store));
    const LibraryPersistenceSnapshot snapshot{{}, {persisted(qvtest::makeLibraryTrack(5, music(QStringLiteral("e"))))}};
    save(store, snapshot);
    EXPECT_EQ(load(store), snapshot);
}

// A store whose file or folder cannot be written is read as it is: the library loads, the
// store says it is read only, and saves are refused without touching the file. (The check is
// the store's own seam: the tests run as root, which the permission bits do not stop.)
TEST_F(LibraryStoreTest, AStoreThatCannotBeWrittenIsReadAndNeverWritten)
{
    const LibraryPersistenceSnapshot snapshot{{QByteArray("source")},
                                              {persisted(qvtest::makeLibraryTrack(1, music(QStringLiteral("r")))),
                                               persisted(qvtest::makeLibraryTrack(2, music(QStringLiteral("r"))))}};
    {
        LibraryPersistenceStore store(storePath());
        save(store, snapshot);
    }
    const QString folder = QFileInfo(storePath()).path();
    const struct {
        const char *name;
        QString unwritable;
    } cases[] = {{"read-only file", storePath()}, {"read-only folder", folder}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = qvtest::readFile(storePath());
        LibraryPersistenceStore::Options options;
        // The store asks canWrite about paths; returning false for this one path makes it treat
        // the file or the folder as unwritable.
        options.canWrite = [path = c.unwritable](const QString &asked) { return asked != path; };
        auto store = std::make_unique<LibraryPersistenceStore>(storePath(), options);
        EXPECT_TRUE(store->openError().isEmpty()) << qPrintable(store->openError());
        // The store opens without error but reports read only, and the load still returns the
        // library.
        EXPECT_TRUE(store->isReadOnly());
        EXPECT_EQ(load(*store), snapshot);
        try {
            // Even an empty snapshot is refused, with Kind::readOnly.
            save(*store, {{}, {}});
            ADD_FAILURE() << "the save into a read-only store was not refused";
        } catch (const LibraryStoreError &error) {
            EXPECT_EQ(error.kind(), LibraryStoreError::Kind::readOnly);
        }
        store.reset();
        EXPECT_EQ(qvtest::readFile(storePath()), bytes) << "the file was changed";
        EXPECT_FALSE(QFileInfo::exists(storePath() + QStringLiteral("-wal")));
        EXPECT_FALSE(QFileInfo::exists(storePath() + QStringLiteral("-shm")));
    }
    // Without the option the same file opens writable, so read only came from the option alone.
    LibraryPersistenceStore writable(storePath());
    EXPECT_FALSE(writable.isReadOnly());
}

// Tracks whose file is not found come back as they were saved, for the caller to keep; a
// later track that resolves to the file of an earlier one is left out, so one file is one
// track and the older record (saved first) stands.
TEST_F(LibraryStoreTest, RestoreHandsBackMissingTracksAndKeepsOneTrackPerFile)
{
    // Four tracks. The first is in a folder that gets renamed and has a bookmark; the second is
    // deleted and has none; the third stays; the fourth is a newer track for the first one's file
    // at its new path. Restore follows the first track's bookmark to the new path, so the fourth
    // resolves to the same file and is left out.
    LibraryPersistenceStore store(storePath());
    AudioFile old = qvtest::makeLibraryTrack(1, music(QStringLiteral("d03")));
    AudioFile gone = qvtest::makeLibraryTrack(2, music(QStringLiteral("drive")));
    AudioFile kept = qvtest::makeLibraryTrack(3, music(QStringLiteral("other")));
    for (const AudioFile &t : {old, gone, kept})
        ASSERT_TRUE(qvtest::writePlaceholder(t));
    // The bookmark is looked up with bookmarkKey, the key bookmarkData uses in its map.
    const QByteArray oldBookmark =
        awaitTask(store.bookmarkData({old.url})).value(LibraryPersistenceStore::bookmarkKey(old.url));
    ASSERT_FALSE(oldBookmark.isEmpty());
    // The folder is renamed; the file is added again under its new name as a new track.
    ASSERT_TRUE(QDir().rename(music(QStringLiteral("d03")), music(QStringLiteral("d03renamed"))));
    AudioFile again = old;
    // A fresh identifier makes this a separate track that shares its file with old.
    again.id = QUuid::createUuid();
    again.url = QUrl::fromLocalFile(old.url.toLocalFile().replace(QStringLiteral("/d03/"), QStringLiteral("/d03renamed/")));
    ASSERT_TRUE(QFileInfo::exists(again.url.toLocalFile()));
    again.metadata.title = QStringLiteral("read again");
    ASSERT_TRUE(QFile::remove(gone.url.toLocalFile()));
    const LibraryPersistenceSnapshot snapshot{
        {}, {persisted(old, oldBookmark), persisted(gone), persisted(kept), persisted(again)}};

    const LibraryRestorationResult result = awaitTask(store.restore(snapshot));
    ASSERT_EQ(result.tracks.size(), 2);
    EXPECT_EQ(result.tracks[0].audioFile.id, old.id);
    EXPECT_EQ(result.tracks[0].audioFile.metadata, old.metadata);
    EXPECT_EQ(result.tracks[0].audioFile.url.toLocalFile(), again.url.toLocalFile());
    EXPECT_EQ(result.tracks[1], snapshot.tracks[2]);
    // gone had no bookmark, so it is handed back as it was saved instead of being dropped.
    EXPECT_EQ(result.unavailableCount, 1);
    ASSERT_EQ(result.unavailableTracks.size(), 1);
    EXPECT_EQ(result.unavailableTracks[0], snapshot.tracks[1]);
}

} // namespace

// Only the process that holds the data folder's lock saves: while another process holds it
// (a second run on the same profile), a save is refused and the file stays as it was; once
// that process has ended, the save goes through.
TEST_F(LibraryStoreTest, ASaveIsRefusedWhileAnotherProcessHoldsTheFoldersLock)
{
    const LibraryPersistenceSnapshot first{{}, {persisted(qvtest::makeLibraryTrack(1, music(QStringLiteral("a"))))}};
    const LibraryPersistenceSnapshot second{{}, {persisted(qvtest::makeLibraryTrack(2, music(QStringLiteral("b"))))}};
    {
        LibraryPersistenceStore store(storePath());
        save(store, first);
    }
    // The lock file sits in the data folder. flock holds it exclusively while the shell prints
    // held and sleeps, so the test knows the lock is taken before going on.
    const QString lockPath = qv::ProfileLock::lockPathIn(QFileInfo(storePath()).path());
    QProcess holder;
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(QStringLiteral("/usr/bin/flock"),
                 {QStringLiteral("--exclusive"), QStringLiteral("--no-fork"), lockPath, QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                  QStringLiteral("echo held; exec sleep 300")});
    ASSERT_TRUE(holder.waitForStarted(30000));
    // Polls the output until held appears or the holder exits; the state is checked next so an
    // early exit is not taken for a held lock.
    ASSERT_TRUE(qvtest::waitUntil([&] { return holder.readAll().contains("held") || holder.state() != QProcess::Running; },
                                  std::chrono::seconds(30)));
    ASSERT_EQ(holder.state(), QProcess::Running);
    const QByteArray bytes = qvtest::readFile(storePath());
    {
        LibraryPersistenceStore store(storePath());
        // Loading is not refused while another process holds the lock; only the save is.
        EXPECT_EQ(load(store), first);
        try {
            save(store, second);
            ADD_FAILURE() << "the save was not refused";
        } catch (const LibraryStoreError &error) {
            EXPECT_EQ(error.kind(), LibraryStoreError::Kind::locked);
        }
    }
    EXPECT_EQ(qvtest::readFile(storePath()), bytes) << "the file was changed";

    // Killing the holder ends the process that held the lock, so the next store can take it.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(30000));
    LibraryPersistenceStore store(storePath());
    save(store, second);
    EXPECT_EQ(load(store), second);
    // This process holds the lock now, for every store of it on that folder.
    LibraryPersistenceStore other(storePath());
    save(other, first);
    // The first store's load sees what the second store of this process saved.
    EXPECT_EQ(load(store), first);
}

// A save that finds no room on the data folder's disk fails as one whose cause is the full disk
// (so the user can be told so), leaves the saved library as it was, and succeeds once there is
// room again.
TEST_F(LibraryStoreTest, AFullDiskIsTheCauseOfAFailedSave)
{
    // A 2 MB tmpfs is mounted so the disk fills quickly; where mounting is not permitted the test
    // is skipped. MNT_DETACH lets the unmount go through even with files still open.
    QTemporaryDir point;
    ASSERT_TRUE(point.isValid());
    if (::mount("none", QFile::encodeName(point.path()).constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "mounting a file system is not permitted here";
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(point.path()).constData(), MNT_DETACH); });
    const QString path = point.path() + QStringLiteral("/Quorvel/library.sqlite");
    const LibraryPersistenceSnapshot small{{}, {persisted(qvtest::makeLibraryTrack(1000, music(QStringLiteral("s"))))}};
    LibraryPersistenceSnapshot large;
    for (int i = 0; i < 300; ++i)
        large.tracks.append(persisted(qvtest::makeLibraryTrack(i, music(QStringLiteral("large")))));

    LibraryPersistenceStore store(path);
    save(store, small);
    // The rest of the disk taken by another file.
    QFile filler(point.path() + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(16 * 1024, 'f');
    // Writes 16 KiB blocks until one is written short or a flush fails, leaving no room on the
    // file system.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    try {
        save(store, large);
        ADD_FAILURE() << "the save onto a full disk did not fail";
    } catch (const LibraryStoreError &error) {
        // isNoSpace tells a full disk apart from other causes of failure.
        EXPECT_TRUE(error.isNoSpace()) << error.message().toStdString();
    }
    // The failed save left the small library in place.
    EXPECT_EQ(load(store), small);

    ASSERT_TRUE(QFile::remove(filler.fileName()));
    try {
        save(store, large);
    } catch (const std::exception &e) {
        FAIL() << "with room again: " << e.what();
    }
    EXPECT_EQ(load(store), large);
}

namespace {

// Counts the rows that statements about the track table step through in full scans, on every
// SQLite connection this process opens while it exists (the store's own included). A save that
// needs no row of the table it already knows scans none.
class TrackTableScans {
public:
    // sqlite3_auto_extension runs watch on every connection opened in this process from now on;
    // the destructor unregisters it.
    TrackTableScans() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
    ~TrackTableScans() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
    TrackTableScans(const TrackTableScans &) = delete;
    TrackTableScans &operator=(const TrackTableScans &) = delete;

    // The rows scanned while work runs (it waits for the store's thread to finish).
    static qint64 during(const std::function<void()> &work)
    {
        const qint64 before = s_rows.load();
        work();
        return s_rows.load() - before;
    }

private:
    static int watch(sqlite3 *db, char **, const sqlite3_api_routines *)
    {
        // Installs finished as the statement-end trace callback of each new connection.
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &finished, nullptr);
        return SQLITE_OK;
    }
    // Called when a statement has run to its end (or is reset or finalised before it).
    static int finished(unsigned, void *, void *statement, void *)
    {
        auto *stmt = static_cast<sqlite3_stmt *>(statement);
        // Reads the statement's full-scan step counter and resets it (last argument 1), so a
        // statement that runs again is not counted twice.
        const int rows = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        const char *sql = sqlite3_sql(stmt);
        // Only statements whose SQL text names the track table are counted.
        if (sql && std::strstr(sql, LibraryStoreSchema::trackEntity.toUtf8().constData()))
            s_rows += rows;
        return 0;
    }

    // Atomic because the trace callback and the test read and update it from different threads.
    static inline std::atomic<qint64> s_rows = 0;
};

} // namespace

// A save learns what the track table holds from the save or load before it, instead of reading
// every row again: only the rows it changes are touched.
TEST_F(LibraryStoreTest, ASaveReadsNoRowOfTheTableItAlreadyKnows)
{
    // Created before any store opens, so its hook is on every connection they open.
    const TrackTableScans scans;
    const qsizetype count = 40;
    LibraryPersistenceSnapshot snapshot{{QByteArray("source")}, {}};
    for (int i = 0; i < count; ++i)
        snapshot.tracks.append(persisted(qvtest::makeLibraryTrack(i, music(QStringLiteral("known"))), QByteArray::number(i)));
    {
        LibraryPersistenceStore store(storePath());
        save(store, snapshot);
    }
    const struct {
        const char *name;
        std::function<void(LibraryPersistenceStore &)> before;
    } cases[] = {
        {"after a save", [&](LibraryPersistenceStore &store) { save(store, snapshot); }},
        {"after a load", [&](LibraryPersistenceStore &store) { EXPECT_EQ(load(store), snapshot); }},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LibraryPersistenceStore store(storePath());
        // A store that has just opened knows nothing yet: this reads the table (and shows the
        // count works).
        EXPECT_GE(scans.during([&] { c.before(store); }), count - 1);
        // A changed, a new and a removed track, then the same snapshot once more.
        snapshot.tracks[3].audioFile.metadata.title = QStringLiteral("changed %1").arg(++round);
        snapshot.tracks.append(persisted(qvtest::makeLibraryTrack(100 + round, music(QStringLiteral("known")))));
        snapshot.tracks.removeAt(7);
        for (int again = 0; again < 2; ++again) {
            // Both the save that changes rows and its repeat must scan no row of the track table.
            EXPECT_EQ(scans.during([&] { save(store, snapshot); }), 0) << "save " << again;
            EXPECT_EQ(load(store), snapshot);
        }
    }
}

// A save that fails midway leaves nothing it did behind, in the file or in what the store
// takes the file to hold: the next one still leaves exactly its snapshot.
TEST_F(LibraryStoreTest, ASaveAfterAFailedOneLeavesExactlyItsSnapshot)
{
    // Shared with the progress callback, which the save calls while it runs.
    std::atomic<bool> failProgress = false;
    LibraryPersistenceStore::Options options;
    options.saveProgress = [&failProgress](qint64 written) {
        // Once armed, the report for the second written row throws, which must abort the save.
        if (failProgress && written == 2)
            throw std::runtime_error("the progress report failed");
    };
    auto track = [this](int i, const char *title) {
        AudioFile t = qvtest::makeLibraryTrack(i, music(QStringLiteral("f")));
        t.metadata.title = QString::fromUtf8(title);
        return persisted(t, QByteArray::number(i));
    };
    const auto A = track(1, "A"), B = track(2, "B"), C = track(3, "C"), A2 = track(1, "A2"), D = track(4, "D");
    // The failing save has changed A's row and added D's when its last track fails.
    const auto failing = track(5, "fails");
    const LibraryPersistenceSnapshot first{{QByteArray("s1")}, {A, B, C}};
    const LibraryPersistenceSnapshot failed{{QByteArray("s2")}, {A2, B, D, failing}};
    const LibraryPersistenceSnapshot next{{QByteArray("s2")}, {A2, B, D}};

    const struct {
        const char *name;
        std::function<void()> arm;
    } cases[] = {
        {"a statement fails",
         [this] {
             // The trigger aborts any insert of a row titled 'fails', so the save fails at its
             // last track.
             execute(QStringLiteral("CREATE TRIGGER forcedFailure BEFORE INSERT ON %1 WHEN NEW.title = 'fails' "
                                    "BEGIN SELECT RAISE(ABORT, 'forced failure'); END")
                         .arg(LibraryStoreSchema::trackEntity));
         }},
        {"the progress report throws", [&failProgress] { failProgress = true; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        failProgress = false;
        QFile::remove(storePath());
        QFile::remove(storePath() + QStringLiteral("-wal"));
        QFile::remove(storePath() + QStringLiteral("-shm"));
        LibraryPersistenceStore store(storePath(), options);
        save(store, first);
        c.arm();
        save(store, first); // the store knows the table again
        const QList<QStringList> rowsBefore = rawRows(LibraryStoreSchema::trackEntity);
        bool threw = false;
        try {
            save(store, failed);
        } catch (const std::exception &) {
            threw = true;
        }
        ASSERT_TRUE(threw) << "the save did not fail";
        // The failed save's change to A and its insert of D did not stay: the rows match the
        // earlier ones byte for byte.
        EXPECT_EQ(rawRows(LibraryStoreSchema::trackEntity), rowsBefore);
        failProgress = false;
        // next is the failed snapshot without its failing track, so the store must not take A2 and
        // D as already written.
        save(store, next);
        EXPECT_EQ(load(store), next);
        EXPECT_EQ(rawRows(LibraryStoreSchema::trackEntity).size(), next.tracks.size());
        execute(QStringLiteral("DROP TRIGGER IF EXISTS forcedFailure"));
    }
}

// Whatever else changes the file between two saves (another connection, another store of this
// process, the file deleted or replaced), the second save still leaves exactly its snapshot.
TEST_F(LibraryStoreTest, ASaveAfterTheFileChangedBehindItLeavesExactlyItsSnapshot)
{
    auto track = [this](int i) { return persisted(qvtest::makeLibraryTrack(i, music(QStringLiteral("c"))), QByteArray::number(i)); };
    const LibraryPersistenceSnapshot snapshot{{QByteArray("s")}, {track(1), track(2), track(3), track(4)}};
    // The track columns joined with commas, used to copy a row with all its values.
    const QString columns = LibraryStoreSchema::trackColumns().join(QStringLiteral(", "));
    // A copy of the first row under another identifier: what the store never wrote.
    const auto copyFirstRowAs = [&](const QString &idExpression) {
        QStringList values = LibraryStoreSchema::trackColumns();
        values[LibraryStoreSchema::cId] = idExpression;
        // Copies every column and the digest of the earliest row, with the identifier column
        // replaced by the given SQL expression.
        return QStringLiteral("INSERT INTO %1 (%2, %3) SELECT %4, %3 FROM %1 ORDER BY %5 LIMIT 1")
            .arg(LibraryStoreSchema::trackEntity, columns, LibraryStoreSchema::digestColumn, values.join(QStringLiteral(", ")),
                 LibraryStoreSchema::orderColumn);
    };
    const auto removeStoreFiles = [this] {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(storePath() + QString::fromLatin1(suffix));
    };
    const struct {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"a row deleted", [&] { execute(QStringLiteral("DELETE FROM %1 WHERE %2 = 2").arg(LibraryStoreSchema::trackEntity, LibraryStoreSchema::orderColumn)); }},
        {"a row of another track added", [&] { execute(copyFirstRowAs(QStringLiteral("randomblob(16)"))); }},
        {"a row without an identifier added", [&] { execute(copyFirstRowAs(QStringLiteral("x'00'"))); }},
        {"a row rewritten without its digest",
         [&] {
             // Row 3 takes row 1's payload and loses its digest, so its content no longer matches
             // what the store wrote.
             execute(QStringLiteral("UPDATE %1 SET %2 = NULL, payload = (SELECT payload FROM %1 WHERE %3 = 1) WHERE %3 = 3")
                         .arg(LibraryStoreSchema::trackEntity, LibraryStoreSchema::digestColumn, LibraryStoreSchema::orderColumn));
         }},
        {"another store of this process saved",
         [&] {
             // A second store in this process saves tracks 9 and 2 behind the first store's back.
             LibraryPersistenceStore other(storePath());
             save(other, {{}, {track(9), track(2)}});
         }},
        {"the file deleted", removeStoreFiles},
        {"the file replaced by a copy with a row less",
         [&] {
             const QString copy = dir.path() + QStringLiteral("/copy.sqlite");
             QFile::remove(copy);
             // VACUUM INTO writes a full copy of the database; row 4 is deleted from the copy,
             // which then replaces the store's files.
             execute(QStringLiteral("VACUUM INTO '%1'").arg(copy));
             {
                 auto db = qv::sql::Connection::open(copy, qv::sql::OpenMode::readWrite);
                 db.execute(QStringLiteral("DELETE FROM %1 WHERE %2 = 4").arg(LibraryStoreSchema::trackEntity, LibraryStoreSchema::orderColumn));
             }
             removeStoreFiles();
             ASSERT_TRUE(QFile::rename(copy, storePath()));
         }},
    };
    // Sorts tracks by their identifier's RFC 4122 bytes so snapshots can be compared without
    // regard to order.
    const auto byId = [](QList<PersistedLibraryTrack> tracks) {
        std::sort(tracks.begin(), tracks.end(),
                  [](const auto &a, const auto &b) { return a.audioFile.id.toRfc4122() < b.audioFile.id.toRfc4122(); });
        return tracks;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        removeStoreFiles();
        LibraryPersistenceStore store(storePath());
        save(store, snapshot);
        save(store, snapshot); // the store knows the table
        c.change();
        save(store, snapshot);
        const auto loaded = load(store);
        ASSERT_TRUE(loaded);
        // A track whose row went comes back as a new row, at the end.
        EXPECT_EQ(byId(loaded->tracks), byId(snapshot.tracks));
        EXPECT_EQ(loaded->sourceBookmarks, snapshot.sourceBookmarks);
        // One row per track: rows added behind the store's back are gone and none is duplicated.
        EXPECT_EQ(rawRows(LibraryStoreSchema::trackEntity).size(), snapshot.tracks.size());
    }
}
