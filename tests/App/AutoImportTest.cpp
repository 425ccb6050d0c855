/*
 * Tests automatic import in the view model, using the real folder watcher and real scanner on a
 * temporary folder. A folder chosen through the fake chooser is stored in user defaults as an
 * enabled flag and a bookmark, then watched. Each change starts a scan, and the scan's import run
 * adds the new files to the library. The fixture gives each test its own temporary folder,
 * defaults file and shared fake world: start() builds a harness and waits for the restore, and
 * startWatching() also switches the feature on and waits out its first scan. Gates on the
 * "technical" and "load" stages pause a run, so a test can make changes while the library is busy
 * and then count scans and finished runs once the gate is released.
 */
#include "support/app/ViewModelFakes.h"

#include "support/AsyncTest.h"
#include "support/TagWriterFixtures.h"

#include "Core/Services/AudioLibraryScanner.h"
#include "Core/Services/FolderWatcher.h"
#include "Platform/Bookmark.h"
#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"
#include "Core/Localization/Localization.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace qv;

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

// Tests read and write these two keys directly, to check that only a real choice changes them and
// that a restore leaves them as stored.
const QString enabledKey = QStringLiteral("autoImportEnabled");
const QString bookmarkKey = QStringLiteral("autoImportBookmark");

// Auto-import over the real folder watcher and the real scanner on a temporary folder; the
// reading services and the store are the gated fakes.
class AutoImport : public ::testing::Test {
protected:
    // The scan hook is replaced by the real scanner so that files written into the temporary
    // folder are found. The defaults file sits inside the fresh temporary folder, so every test
    // starts with no stored choice.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        world->scan = [](const QList<QUrl> &urls) { return AudioLibraryScanner::scanNow(urls); };
        world->userDefaults = std::make_shared<qv::UserDefaults>(m_dir.path() + QStringLiteral("/defaults.conf"));
    }

    // QDir::mkpath also succeeds when the folder already exists, so calling this twice with one
    // name is harmless.
    QString folder(const QString &name)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    // The reading services are fakes, so the bytes only need to exist. The ASSERT leaves this
    // helper, not the calling test.
    static void writeFile(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not really audio");
    }
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed restore is recorded, but the harness is still returned.
    std::unique_ptr<Harness> start()
    {
        auto h = std::make_unique<Harness>(world);
        // A 50 ms grouping interval makes changes arrive quickly. The 150 ms pauses in the
        // busy-scan test rely on being past this interval.
        h->model->folderWatcher().setLatency(50ms);
        EXPECT_TRUE(h->waitRestored());
        return h;
    }
    // Starts with `watched` as the folder the chooser gives and auto-import switched on, past
    // the first scan; null (after a failure) when that scan does not finish.
    std::unique_ptr<Harness> startWatching(const QString &watched)
    {
        // Set before start so that the chooser gives this folder when setAutoImport(true) opens
        // it.
        world->chosenFolder = fileURL(watched);
        auto h = start();
        h->model->setAutoImport(true);
        // The first finished run is the import that the watched folder's first scan starts.
        if (!waitUntil([&] { return h->finishedRuns() == 1; })) {
            ADD_FAILURE() << "the first scan of the watched folder did not finish";
            // Callers ASSERT_TRUE on the result and stop there.
            return nullptr;
        }
        return h;
    }
    // A folder of the user's own choosing, holding "picked.wav".
    QString userFolder()
    {
        const QString user = folder(QStringLiteral("Chosen by the user"));
        writeFile(user + QStringLiteral("/picked.wav"));
        return user;
    }
    // Imports `user` by hand and holds that import in its technical reading.
    void holdUserImport(Harness &h, const QString &user)
    {
        // The gate is held before the import, so the run stops in its technical reading and the
        // library stays busy. A waiting count of 1 confirms that the run is parked.
        world->gate.hold(QStringLiteral("technical"));
        h.model->handleFileImport({{fileURL(user)}, std::nullopt});
        ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("technical")) == 1; }));
    }
    static bool holds(const Harness &h, const QString &path) { return h.libraryPaths().contains(path); }
    // No further scan starts within a short while.
    void expectScansStay(int count)
    {
        // A predicate that is never true turns waitUntil into a 400 ms pause that keeps running
        // events. Any scan starting in that window raises scanCalls above count.
        waitUntil([] { return false; }, 400ms);
        EXPECT_EQ(world->scanCalls, count);
    }
    qv::UserDefaults &defaults() { return *world->userDefaults; }

    // Declared before world, so its path is ready when SetUp builds the defaults file inside it.
    QTemporaryDir m_dir;
    // Shared with every harness that start() builds, so counters, gates and defaults outlive a
    // harness. The restart test depends on this.
    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
};

