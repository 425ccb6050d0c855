/*
 * Tests AudioViewModel's import runs through the shared Harness and FakeWorld. handleFileImport
 * and handleDrop start a run that scans the chosen URLs, reads technical metadata, then tags and
 * covers, takes bookmarks, merges the tracks into the library and saves. Each step posts a status,
 * and a summary line ends the run. The world's gate can hold a named step ("load", "scan",
 * "technical", "tags", "bookmarks" or "save"), so a test can act while a run waits. The tests
 * cover the summary text, files known by location, busy refusals, memory return, and removals, tag
 * edits and renames during a run.
 */
#include "support/app/ViewModelFakes.h"

#include "support/AsyncTest.h"
#include "support/Fixtures.h"

#include "Platform/FileUrl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qv;

using namespace qvtest;
using Severity = AppViewModel::LibraryStatus::Severity;
using Status = AppViewModel::LibraryStatus;

namespace {

// The status shown when an import, a drop or a tag edit arrives while the library is busy. It
// always comes with the warning severity.
const QString busyText = QStringLiteral("Библиотека занята. Дождитесь завершения текущей операции.");

// Gives `count` URLs named "file i.wav" for i from 0. For example, files("/in", 2) gives "/in/file
// 0.wav" and "/in/file 1.wav". The files need not exist.
QList<QUrl> files(const QString &folder, int count)
{
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i)
        urls.append(fileURL(QStringLiteral("%1/file %2.wav").arg(folder).arg(i)));
    return urls;
}

// `added` files are imported. The first `analysed` have technical metadata read and the first
// `tagged` have tags read, while the rest fail in the fake readers. `skipped` is what the fake
// scan reports, and `saveWorks` decides whether the store fails.
struct SummaryCase {
    const char *name;
    int added;
    int analysed;
    int tagged;
    int skipped;
    bool saveWorks;
    const char16_t *text;
    Severity severity;
};

class ImportSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(ImportSummary, ComposesTheFragmentsInOneLine)
{
    const SummaryCase &c = GetParam();
    auto world = std::make_shared<FakeWorld>();
    const QList<QUrl> inputs = files(QStringLiteral("/in"), c.added);
    // Indexes from `analysed` up to `added` fail. For "OneTechnicalFailureAndSkipped" (added 3,
    // analysed 2), only file 2 fails, and the summary says technical metadata is unavailable for
    // 1.
    for (int i = c.analysed; i < c.added; ++i)
        world->technicalFailures.insert(pathOf(inputs[i]));
    for (int i = c.tagged; i < c.added; ++i)
        world->tagFailures.insert(pathOf(inputs[i]));
    const qint64 skipped = c.skipped;
    // The fake scan returns the chosen URLs unchanged, together with the skipped count.
    world->scan = [skipped](const QList<QUrl> &urls) { return AudioLibraryScanResult{urls, skipped}; };
    world->saveFails = !c.saveWorks;
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    ASSERT_TRUE(h.importAndWait(inputs));
    // A failed save shows only in the summary, with a warning, and raises no alert. Tracks whose
    // reading failed are still added.
    EXPECT_EQ(h.model->libraryStatus(), (Status{QString::fromUtf16(c.text), c.severity}));
    EXPECT_FALSE(h.model->isLibraryErrorPresented());
    EXPECT_EQ(h.model->library().size(), c.added);
}

