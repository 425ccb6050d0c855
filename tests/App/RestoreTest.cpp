/*
 * Tests how the view model restores its saved library at start-up, with a FakeWorld behind a
 * Harness. The parameterised suite builds a stored snapshot for each case and holds the start-up
 * load at a gate. While it is held, the test checks the busy flags and the single restoring line.
 * It then releases the gate and checks the final status, the library size and the bookmarks. The
 * other tests cover colliding track identifiers, a failed load that no later save may overwrite, a
 * restore that replaces the selection, signals that fire only on real changes, navigation
 * equality, and an import error that is presented to the user.
 */
#include "support/app/ViewModelFakes.h"

#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace qv;

using namespace qvtest;
using Severity = AppViewModel::LibraryStatus::Severity;
using Status = AppViewModel::LibraryStatus;

namespace {

const QString restoringText = QStringLiteral("Восстановление сохранённой библиотеки…");

// One restore scenario: whether a store exists, how many tracks it holds, how many of them are
// missing on disk, an optional load error, the expected final status and the expected library
// size.
struct RestoreCase {
    const char *name;
    bool hasStore;
    int savedTracks;
    // Missing tracks are counted from the end of the saved list, so they never include track 0,
    // the one with a bookmark.
    int missing;
    std::optional<QString> loadError;
    // Empty when no status line should remain after the restore, as in the NoStore case.
    std::optional<Status> finalStatus;
    int libraryCount;
};

class RestoreOutcome : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreOutcome, ShowsTheRestoringLineThenTheOutcome)
{
    const RestoreCase &c = GetParam();
    auto world = std::make_shared<FakeWorld>();
    if (c.hasStore) {
        LibraryPersistenceSnapshot snapshot;
        snapshot.sourceBookmarks = {"source-a"};
        // Only track 0 is given a bookmark ("bm0"), so exactly one track bookmark is expected
        // whenever any track survives.
        for (int i = 0; i < c.savedTracks; ++i)
            snapshot.tracks.append(savedTrack(QStringLiteral("/music/track %1.wav").arg(i),
                                              i == 0 ? std::optional<QByteArray>("bm0") : std::nullopt));
        // The index runs downward from the last track: with savedTracks 3 and missing 1,
        // "/music/track 2.wav" is marked missing; with 2 and 2, tracks 1 and 0 are.
        for (int i = 0; i < c.missing; ++i)
            world->missingPaths.insert(QStringLiteral("/music/track %1.wav").arg(c.savedTracks - 1 - i));
        world->stored = snapshot;
    }
    world->loadError = c.loadError;
    // Holding "load" keeps the start-up load pending, so the state before its outcome can be
    // observed.
    world->gate.hold(QStringLiteral("load"));

    Harness h(world);
    // Busy from the first moment, before the start-up task had a turn.
    EXPECT_TRUE(h.model->isLibraryProcessing());
    EXPECT_TRUE(h.model->isRestoringLibrary());
    // A count of exactly 1 shows that the start-up task reached the gate once and is now blocked
    // there.
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("load")) == 1; }));
    // A listener connected after construction saw the restoring line.
    ASSERT_EQ(h.statuses.size(), 1);
    EXPECT_EQ(h.statuses[0], (Status{restoringText, Severity::information}));

    world->gate.release(QStringLiteral("load"));
    ASSERT_TRUE(h.waitRestored());
    EXPECT_FALSE(h.model->isLibraryProcessing());
    // Compared as optionals, so the NoStore case expects no status at all, not an empty one.
    EXPECT_EQ(h.model->libraryStatus(), c.finalStatus);
    EXPECT_EQ(h.model->library().size(), c.libraryCount);
    // No alert on any restore path.
    EXPECT_FALSE(h.model->isLibraryErrorPresented());
    // Skipped when nothing was restored (NoStore, EmptyStore, AllMissing, Unreadable), because
    // library().first() needs at least one track.
    if (c.libraryCount > 0) {
        EXPECT_EQ(h.model->sourceBookmarks(), QList<QByteArray>{"source-a"});
        EXPECT_EQ(h.model->trackBookmarks().size(), 1);
        EXPECT_EQ(h.model->trackBookmarks().value(h.model->library().first().id), QByteArray("bm0"));
    }
}