// The chooser's title is "Выбрать", the interface's default language. Turning the feature on opens
// the chooser, stores both keys and scans once. Later files, including one in a new subfolder, are
// picked up without the chooser: already, copied and deeper make 3 tracks.
TEST_F(AutoImport, ChoosingAFolderStoresTheChoiceScansOnceAndImportsNewFiles)
{
    const QString f = folder(QStringLiteral("F"));
    writeFile(f + QStringLiteral("/already.wav"));
    world->chosenFolder = fileURL(f);
    auto h = start();
    EXPECT_FALSE(h->model->autoImportEnabled());

    h->model->setAutoImport(true);
    EXPECT_EQ(world->chooserTitles, QStringList{QStringLiteral("Выбрать")});
    EXPECT_TRUE(h->model->autoImportEnabled());
    EXPECT_EQ(pathOf(*h->model->autoImportFolderURL()), f);
    EXPECT_EQ(defaults().boolean(enabledKey), true);
    const std::optional<QByteArray> bookmark = defaults().data(bookmarkKey);
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(qv::resolveBookmark(*bookmark)->path, f);
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 1; }));
    EXPECT_EQ(world->scanCalls, 1);
    EXPECT_TRUE(holds(*h, f + QStringLiteral("/already.wav")));

    writeFile(f + QStringLiteral("/copied.wav"));
    EXPECT_TRUE(waitUntil([&] { return holds(*h, f + QStringLiteral("/copied.wav")); }));
    QDir().mkpath(f + QStringLiteral("/Sub"));
    writeFile(f + QStringLiteral("/Sub/deeper.wav"));
    EXPECT_TRUE(waitUntil([&] { return holds(*h, f + QStringLiteral("/Sub/deeper.wav")); }));
    EXPECT_EQ(h->model->library().size(), 3);
}

// No folder is set for the chooser to give, which the test treats as a cancel. The stored false
// and the bytes "earlier" must survive unchanged, and no scan may start.
TEST_F(AutoImport, ACancelledChooserLeavesBothKeysAsTheyWere)
{
    defaults().setBool(enabledKey, false);
    defaults().setData(bookmarkKey, QByteArrayLiteral("earlier"));
    auto h = start();
    h->model->setAutoImport(true);
    EXPECT_EQ(world->chooserTitles.size(), 1);
    EXPECT_FALSE(h->model->autoImportEnabled());
    EXPECT_FALSE(h->model->autoImportFolderURL());
    EXPECT_EQ(defaults().boolean(enabledKey), false);
    EXPECT_EQ(defaults().data(bookmarkKey), QByteArrayLiteral("earlier"));
    expectScansStay(0);
}

// The language is switched only around the call and restored before the check, so later tests keep
// the default.
TEST_F(AutoImport, TheChooserConfirmsInTheInterfaceLanguage)
{
    Localization &loc = Localization::shared();
    const AppLanguage before = loc.lang();
    auto h = start();
    loc.setLang(AppLanguage::en);
    h->model->setAutoImport(true);
    loc.setLang(before);
    EXPECT_EQ(world->chooserTitles, QStringList{QStringLiteral("Select")});
}