// In these cases only "AllRead" ends with the information severity. Any reading failure, skipped
// item or failed save makes the summary a warning.
INSTANTIATE_TEST_SUITE_P(
    Texts, ImportSummary,
    ::testing::Values(
        SummaryCase{"AllRead", 2, 2, 2, 0, true,
                    u"Добавлено треков: 2. Технические метаданные прочитаны для всех треков. Теги прочитаны для 2. "
                    u"Библиотека сохранена.",
                    Severity::information},
        SummaryCase{"OneTechnicalFailureAndSkipped", 3, 2, 3, 2, true,
                    u"Добавлено треков: 3. Технические метаданные недоступны для 1. Теги прочитаны для 3. "
                    u"Пропущено: 2. Библиотека сохранена.",
                    Severity::warning},
        SummaryCase{"TagsMissingSaveFails", 2, 2, 0, 0, false,
                    u"Добавлено треков: 2. Технические метаданные прочитаны для всех треков. Теги недоступны для 2. "
                    u"Не удалось сохранить библиотеку: на диске нет свободного места.",
                    Severity::warning},
        SummaryCase{"OnlySaveFails", 1, 1, 1, 0, false,
                    u"Добавлено треков: 1. Технические метаданные прочитаны для всех треков. Теги прочитаны для 1. "
                    u"Не удалось сохранить библиотеку: на диске нет свободного места.",
                    Severity::warning},
        SummaryCase{"NothingRead", 2, 0, 1, 1, true,
                    u"Добавлено треков: 2. Технические метаданные недоступны для 2. Теги недоступны для 1. "
                    u"Пропущено: 1. Библиотека сохранена.",
                    Severity::warning}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Import, StatusSequenceAndMergedResults)
{
    auto world = std::make_shared<FakeWorld>();
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    // Clearing the statuses drops those of the restore, so only the import's four statuses are
    // compared, in order.
    h.statuses.clear();
    const QList<QUrl> inputs = files(QStringLiteral("/in"), 2);
    ASSERT_TRUE(h.importAndWait(inputs));
    EXPECT_EQ(h.messages(),
              (QStringList{QStringLiteral("Сканирование выбранного (2)…"),
                           QStringLiteral("Чтение технических метаданных (2)…"),
                           QStringLiteral("Чтение тегов и обложек (2)…"),
                           QStringLiteral("Добавлено треков: 2. Технические метаданные прочитаны для всех треков. "
                                          "Теги прочитаны для 2. Библиотека сохранена.")}));
    ASSERT_EQ(h.model->library().size(), 2);
    for (const AudioFile &track : h.model->library()) {
        EXPECT_EQ(track.analysis, fakeAnalysis(track.url));
        EXPECT_EQ(track.metadata, fakeTags(track.url));
        // The fake bookmarks are "bookmark:" followed by the path, so each track gets the bookmark
        // of its own file.
        EXPECT_EQ(h.model->trackBookmarks().value(track.id), "bookmark:" + pathOf(track.url).toUtf8());
    }
    // One source bookmark is kept for each chosen input.
    EXPECT_EQ(h.model->sourceBookmarks().size(), 2);
    // The store holds what the screen shows.
    ASSERT_TRUE(world->stored.has_value());
    ASSERT_EQ(world->stored->tracks.size(), 2);
    EXPECT_EQ(world->stored->tracks[1].audioFile, h.model->library()[1]);
    EXPECT_TRUE(h.model->tracksWithPendingTags().isEmpty());
}

// An empty choice raises an error alert without ever calling the scanner. Importing the same file
// again, spelt with "b/.." and "./", finds it already known. Nothing is added or saved, and the
// warning carries the scan's skipped count of 1.
TEST(Import, EmptyListAndKnownFilesAndDotDot)
{
    auto world = std::make_shared<FakeWorld>();
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());

    ASSERT_TRUE(h.importAndWait({}));
    EXPECT_EQ(h.model->libraryStatus(), (Status{QStringLiteral("Нет доступных файлов или папок."), Severity::error}));
    EXPECT_TRUE(h.model->isLibraryErrorPresented());
    EXPECT_EQ(world->scanCalls, 0);

    ASSERT_TRUE(h.importAndWait({fileURL(QStringLiteral("/in/a/x.wav"))}));
    // The baseline, so that the known file can be shown to trigger no save.
    const int saves = world->saveCalls;
    // The same file spelt with a dot-dot segment is known; a skipped item is counted.
    world->scan = [](const QList<QUrl> &urls) { return AudioLibraryScanResult{urls, 1}; };
    ASSERT_TRUE(h.importAndWait({fileURL(QStringLiteral("/in/b/../a/./x.wav"))}));
    EXPECT_EQ(h.model->libraryStatus(),
              (Status{QStringLiteral("Новых поддерживаемых аудиофайлов не найдено. Пропущено: 1."), Severity::warning}));
    EXPECT_EQ(h.model->library().size(), 1);
    EXPECT_EQ(world->saveCalls, saves);
}