// EmptyStore differs from NoStore: an existing empty store still reports a count of 0. Any missing
// track turns the line into a warning that gives restored and unavailable counts. A load error
// gives an error line that ends with the error's text.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RestoreOutcome,
    ::testing::Values(
        RestoreCase{"NoStore", false, 0, 0, std::nullopt, std::nullopt, 0},
        RestoreCase{"EmptyStore", true, 0, 0, std::nullopt,
                    Status{QStringLiteral("Восстановлено треков из сохранённой библиотеки: 0."), Severity::information}, 0},
        RestoreCase{"AllPresent", true, 3, 0, std::nullopt,
                    Status{QStringLiteral("Восстановлено треков из сохранённой библиотеки: 3."), Severity::information}, 3},
        RestoreCase{"OneMissing", true, 3, 1, std::nullopt,
                    Status{QStringLiteral("Восстановлено треков: 2. Недоступно: 1."), Severity::warning}, 2},
        RestoreCase{"AllMissing", true, 2, 2, std::nullopt,
                    Status{QStringLiteral("Восстановлено треков: 0. Недоступно: 2."), Severity::warning}, 0},
        RestoreCase{"Unreadable", true, 2, 0, QStringLiteral("file is not a database"),
                    Status{QStringLiteral("Не удалось восстановить сохранённую библиотеку: file is not a database"),
                           Severity::error},
                    0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Restore, TwoTracksWithOneIdentifierKeepTheFirstBookmark)
{
    auto world = std::make_shared<FakeWorld>();
    PersistedLibraryTrack first = savedTrack(QStringLiteral("/m/a.wav"), QByteArray("first"));
    PersistedLibraryTrack second = savedTrack(QStringLiteral("/m/b.wav"), QByteArray("second"));
    // The second track takes the first one's identifier, so the two bookmarks compete for one key.
    // The library keeps both tracks, and the bookmark map keeps "first".
    second.audioFile.id = first.audioFile.id;
    world->stored = LibraryPersistenceSnapshot{{}, {first, second}};
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    ASSERT_EQ(h.model->library().size(), 2);
    EXPECT_EQ(h.model->trackBookmarks().value(first.audioFile.id), QByteArray("first"));
}

// Once the saved library could not be read, nothing this run does may overwrite it.
TEST(Restore, AfterAFailedLoadNothingWritesTheStore)
{
    auto world = std::make_shared<FakeWorld>();
    world->stored = LibraryPersistenceSnapshot{{}, {savedTrack(QStringLiteral("/m/kept.wav"))}};
    world->loadError = QStringLiteral("database disk image is malformed");
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());

    // The import itself still succeeds. Its status gains the save-failure sentence and becomes a
    // warning.
    ASSERT_TRUE(h.importAndWait({fileURL(QStringLiteral("/m/new.wav"))}));
    EXPECT_EQ(h.model->libraryStatus(),
              (Status{QStringLiteral("Добавлено треков: 1. Технические метаданные прочитаны для всех треков. "
                                     "Теги прочитаны для 1. Не удалось сохранить библиотеку."),
                      Severity::warning}));
    h.model->selectAll(h.model->library());
    h.model->removeSelectedTracks();
    // The predicate never holds, so this only runs events for 50 ms, long enough for any save
    // started by the removal to reach the fake.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(world->saveCalls, 0);
    ASSERT_TRUE(world->stored.has_value());
    ASSERT_EQ(world->stored->tracks.size(), 1);
    EXPECT_EQ(pathOf(world->stored->tracks[0].audioFile.url), QStringLiteral("/m/kept.wav"));
}