// A folder that is gone by the time its bookmark is made: this run watches and scans it all
// the same, and the stored choice stays the earlier one.
TEST_F(AutoImport, AChosenFolderWithoutABookmarkIsScannedAndTheStoredBookmarkKept)
{
    // Only a real folder yields a bookmark, so the stored earlier one is checked as non-empty.
    const QString earlier = folder(QStringLiteral("Earlier"));
    const QByteArray earlierBookmark = qv::makeBookmark(earlier).value_or(QByteArray());
    ASSERT_FALSE(earlierBookmark.isEmpty());
    defaults().setData(bookmarkKey, earlierBookmark);
    // Never created, so no bookmark can be made for it.
    const QString gone = m_dir.path() + QStringLiteral("/Gone");
    world->chosenFolder = fileURL(gone);
    auto h = start();

    // chooseAutoImportFolder turns the feature on by itself, as the enabled flag below shows.
    h->model->chooseAutoImportFolder();
    EXPECT_TRUE(h->model->autoImportEnabled());
    EXPECT_EQ(pathOf(*h->model->autoImportFolderURL()), gone);
    EXPECT_EQ(defaults().boolean(enabledKey), true);
    EXPECT_EQ(defaults().data(bookmarkKey), earlierBookmark);
    // A scan of a folder that does not exist still ends as one finished run and adds nothing.
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 1; }));
    EXPECT_EQ(world->scanCalls, 1);
    EXPECT_TRUE(h->model->library().isEmpty());
}

TEST_F(AutoImport, AFileDeletedFromTheWatchedFolderStaysInTheLibrary)
{
    const QString f = folder(QStringLiteral("F"));
    writeFile(f + QStringLiteral("/kept.wav"));
    writeFile(f + QStringLiteral("/deleted.wav"));
    auto h = startWatching(f);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->model->library().size(), 2);

    ASSERT_TRUE(QFile::remove(f + QStringLiteral("/deleted.wav")));
    // The deletion is a change, so a second run happens, but tracks are never removed by it.
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 2; }));
    EXPECT_EQ(h->model->library().size(), 2);
    EXPECT_TRUE(holds(*h, f + QStringLiteral("/deleted.wav")));
    EXPECT_TRUE(holds(*h, f + QStringLiteral("/kept.wav")));
}

// Switching off keeps the folder and its bookmark but stops the watch. Switching on again skips
// the chooser, whose title list stays at 1, and scans once, picking up the file written while off.
TEST_F(AutoImport, SwitchingOffKeepsTheFolderAndOnAgainScansItOnceWithoutTheChooser)
{
    const QString f = folder(QStringLiteral("F"));
    writeFile(f + QStringLiteral("/one.wav"));
    world->chosenFolder = fileURL(f);
    auto h = start();
    h->model->chooseAutoImportFolder();
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 1; }));
    const QByteArray bookmark = defaults().data(bookmarkKey).value_or(QByteArray());

    h->model->setAutoImport(false);
    EXPECT_FALSE(h->model->autoImportEnabled());
    EXPECT_EQ(pathOf(*h->model->autoImportFolderURL()), f);
    EXPECT_FALSE(h->model->folderWatcher().isWatching());
    EXPECT_EQ(defaults().boolean(enabledKey), false);
    EXPECT_EQ(defaults().data(bookmarkKey), bookmark);
    writeFile(f + QStringLiteral("/while off.wav"));
    // The single scan is the one from the original choice. The file written while off starts none.
    expectScansStay(1);
    EXPECT_FALSE(holds(*h, f + QStringLiteral("/while off.wav")));

    h->model->setAutoImport(true);
    EXPECT_EQ(world->chooserTitles.size(), 1);
    EXPECT_TRUE(h->model->autoImportEnabled());
    EXPECT_EQ(defaults().boolean(enabledKey), true);
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 2; }));
    expectScansStay(2);
    EXPECT_EQ(h->libraryPaths(), (QStringList{f + QStringLiteral("/one.wav"), f + QStringLiteral("/while off.wav")}));
}