// Each step of an import makes a new library (a copy of every record) and a rescan that finds
// nothing copies the library's keys: once the run, its save and the duplicate groups are done,
// the freed memory goes back, once a run, however few files it found.
TEST(Import, FreedMemoryGoesBackOnceARunAndItsSaveHaveEnded)
{
    auto world = std::make_shared<FakeWorld>();
    Harness h(world);
    // With no delay, memory is returned as soon as it is due, so the count can be waited for.
    h.model->setMemoryReturnDelay(std::chrono::milliseconds(0));
    ASSERT_TRUE(h.waitRestored());
    const int atStart = world->memoryReturns;

    world->gate.hold(QStringLiteral("save"));
    const int finished = h.finishedRuns();
    // The import is started directly, because importAndWait would not return while the save is
    // held.
    h.model->handleFileImport({files(QStringLiteral("/in"), 2), std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("save")) == 1; }));
    // Not while the save still holds its snapshot of the library.
    EXPECT_EQ(world->memoryReturns, atStart);
    world->gate.release(QStringLiteral("save"));
    // The baseline of finished runs is taken before the import, so any later run counts.
    ASSERT_TRUE(waitUntil([&] { return h.finishedRuns() > finished; }));
    EXPECT_TRUE(waitUntil([&] { return world->memoryReturns == atStart + 1; }));

    // A rescan of the same files: nothing new, nothing saved, the copies given back all the same.
    ASSERT_TRUE(h.importAndWait(files(QStringLiteral("/in"), 2)));
    // The rescan saves nothing but still gives memory back once.
    EXPECT_TRUE(waitUntil([&] { return world->memoryReturns == atStart + 2; }));
    EXPECT_EQ(h.model->library().size(), 2);
}

// Known files and the new tracks' bookmarks are matched by location: names in Cyrillic, with
// spaces, '%', '#', '?' or bytes that are not UTF-8 are known again under another spelling of
// their path, and each track gets the bookmark of its own file.
TEST(Import, FilesAreKnownAndBookmarkedByLocationWhateverTheirNames)
{
    // "100% #1?.wav" and "100%25 #1?.wav" must stay two different files, so a literal "%25" in a
    // name is never read as an encoded '%'. Both raw byte names must also stay distinct.
    const QList<QByteArray> names = {"Кино - Группа крови.mp3", "100% #1?.wav", "100%25 #1?.wav",
                                     "\xff\xfe.wav", "\xff\xfd.wav", "a b.wav"};
    auto world = std::make_shared<FakeWorld>();
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    QList<QUrl> first;
    QList<QUrl> again;
    for (const QByteArray &name : names) {
        // Each name is used twice: once under /in, and once under a "sub/.././" detour that leads
        // to the same file.
        first.append(qv::fileUrlFromPathBytes("/in/" + name));
        again.append(qv::fileUrlFromPathBytes("/in/sub/.././" + name));
    }
    ASSERT_TRUE(h.importAndWait(first));
    ASSERT_EQ(h.model->library().size(), names.size());
    for (const AudioFile &track : h.model->library())
        EXPECT_EQ(h.model->trackBookmarks().value(track.id), "bookmark:" + pathOf(track.url).toUtf8());
    // Every track kept its file's own bytes.
    QSet<QByteArray> paths;
    for (const AudioFile &track : h.model->library())
        paths.insert(qv::localPathBytes(track.url));
    // No two tracks collapsed onto the same path bytes.
    EXPECT_EQ(paths.size(), names.size());

    ASSERT_TRUE(h.importAndWait(again));
    EXPECT_EQ(h.model->libraryStatus(),
              (Status{QStringLiteral("Новых поддерживаемых аудиофайлов не найдено. Пропущено: 0."), Severity::warning}));
    EXPECT_EQ(h.model->library().size(), names.size());
}

// Which step of a run is held while the importer delivers a second choice.
struct BusyCase {
    // heldStep is the gate name held while the second choice arrives, and accepted says whether
    // that choice should start a run.
    const char *name;
    const char *heldStep;
    bool accepted;
};

class ImportWhileBusy : public ::testing::TestWithParam<BusyCase> {};