TEST(Restore, ReplacesTheSelection)
{
    auto world = std::make_shared<FakeWorld>();
    world->stored = LibraryPersistenceSnapshot{{}, {savedTrack(QStringLiteral("/m/a.wav"))}};
    // Holding "restore" lets the test set a selection before the restored library replaces it.
    world->gate.hold(QStringLiteral("restore"));
    Harness h(world);
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("restore")) == 1; }));
    h.model->setSelectedAudioFileIDs({QUuid::createUuid()});
    world->gate.release(QStringLiteral("restore"));
    ASSERT_TRUE(h.waitRestored());
    EXPECT_TRUE(h.model->selectedAudioFileIDs().isEmpty());
}

TEST(Fields, ChangeSignalsFireOnlyOnRealChanges)
{
    Harness h;
    ASSERT_TRUE(h.waitRestored());
    AppViewModel &m = *h.model;
    QSignalSpy section(&m, &AppViewModel::selectedSectionChanged);
    QSignalSpy dialogs(&m, &AppViewModel::folderDialogsChanged);
    QSignalSpy selection(&m, &AppViewModel::selectionChanged);
    QSignalSpy playback(&m, &AppViewModel::playbackRequested);

    const QUrl folder = fileURL(QStringLiteral("/m/House"));
    m.setSelectedSection(Navigation::folder(folder));
    // A second URL built from the same path compares equal, so it emits nothing; only the first
    // call and the Techno change count.
    m.setSelectedSection(Navigation::folder(fileURL(QStringLiteral("/m/House"))));
    m.setSelectedSection(Navigation::folder(fileURL(QStringLiteral("/m/Techno"))));
    EXPECT_EQ(section.count(), 2);

    m.setNewFolderName(QStringLiteral("x"));
    m.setNewFolderName(QStringLiteral("x"));
    m.setShowingRenameSheet(false);
    // Only the first name change emits: the repeated name and setShowingRenameSheet(false) add no
    // emission in this sequence.
    EXPECT_EQ(dialogs.count(), 1);

    const QUuid id = QUuid::createUuid();
    m.setSelectedAudioFileIDs({id});
    m.setSelectedAudioFileIDs({id});
    EXPECT_EQ(selection.count(), 1);

    // Asking for the same track again is a new request: the player must start it again.
    m.setRequestedPlaybackTrackID(id);
    m.setRequestedPlaybackTrackID(id);
    ASSERT_EQ(playback.count(), 2);
    // The second emission still carries the identifier, wrapped as optional<QUuid>.
    EXPECT_EQ(playback.at(1).at(0).value<std::optional<QUuid>>(), std::optional<QUuid>(id));
}

TEST(Fields, NavigationSelectionEquality)
{
    using Nav = Navigation;
    const QUrl a = fileURL(QStringLiteral("/m/a"));
    // A default-built selection is the library section.
    EXPECT_EQ(Nav::library(), Nav{});
    EXPECT_EQ(Nav::folder(a), Nav::folder(fileURL(QStringLiteral("/m/a"))));
    EXPECT_FALSE(Nav::folder(a) == Nav::folder(fileURL(QStringLiteral("/m/b"))));
    EXPECT_FALSE(Nav::folder(a) == Nav::library());
    EXPECT_FALSE(Nav::conversion() == Nav::duplicates());
    // Equal selections must give equal hashes, or they could not be used consistently as hash
    // keys.
    EXPECT_EQ(qHash(Nav::folder(a)), qHash(Nav::folder(fileURL(QStringLiteral("/m/a")))));
}

TEST(Fields, PresentLibraryErrorSetsMessageStatusAndAlert)
{
    Harness h;
    ASSERT_TRUE(h.waitRestored());
    // An import result with no URLs and an error text. Unlike the restore paths, this error sets
    // the message, the error status and the alert together.
    h.model->handleFileImport({{}, QStringLiteral("Permission denied")});
    const QString text = QStringLiteral("Не удалось получить доступ к выбранным объектам: Permission denied");
    EXPECT_EQ(h.model->libraryErrorMessage(), text);
    EXPECT_EQ(h.model->libraryStatus(), (Status{text, Severity::error}));
    EXPECT_TRUE(h.model->isLibraryErrorPresented());
}

} // namespace