// After B is chosen, A's watch is gone: a late file in A starts no scan, and the count stays at 2.
TEST_F(AutoImport, ChoosingBWhileAIsWatchedMovesTheWatchToB)
{
    const QString a = folder(QStringLiteral("A"));
    const QString b = folder(QStringLiteral("B"));
    writeFile(b + QStringLiteral("/in b.wav"));
    world->chosenFolder = fileURL(a);
    auto h = start();
    h->model->chooseAutoImportFolder();
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 1; }));

    world->chosenFolder = fileURL(b);
    h->model->chooseAutoImportFolder();
    EXPECT_EQ(pathOf(*h->model->autoImportFolderURL()), b);
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 2; }));
    EXPECT_EQ(qv::resolveBookmark(defaults().data(bookmarkKey).value_or(QByteArray()))->path, b);
    EXPECT_TRUE(holds(*h, b + QStringLiteral("/in b.wav")));

    writeFile(a + QStringLiteral("/late in a.wav"));
    expectScansStay(2);
    EXPECT_FALSE(holds(*h, a + QStringLiteral("/late in a.wav")));
    writeFile(b + QStringLiteral("/late in b.wav"));
    EXPECT_TRUE(waitUntil([&] { return holds(*h, b + QStringLiteral("/late in b.wav")); }));
}

// The first harness lives only in this block, so its watcher is gone before the second harness
// starts from the same shared defaults.
TEST_F(AutoImport, ARestartWithTheFeatureOnWatchesAndScansOnceAfterTheRestore)
{
    const QString f = folder(QStringLiteral("F"));
    world->chosenFolder = fileURL(f);
    {
        auto first = start();
        first->model->chooseAutoImportFolder();
        ASSERT_TRUE(waitUntil([&] { return first->finishedRuns() == 1; }));
    }
    writeFile(f + QStringLiteral("/between runs.wav"));
    // Reset because the shared world already counted the first harness's scan.
    world->scanCalls = 0;
    // Held so that the restore is paused, which lets the test check that nothing is armed before
    // the library is back.
    world->gate.hold(QStringLiteral("load"));
    auto h = std::make_unique<Harness>(world);
    h->model->folderWatcher().setLatency(50ms);
    waitUntil([] { return false; }, 100ms);
    // Nothing is armed before the library is back.
    EXPECT_FALSE(h->model->autoImportEnabled());
    EXPECT_EQ(world->scanCalls, 0);
    world->gate.release(QStringLiteral("load"));
    ASSERT_TRUE(h->waitRestored());
    EXPECT_TRUE(h->model->autoImportEnabled());
    EXPECT_EQ(pathOf(*h->model->autoImportFolderURL()), f);
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 1; }));
    EXPECT_TRUE(holds(*h, f + QStringLiteral("/between runs.wav")));
    expectScansStay(1);
    writeFile(f + QStringLiteral("/after restart.wav"));
    EXPECT_TRUE(waitUntil([&] { return holds(*h, f + QStringLiteral("/after restart.wav")); }));
}

// The saved library cannot be read: the restore still ends by re-arming the stored choice.
TEST_F(AutoImport, ARestoreThatCannotReadTheLibraryStillReArmsAfterwards)
{
    const QString f = folder(QStringLiteral("F"));
    writeFile(f + QStringLiteral("/waiting.wav"));
    defaults().setBool(enabledKey, true);
    defaults().setData(bookmarkKey, qv::makeBookmark(f).value_or(QByteArray()));
    // The load gets this error, so the restore fails after the gate is released.
    world->loadError = QStringLiteral("the store is damaged");
    world->gate.hold(QStringLiteral("load"));
    auto h = std::make_unique<Harness>(world);
    h->model->folderWatcher().setLatency(50ms);
    waitUntil([] { return false; }, 100ms);
    EXPECT_FALSE(h->model->autoImportEnabled());
    EXPECT_FALSE(h->model->folderWatcher().isWatching());

    world->gate.release(QStringLiteral("load"));
    ASSERT_TRUE(h->waitRestored());
    EXPECT_TRUE(h->model->autoImportEnabled());
    EXPECT_TRUE(h->model->folderWatcher().isWatching());
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 1; }));
    EXPECT_TRUE(holds(*h, f + QStringLiteral("/waiting.wav")));
    expectScansStay(1);
}