TEST_P(ImportWhileBusy, RefusesDuringBusyStepsAndAcceptsDuringTheSave)
{
    const BusyCase &c = GetParam();
    auto world = std::make_shared<FakeWorld>();
    const QString step = QString::fromLatin1(c.heldStep);
    world->gate.hold(step);
    Harness h(world);
    // When the restore itself is held, waitRestored would not return, so no first import is made.
    if (step != u"load") {
        ASSERT_TRUE(h.waitRestored());
        h.model->handleFileImport({files(QStringLiteral("/first"), 2), std::nullopt});
    }
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(step) == 1; }));
    const int scansBefore = world->scanCalls;

    h.model->handleFileImport({files(QStringLiteral("/second"), 1), std::nullopt});
    if (c.accepted) {
        EXPECT_TRUE(waitUntil([&] { return world->scanCalls == scansBefore + 1; }));
    } else {
        EXPECT_EQ(h.model->libraryStatus(), (Status{busyText, Severity::warning}));
        // A drop is refused silently, and no second run starts.
        EXPECT_FALSE(h.model->handleDrop({fileURL(QStringLiteral("/dropped.wav"))}));
        EXPECT_EQ(h.model->libraryStatus(), (Status{busyText, Severity::warning}));
        // The pause gives a wrongly started run time to reach the scanner before the count is
        // checked.
        waitUntil([] { return false; }, std::chrono::milliseconds(30));
        EXPECT_EQ(world->scanCalls, scansBefore);
    }
    world->gate.release(step);
    // For example, "Save" expects 1 + 1 runs and 2 + 1 tracks, while "Restore" expects no run and
    // no track.
    const int expectedRuns = (step == u"load" ? 0 : 1) + (c.accepted ? 1 : 0);
    ASSERT_TRUE(waitUntil([&] { return h.finishedRuns() == expectedRuns && !h.model->isLibraryProcessing(); }));
    const qsizetype expectedTracks = (step == u"load" ? 0 : 2) + (c.accepted ? 1 : 0);
    EXPECT_EQ(h.model->library().size(), expectedTracks);
}

INSTANTIATE_TEST_SUITE_P(Steps, ImportWhileBusy,
                         ::testing::Values(BusyCase{"Restore", "load", false}, BusyCase{"Scan", "scan", false},
                                           BusyCase{"Technical", "technical", false},
                                           BusyCase{"Tags", "tags", false}, BusyCase{"Save", "save", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// While the restore is held, even an error from the importer gives only the busy warning, without
// an alert.
TEST(Import, ImporterErrorWhileBusyGivesOnlyTheBusyWarning)
{
    auto world = std::make_shared<FakeWorld>();
    world->gate.hold(QStringLiteral("load"));
    Harness h(world);
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("load")) == 1; }));
    h.model->handleFileImport({{}, QStringLiteral("denied")});
    EXPECT_EQ(h.model->libraryStatus(), (Status{busyText, Severity::warning}));
    EXPECT_FALSE(h.model->isLibraryErrorPresented());
}

// An empty list, or one holding only a web URL and an empty URL, is refused and leaves the status
// unchanged. A mixed list is accepted, and only its file URL is imported.
TEST(Drop, RefusesNonFileDataAndStartsLater)
{
    auto world = std::make_shared<FakeWorld>();
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    const auto before = h.model->libraryStatus();
    EXPECT_FALSE(h.model->handleDrop({}));
    EXPECT_FALSE(h.model->handleDrop({QUrl(QStringLiteral("https://example.org/a.mp3")), QUrl()}));
    EXPECT_EQ(h.model->libraryStatus(), before);

    // Accepted at once; nothing is scanned before the call has returned.
    EXPECT_TRUE(h.model->handleDrop({QUrl(QStringLiteral("https://example.org/a.mp3")),
                                     fileURL(QStringLiteral("/drop/a.wav"))}));
    EXPECT_EQ(world->scanCalls, 0);
    ASSERT_TRUE(waitUntil([&] { return h.finishedRuns() == 1; }));
    EXPECT_EQ(h.libraryPaths(), QStringList{QStringLiteral("/drop/a.wav")});
}

// The three scanned tracks are already in the library while technical reading is held. A track
// removed then must not come back when the run merges its results. It also loses its bookmark and
// is missing from the store.
TEST(Import, TrackRemovedDuringTheRunStaysRemoved)
{
    auto world = std::make_shared<FakeWorld>();
    world->gate.hold(QStringLiteral("technical"));
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    h.model->handleFileImport({files(QStringLiteral("/in"), 3), std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("technical")) == 1; }));
    ASSERT_EQ(h.model->library().size(), 3);
    const QUuid removed = h.model->library()[1].id;
    h.model->setSelectedAudioFileIDs({removed});
    h.model->removeSelectedTracks();

    world->gate.release(QStringLiteral("technical"));
    ASSERT_TRUE(waitUntil([&] { return h.finishedRuns() == 1; }));
    EXPECT_EQ(h.libraryPaths(), (QStringList{QStringLiteral("/in/file 0.wav"), QStringLiteral("/in/file 2.wav")}));
    EXPECT_FALSE(h.model->trackBookmarks().contains(removed));
    ASSERT_TRUE(world->stored.has_value());
    EXPECT_EQ(world->stored->tracks.size(), 2);
    for (const AudioFile &track : h.model->library())
        EXPECT_EQ(track.metadata, fakeTags(track.url));
}