// One stored state of the two keys, with whether a restore from it should arm the watch.
struct StoredChoice {
    const char *name;
    const char *enabled; // the stored text; nullptr: no key
    // none stores no key, folder stores a bookmark of F, gone stores one of a folder removed
    // before start, and junk stores bytes that are no bookmark.
    enum { none, folder, gone, junk } bookmark;
    bool armed;
};

// Combines the fixture with the parameter so each case gets its own temporary folder and defaults.
class AutoImportRestore : public AutoImport, public ::testing::WithParamInterface<StoredChoice> {};

TEST_P(AutoImportRestore, ReArmsOnlyAUsableChoiceAndLeavesTheKeysAlone)
{
    const StoredChoice &c = GetParam();
    const QString f = folder(QStringLiteral("F"));
    const QString gone = folder(QStringLiteral("Gone"));
    // Stored as text, so the NotABoolean case stores exactly "1", which must not count as on.
    if (c.enabled)
        defaults().setString(enabledKey, QString::fromLatin1(c.enabled));
    // Left empty for none, and then never stored.
    QByteArray bookmark;
    if (c.bookmark == StoredChoice::folder)
        bookmark = qv::makeBookmark(f).value_or(QByteArray());
    else if (c.bookmark == StoredChoice::gone)
        bookmark = qv::makeBookmark(gone).value_or(QByteArray());
    else if (c.bookmark == StoredChoice::junk)
        bookmark = QByteArrayLiteral("not a bookmark");
    if (c.bookmark != StoredChoice::none)
        defaults().setData(bookmarkKey, bookmark);
    // A bookmark of a vanished folder is looked for by its inode, and tests running beside this
    // one make folders all the time: kept open, the removed folder's inode cannot be handed to
    // one of them, so the bookmark finds nothing as the case expects.
    const int holdInode = ::open(QFile::encodeName(gone).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without the open descriptor the inode could be reused, so this case must not run.
    ASSERT_GE(holdInode, 0);
    // Closes the held descriptor at the end of the test, on failure as well.
    const auto closeHeld = qScopeGuard([holdInode] { ::close(holdInode); });
    // Removed only after its bookmark was made, so the bookmark points at a folder that no longer
    // exists.
    QDir(gone).removeRecursively();

    auto h = start();
    // Checked right after start without waiting, so a usable, non-stale choice is armed by the end
    // of the restore.
    EXPECT_EQ(h->model->autoImportEnabled(), c.armed);
    EXPECT_EQ(h->model->folderWatcher().isWatching(), c.armed);
    if (c.armed) {
        EXPECT_EQ(pathOf(*h->model->autoImportFolderURL()), f);
        EXPECT_TRUE(waitUntil([&] { return h->finishedRuns() == 1; }));
    } else {
        EXPECT_FALSE(h->model->autoImportFolderURL());
    }
    expectScansStay(c.armed ? 1 : 0);
    // The restore neither rewrites nor removes either key, even in the cases it cannot use.
    EXPECT_EQ(defaults().string(enabledKey), c.enabled ? std::optional(QString::fromLatin1(c.enabled)) : std::nullopt);
    EXPECT_EQ(defaults().data(bookmarkKey), c.bookmark == StoredChoice::none ? std::nullopt : std::optional(bookmark));
}

// Only "true" with a bookmark of an existing folder arms. A missing key, "false", "1", no
// bookmark, a removed folder and junk bytes all leave the feature off.
INSTANTIATE_TEST_SUITE_P(Choices, AutoImportRestore,
                         ::testing::Values(StoredChoice{"FreshInstallation", nullptr, StoredChoice::none, false},
                                           StoredChoice{"On", "true", StoredChoice::folder, true},
                                           StoredChoice{"Off", "false", StoredChoice::folder, false},
                                           StoredChoice{"NotABoolean", "1", StoredChoice::folder, false},
                                           StoredChoice{"OnWithoutBookmark", "true", StoredChoice::none, false},
                                           StoredChoice{"OnFolderGone", "true", StoredChoice::gone, false},
                                           StoredChoice{"OnJunkBookmark", "true", StoredChoice::junk, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AutoImport, AStaleButResolvableBookmarkReArmsWithoutRewritingTheKey)
{
    const QString before = folder(QStringLiteral("Before"));
    const QByteArray bookmark = qv::makeBookmark(before).value_or(QByteArray());
    ASSERT_FALSE(bookmark.isEmpty());
    const QString after = m_dir.path() + QStringLiteral("/After");
    // Renaming keeps the folder's identity, so the bookmark still resolves, to the new path and
    // marked stale.
    ASSERT_TRUE(QDir().rename(before, after));
    const std::optional<qv::BookmarkResolution> resolved = qv::resolveBookmark(bookmark);
    ASSERT_TRUE(resolved);
    ASSERT_TRUE(resolved->stale);
    defaults().setBool(enabledKey, true);
    defaults().setData(bookmarkKey, bookmark);

    auto h = start();
    // A folder that moved is searched for on a pool thread: the choice is re-armed once found.
    ASSERT_TRUE(waitUntil([&] { return h->model->autoImportEnabled(); }));
    ASSERT_TRUE(h->model->autoImportFolderURL());
    EXPECT_EQ(pathOf(*h->model->autoImportFolderURL()), after);
    // The stale bookmark stays stored as it was. It is not replaced by one for the new path.
    EXPECT_EQ(defaults().data(bookmarkKey), bookmark);
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 1; }));
    writeFile(after + QStringLiteral("/new.wav"));
    EXPECT_TRUE(waitUntil([&] { return holds(*h, after + QStringLiteral("/new.wav")); }));
}

// Three files written while a user import is held give one pending rescan, not three. Afterwards
// three runs have finished: the first scan, the user's import and that one rescan.
TEST_F(AutoImport, AChangeDuringAUserImportIsScannedOnceWhenTheLibraryIsIdleAgain)
{
    const QString f = folder(QStringLiteral("F"));
    const QString user = userFolder();
    auto h = startWatching(f);
    ASSERT_TRUE(h);

    ASSERT_NO_FATAL_FAILURE(holdUserImport(*h, user));
    for (int i = 0; i < 3; ++i)
        writeFile(f + QStringLiteral("/copied %1.wav").arg(i));
    ASSERT_TRUE(waitUntil([&] { return h->model->autoImportRescanPending(); }));
    // Two scans: the first scan and the user's import. The rescan only waits.
    EXPECT_EQ(world->scanCalls, 2);

    world->gate.release(QStringLiteral("technical"));
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 3; }));
    EXPECT_FALSE(h->model->autoImportRescanPending());
    expectScansStay(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(holds(*h, f + QStringLiteral("/copied %1.wav").arg(i)));
    EXPECT_TRUE(holds(*h, user + QStringLiteral("/picked.wav")));
}

// first.wav starts scan 2, which parks at the technical stage. second.wav and third.wav arrive as
// separate changes while it is busy, yet they give only one more scan, so 3 scans and 3 tracks.
TEST_F(AutoImport, SeveralChangesDuringABusyChangeStartedScanGiveOneMoreScan)
{
    const QString f = folder(QStringLiteral("F"));
    auto h = startWatching(f);
    ASSERT_TRUE(h);

    world->gate.hold(QStringLiteral("technical"));
    writeFile(f + QStringLiteral("/first.wav"));
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("technical")) == 1; }));
    EXPECT_EQ(world->scanCalls, 2);
    writeFile(f + QStringLiteral("/second.wav"));
    ASSERT_TRUE(waitUntil([&] { return h->model->autoImportRescanPending(); }));
    // Past the watcher's grouping interval, so this one is delivered as a change of its own.
    waitUntil([] { return false; }, 150ms);
    writeFile(f + QStringLiteral("/third.wav"));
    waitUntil([] { return false; }, 150ms);
    EXPECT_EQ(world->scanCalls, 2);

    world->gate.release(QStringLiteral("technical"));
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 3; }));
    expectScansStay(3);
    EXPECT_EQ(h->model->library().size(), 3);
}