// A tag save over a track whose tags an import has not merged yet would write empty tags.
TEST(Import, TagEditIsRefusedWhileTheTracksTagsArePending)
{
    auto world = std::make_shared<FakeWorld>();
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    ASSERT_TRUE(h.importAndWait({fileURL(QStringLiteral("/old/a.wav"))}));
    const QUuid old = h.model->library()[0].id;

    world->gate.hold(QStringLiteral("tags"));
    h.model->handleFileImport({{fileURL(QStringLiteral("/new/b.wav"))}, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("tags")) == 1; }));
    const QUuid fresh = h.model->library()[1].id;
    EXPECT_TRUE(h.model->tracksWithPendingTags().contains(fresh));
    EXPECT_TRUE(h.model->checkTagEditAllowed({old}));
    EXPECT_FALSE(h.model->checkTagEditAllowed({old, fresh}));
    EXPECT_EQ(h.model->libraryStatus(), (Status{busyText, Severity::warning}));

    world->gate.release(QStringLiteral("tags"));
    ASSERT_TRUE(waitUntil([&] { return h.finishedRuns() == 2; }));
    EXPECT_TRUE(h.model->checkTagEditAllowed({old, fresh}));
}

// The same folder is imported twice, and the scan finds a new file the second time. The folder's
// source bookmark is kept once, and a.wav is not added twice.
TEST(Import, SourceBookmarksAreNotRepeated)
{
    auto world = std::make_shared<FakeWorld>();
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    const QUrl folder = fileURL(QStringLiteral("/in/folder"));
    world->scan = [](const QList<QUrl> &) {
        return AudioLibraryScanResult{{fileURL(QStringLiteral("/in/folder/a.wav"))}, 0};
    };
    ASSERT_TRUE(h.importAndWait({folder}));
    world->scan = [](const QList<QUrl> &) {
        return AudioLibraryScanResult{{fileURL(QStringLiteral("/in/folder/a.wav")), fileURL(QStringLiteral("/in/folder/b.wav"))}, 0};
    };
    ASSERT_TRUE(h.importAndWait({folder}));
    EXPECT_EQ(h.model->sourceBookmarks(), QList<QByteArray>{"bookmark:/in/folder"});
    EXPECT_EQ(h.libraryPaths(), (QStringList{QStringLiteral("/in/folder/a.wav"), QStringLiteral("/in/folder/b.wav")}));
}

} // namespace

namespace {

struct RenameCase {
    const char *name;
    const char *heldStep; // the step during which the folder is renamed
};

class RenameDuringImport : public ::testing::TestWithParam<RenameCase> {};

// A folder renamed on disk while the run waits: its new tracks keep their analysis and get
// the bookmarks of their files where they are now, and the summary counts what was merged.
TEST_P(RenameDuringImport, KeepsTheAnalysisAndBookmarksOfTheMovedTracks)
{
    const RenameCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/Set")));
    QList<QUrl> inputs;
    for (const char *name : {"a.wav", "b.wav"}) {
        const QString path = dir.path() + QStringLiteral("/Set/") + QLatin1String(name);
        // The file is closed by its destructor at the end of each iteration.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
        inputs.append(fileURL(path));
    }
    auto world = std::make_shared<FakeWorld>();
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    const QString step = QString::fromLatin1(c.heldStep);
    world->gate.hold(step);
    h.model->handleFileImport({inputs, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(step) == 1; }));
    h.model->renameFolder(fileURL(dir.path() + QStringLiteral("/Set")), QStringLiteral("Renamed"), true);
    ASSERT_FALSE(h.model->isLibraryErrorPresented()) << h.model->libraryErrorMessage().toStdString();
    world->gate.release(step);
    ASSERT_TRUE(waitUntil([&] { return h.finishedRuns() == 1; }));