// Switching off drops the waiting rescan: after the release only the first scan and the user's
// import have run, 2 in all.
TEST_F(AutoImport, SwitchingOffWhileAChangeWaitsStartsNoScan)
{
    const QString f = folder(QStringLiteral("F"));
    const QString user = userFolder();
    auto h = startWatching(f);
    ASSERT_TRUE(h);

    ASSERT_NO_FATAL_FAILURE(holdUserImport(*h, user));
    writeFile(f + QStringLiteral("/late.wav"));
    ASSERT_TRUE(waitUntil([&] { return h->model->autoImportRescanPending(); }));
    h->model->setAutoImport(false);
    world->gate.release(QStringLiteral("technical"));
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 2; }));
    expectScansStay(2);
}

} // namespace

namespace {

// Runs the event loop until everything posted before this call (and what that posts in turn,
// `depth` steps deep) has run.
bool drainPosted(int depth)
{
    // Each posted call posts the next until left reaches 1 and then sets done. Queued calls run in
    // order, so once done is set, everything queued before the first post has run. With depth 4,
    // work that re-posts itself up to four times has also run.
    bool done = false;
    std::function<void(int)> post = [&](int left) {
        QMetaObject::invokeMethod(
            qApp, [&, left] { left > 1 ? post(left - 1) : void(done = true); }, Qt::QueuedConnection);
    };
    post(depth);
    return waitUntil([&] { return done; });
}

// Waits until the watcher has read every event made before this call: an empty folder made
// now is no change but gets a watch, after the events queued before it.
bool watcherCaughtUp(Harness &h, const QString &watched, const QString &barrier)
{
    // The watcher adds a watch for a new empty folder only after reading the events queued before
    // it. So the count reaching before + 1 means every earlier event was read.
    const int before = h.model->folderWatcher().watchedFolderCount();
    // Fails if the barrier already exists, so each barrier name can be used once per watched
    // folder.
    if (!QDir().mkdir(watched + QLatin1Char('/') + barrier))
        return false;
    if (!waitUntil([&] { return h.model->folderWatcher().watchedFolderCount() == before + 1; }, 30s))
        return false;
    // The change handling and the scan it starts each begin on a later turn.
    return drainPosted(4);
}

// Rewriting a file the library already holds starts a rescan that adds nothing. Neither the status
// line nor the list of shown statuses may change.
TEST_F(AutoImport, AChangeThatAddsNothingLeavesTheStatusLine)
{
    const QString f = folder(QStringLiteral("F"));
    writeFile(f + QStringLiteral("/known.wav"));
    auto h = startWatching(f);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->model->library().size(), 1);
    const auto status = h->model->libraryStatus();
    const qsizetype shown = h->statuses.size();

    // Another program rewrites a file the library holds: a rescan runs and finds nothing new.
    writeFile(f + QStringLiteral("/known.wav"));
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 2; }, 30s));
    EXPECT_EQ(world->scanCalls, 2);
    EXPECT_EQ(h->model->libraryStatus(), status);
    EXPECT_EQ(h->statuses.size(), shown) << h->messages().join(u'|').toStdString();
}

// A tag save in the watched folder (the real writer) is the application's own write: no
// rescan, so the status line keeps the save's outcome and a track removed just before stays
// removed.
TEST_F(AutoImport, OwnTagSavesInTheWatchedFolderAreNoChange)
{
    // Real tone files, because the real tag writer must be able to save into them.
    const QString f = folder(QStringLiteral("F"));
    for (const char *name : {"a.mp3", "b.mp3"})
        ASSERT_TRUE(makeToneFile(f + QLatin1Char('/') + QLatin1String(name))) << name;
    auto h = startWatching(f);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->libraryPaths(), (QStringList{f + QStringLiteral("/a.mp3"), f + QStringLiteral("/b.mp3")}));
    const int scans = world->scanCalls;

    // b.mp3 is removed first. A rescan started by the save would bring it back, so the final path
    // list catches one.
    h->model->setSelectedAudioFileIDs({h->model->library().at(1).id});
    h->model->removeSelectedTracks();
    h->model->setSelectedAudioFileIDs({h->model->library().at(0).id});
    MetadataEditDraft draft(h->model->selectedAudioFiles());
    draft.title = {true, QStringLiteral("Edited")};
    h->model->setMetadataEditDraft(draft);
    h->model->applyMetadataEditDraft();
    // A generous timeout, since the real writer edits the file on disk.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !h->model->isApplyingMetadataEdits()
                && h->model->library().at(0).metadata.title == QStringLiteral("Edited");
        },
        60s));
    // The save's own outcome line with information severity. It must still be shown after the
    // watcher has seen the write.
    const AppViewModel::LibraryStatus applied{QStringLiteral("Изменения метаданных применены (1), библиотека сохранена."),
                                              AppViewModel::LibraryStatus::Severity::information};
    ASSERT_EQ(h->model->libraryStatus(), applied);

    // Only after the barrier have the writer's file events surely been read, so an unchanged scan
    // count means they started nothing.
    ASSERT_TRUE(watcherCaughtUp(*h, f, QStringLiteral("barrier")));
    EXPECT_EQ(world->scanCalls, scans);
    EXPECT_FALSE(h->model->autoImportRescanPending());
    EXPECT_EQ(h->model->libraryStatus(), applied);
    EXPECT_EQ(h->libraryPaths(), QStringList{f + QStringLiteral("/a.mp3")});
}

} // namespace

// Tracks of a drive that is away at the start: the restore's line counts them, and the start's
// scan of the watched folder, which finds nothing new, leaves that line on screen.
TEST_F(AutoImport, TheStartsScanLeavesTheCountOfUnavailableTracksOnScreen)
{
    // known.wav is on disk and away/a.wav is marked missing. The restore therefore reports 1
    // restored and 1 unavailable as a warning. The start's scan finds nothing new and must leave
    // that line in place.
    const QString f = folder(QStringLiteral("F"));
    writeFile(f + QStringLiteral("/known.wav"));
    world->stored = qv::LibraryPersistenceSnapshot{
        {}, {savedTrack(f + QStringLiteral("/known.wav")), savedTrack(QStringLiteral("/media/away/a.wav"))}};
    world->missingPaths = {QStringLiteral("/media/away/a.wav")};
    defaults().setBool(enabledKey, true);
    defaults().setData(bookmarkKey, qv::makeBookmark(f).value_or(QByteArray()));
    auto h = start();
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 1; }));
    EXPECT_EQ(world->scanCalls, 1);
    EXPECT_EQ(h->model->libraryStatus(),
              (qv::AppViewModel::LibraryStatus{QStringLiteral("Восстановлено треков: 1. Недоступно: 1."),
                                               qv::AppViewModel::LibraryStatus::Severity::warning}));
}