    const QStringList names{QStringLiteral("a.wav"), QStringLiteral("b.wav")};
    ASSERT_EQ(h.model->library().size(), 2);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const AudioFile &track = h.model->library()[i];
        const QString now = dir.path() + QStringLiteral("/Renamed/") + names[i];
        EXPECT_EQ(pathOf(track.url), now);
        // The analysis is what the fake gives for the URL that was chosen, so rebasing the track
        // kept the record the run obtained.
        EXPECT_EQ(track.analysis, fakeAnalysis(inputs[i])) << names[i].toStdString();
        EXPECT_EQ(h.model->trackBookmarks().value(track.id), "bookmark:" + now.toUtf8());
    }
    EXPECT_EQ(h.model->libraryStatus(),
              (Status{QStringLiteral("Добавлено треков: 2. Технические метаданные прочитаны для всех треков. "
                                     "Теги прочитаны для 2. Библиотека сохранена."),
                      Severity::information}));
    ASSERT_TRUE(world->stored.has_value());
    ASSERT_EQ(world->stored->tracks.size(), 2);
    for (const PersistedLibraryTrack &stored : world->stored->tracks)
        EXPECT_TRUE(stored.audioFile.analysis.has_value());
}

// As above, with readers that find nothing at the old place once the folder has moved (as
// the real ones do): the tracks are read again where they are now, so they get their tags and
// analysis, and the library and the store hold them at their new place.
class ReadDuringRename : public ::testing::TestWithParam<RenameCase> {};

// Unlike the test above, the old paths are made to fail in both fake readers once the folder has
// moved. Any read that happens after the release must therefore use the new place to succeed.
TEST_P(ReadDuringRename, ReadsTheMovedTracksWhereTheyAreNow)
{
    const RenameCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/Set")));
    QList<QUrl> inputs;
    for (const char *name : {"a.wav", "b.wav"}) {
        const QString path = dir.path() + QStringLiteral("/Set/") + QLatin1String(name);
        ASSERT_TRUE(qvtest::writeFile(path, "audio"));
        inputs.append(fileURL(path));
    }
    auto world = std::make_shared<FakeWorld>();
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    const QString step = QString::fromLatin1(c.heldStep);
    world->gate.hold(step);
    h.model->handleFileImport({inputs, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(step) == 1; }));
    h.model->renameFolder(fileURL(dir.path() + QStringLiteral("/Set")), QStringLiteral("Renamed"), true);
    ASSERT_FALSE(h.model->isLibraryErrorPresented()) << h.model->libraryErrorMessage().toStdString();
    for (const QUrl &input : inputs) {
        // The failures are added after the rename but before the release, so reads already
        // finished at the old place keep their results.
        world->technicalFailures.insert(pathOf(input));
        world->tagFailures.insert(pathOf(input));
    }
    world->gate.release(step);
    ASSERT_TRUE(waitUntil([&] { return h.finishedRuns() == 1; }));

    ASSERT_EQ(h.model->library().size(), 2);
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const AudioFile &track = h.model->library()[i];
        EXPECT_TRUE(pathOf(track.url).startsWith(dir.path() + QStringLiteral("/Renamed/")));
        // What was read before the move stays; the rest is read at the new place.
        const bool movedBeforeTheTechnicalData = c.heldStep == std::string("technical");
        EXPECT_EQ(track.analysis, fakeAnalysis(movedBeforeTheTechnicalData ? track.url.toUrl() : inputs[i])) << i;
        EXPECT_EQ(track.metadata, fakeTags(track.url)) << i;
    }
    // No tag stays pending after the run.
    EXPECT_TRUE(h.model->tracksWithPendingTags().isEmpty());
    EXPECT_EQ(h.model->libraryStatus(),
              (Status{QStringLiteral("Добавлено треков: 2. Технические метаданные прочитаны для всех треков. "
                                     "Теги прочитаны для 2. Библиотека сохранена."),
                      Severity::information}));
    ASSERT_TRUE(world->stored.has_value());
    ASSERT_EQ(world->stored->tracks.size(), 2);
    for (const PersistedLibraryTrack &stored : world->stored->tracks) {
        EXPECT_TRUE(stored.audioFile.analysis.has_value());
        EXPECT_EQ(stored.audioFile.metadata, fakeTags(stored.audioFile.url));
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RenameDuringImport,
                         ::testing::Values(RenameCase{"DuringTechnicalReading", "technical"},
                                           RenameCase{"DuringTagReading", "tags"},
                                           RenameCase{"DuringTheBookmarks", "bookmarks"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ReadDuringRename covers only the two reading steps.
INSTANTIATE_TEST_SUITE_P(Steps, ReadDuringRename,
                         ::testing::Values(RenameCase{"DuringTechnicalReading", "technical"},
                                           RenameCase{"DuringTagReading", "tags"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
