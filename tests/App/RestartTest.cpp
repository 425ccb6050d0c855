#include "support/app/ViewModelFakes.h"

#include "support/AsyncTest.h"
#include "support/Fixtures.h"

#include "Core/Services/AudioLibraryScanner.h"
#include "Core/Services/FolderWatcher.h"
#include "Core/Services/LibraryPersistenceStore.h"
#include "Platform/Bookmark.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace qv;

using namespace qvtest;
using namespace std::chrono_literals;
using Severity = AppViewModel::LibraryStatus::Severity;
using Status = AppViewModel::LibraryStatus;

// What a restart keeps: the library over the real store (and, where the case needs them, the
// real scanner and folder watcher), run after run on one store file.

namespace {

// One run of the application on the store file: the real store, the fakes for the readers,
// the real scanner and watcher.
class AppRun {
public:
    AppRun(const std::shared_ptr<FakeWorld> &world, const QString &storePath,
        LibraryPersistenceStore::Options storeOptions = {})
    {
        AppViewModelServices services = makeFakeServices(world);
        services.libraryPersistenceStore =
            std::move(AppViewModelServices::makeDefault(storePath, std::move(storeOptions)).libraryPersistenceStore);
        model = std::make_unique<AppViewModel>(std::move(services));
        model->folderWatcher().setLatency(50ms);
        QObject::connect(model.get(), &AppViewModel::importFinished, model.get(), [this] { ++imports; });
        QObject::connect(model.get(), &AppViewModel::librarySaved, model.get(), [this](bool ok) {
            ++saves;
            savedOk = ok;
        });
    }
    bool waitRestored() { return waitUntil([this] { return !model->isRestoringLibrary(); }, 60s); }
    // The paths of the library's tracks, sorted, one a line.
    QString paths() const
    {
        QStringList out;
        for (const AudioFile &track : model->library())
            out.append(pathOf(track.url));
        return sorted(out);
    }
    static QString sorted(QStringList paths)
    {
        std::sort(paths.begin(), paths.end());
        return paths.join(u'\n');
    }
    const AudioFile *trackAt(const QString &path) const
    {
        for (const AudioFile &track : model->library())
            if (pathOf(track.url) == path)
                return &track;
        return nullptr;
    }

    std::unique_ptr<AppViewModel> model;
    int imports = 0;
    int saves = 0;
    bool savedOk = false;
};

class Restart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        storePath = m_dir.path() + QStringLiteral("/profile/library.sqlite");
        world->scan = [](const QList<QUrl> &urls) { return AudioLibraryScanner::scanNow(urls); };
        world->userDefaults = std::make_shared<qv::UserDefaults>(m_dir.path() + QStringLiteral("/defaults.conf"));
    }
    QString file(const QString &name)
    {
        const QString path = m_dir.path() + u'/' + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(writeFile(path, "not really audio: " + name.toUtf8()));
        return path;
    }
    // The saved library the given files make, as an earlier run would have saved it: each track
    // with the bookmark of its file.
    QList<PersistedLibraryTrack> saveLibraryOf(const QStringList &paths)
    {
        LibraryPersistenceStore store(storePath);
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(fileURL(path));
        const QHash<QUrl, QByteArray> bookmarks = awaitTask(store.bookmarkData(urls));
        LibraryPersistenceSnapshot snapshot;
        for (const QString &path : paths)
            snapshot.tracks.append(savedTrack(path, bookmarks.value(LibraryPersistenceStore::bookmarkKey(fileURL(path)))));
        awaitTask(store.save(snapshot));
        return snapshot.tracks;
    }
    QTemporaryDir m_dir;
    QString storePath;
    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
};

// A drive of the test's own: a small memory file system mounted on a folder. Unplugging it
// keeps a copy of its files, which plugging it in again puts back as new items (new inodes), as
// a real drive's files look to a bookmark after a remount. Mounting needs root; without it
// isValid() is false and the test skips.
class TestDrive {
public:
    TestDrive(const QString &mountPoint, const QString &spare) : m_mountPoint(mountPoint), m_spare(spare)
    {
        QDir().mkpath(m_mountPoint);
        m_valid = mount();
    }
    ~TestDrive()
    {
        if (m_mounted)
            runProgram(QStringLiteral("/usr/bin/umount"), {QStringLiteral("-l"), m_mountPoint}, nullptr, 30000);
    }
    TestDrive(const TestDrive &) = delete;
    TestDrive &operator=(const TestDrive &) = delete;

    bool isValid() const { return m_valid; }
    // The files are copied aside and the file system goes; true once no bookmark of it finds
    // it mounted (the mount table is read again after a moment).
    bool unplug(const QString &bookmarkOfAFile)
    {
        copyTree(m_mountPoint, m_spare);
        if (!runProgram(QStringLiteral("/usr/bin/umount"), {m_mountPoint}, nullptr, 30000))
            return false;
        m_mounted = false;
        return waitUntil([&] { return qv::bookmarkFileSystemMounted(bookmarkOfAFile.toUtf8()) == false; }, 30s);
    }
    bool plugIn(const QString &bookmarkOfAFile)
    {
        if (!mount())
            return false;
        copyTree(m_spare, m_mountPoint);
        return waitUntil([&] { return qv::bookmarkFileSystemMounted(bookmarkOfAFile.toUtf8()) == true; }, 30s);
    }

private:
    // True once bookmarks made from now on record the new file system (the mount table is read
    // again after a moment).
    bool mount()
    {
        m_mounted = runProgram(QStringLiteral("/usr/bin/mount"),
                               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=4m"), QStringLiteral("tmpfs"), m_mountPoint},
                               nullptr, 30000);
        return m_mounted && waitUntil([&] {
                   const std::optional<QByteArray> here = qv::makeBookmark(m_mountPoint);
                   return here && qv::bookmarkFileSystemMounted(*here) == true;
               }, 30s);
    }
    static void copyTree(const QString &from, const QString &to)
    {
        QDir(to).removeRecursively();
        QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString target = to + source.mid(from.size());
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::copy(source, target);
        }
    }

    QString m_mountPoint;
    QString m_spare;
    bool m_mounted = false;
    bool m_valid = false;
};

} // namespace

// A drive that is not mounted at a start: its tracks are not shown and are counted as
// unavailable; a save of another change keeps their saved records, and once the drive is back
// they come back with their identifiers and tags. A file deleted from a file system that is
// mounted is gone for good: its track is neither shown nor counted nor kept.
TEST_F(Restart, TracksOfAnUnmountedDriveComeBackWhenItReturns)
{
    TestDrive drive(m_dir.path() + QStringLiteral("/Drive"), m_dir.path() + QStringLiteral("/Spare"));
    if (!drive.isValid())
        GTEST_SKIP() << "mounting a file system is not permitted here";
    const QString a = file(QStringLiteral("Drive/a.mp3"));
    const QString b = file(QStringLiteral("Drive/Sub/b.mp3"));
    const QString local = file(QStringLiteral("Local/c.mp3"));
    const QString other = file(QStringLiteral("Local/d.mp3"));
    const QString deleted = file(QStringLiteral("Local/gone.mp3"));
    const QList<PersistedLibraryTrack> saved = saveLibraryOf({a, b, local, other, deleted});
    ASSERT_TRUE(drive.unplug(QString::fromUtf8(*saved[0].bookmarkData)));
    ASSERT_TRUE(QFile::remove(deleted));

    {
        AppRun run(world, storePath);
        ASSERT_TRUE(run.waitRestored());
        ASSERT_EQ(run.paths(), AppRun::sorted({local, other}));
        EXPECT_EQ(run.model->libraryStatus(),
                  (Status{QStringLiteral("Восстановлено треков: 2. Недоступно: 2."), Severity::warning}));
        // The user removes one of the shown tracks: that change is saved.
        run.model->setSelectedAudioFileIDs({run.trackAt(other)->id});
        run.model->removeSelectedTracks();
        ASSERT_TRUE(waitUntil([&] { return run.saves == 1; }, 60s));
        EXPECT_TRUE(run.savedOk);
    }
    {
        // Still not there: counted again, and still kept.
        AppRun run(world, storePath);
        ASSERT_TRUE(run.waitRestored());
        ASSERT_EQ(run.paths(), local);
        EXPECT_EQ(run.model->libraryStatus(),
                  (Status{QStringLiteral("Восстановлено треков: 1. Недоступно: 2."), Severity::warning}));
        run.model->setSelectedAudioFileIDs({run.trackAt(local)->id});
        run.model->removeSelectedTracks();
        run.model->setSelectedAudioFileIDs({});
        ASSERT_TRUE(waitUntil([&] { return run.saves == 1; }, 60s));
    }

    ASSERT_TRUE(drive.plugIn(QString::fromUtf8(*saved[0].bookmarkData)));
    // The deleted file comes back too, as a new file: its old record was dropped for good.
    file(QStringLiteral("Local/gone.mp3"));
    AppRun run(world, storePath);
    ASSERT_TRUE(run.waitRestored());
    EXPECT_EQ(run.paths(), AppRun::sorted({a, b}));
    EXPECT_EQ(run.model->libraryStatus(),
              (Status{QStringLiteral("Восстановлено треков из сохранённой библиотеки: 2."), Severity::information}));
    for (int i : {0, 1}) {
        const AudioFile *back = run.trackAt(pathOf(saved[i].audioFile.url));
        ASSERT_NE(back, nullptr) << i;
        EXPECT_EQ(back->id, saved[i].audioFile.id) << i;
        EXPECT_EQ(back->metadata, saved[i].audioFile.metadata) << i;
        EXPECT_EQ(back->analysis, saved[i].audioFile.analysis) << i;
    }
}

// The tracks of a drive that was away at the start, after the drive came back: importing its
// folder again shows new records, but the restart gives back the old ones (identifiers, tags,
// analysis), as after a rename in the watched folder; removing the folder that holds them
// removes them for good, also those still hidden.
TEST_F(Restart, AReturnedDrivesOldRecordsWinAndARemovedFolderTakesItsHiddenTracks)
{
    const struct {
        const char *name;
        bool removeFolder;
    } cases[] = {{"imported again", false}, {"folder removed", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = m_dir.path() + QStringLiteral("/") + QLatin1String(c.removeFolder ? "R" : "I");
        TestDrive drive(root + QStringLiteral("/Music/Drive"), root + QStringLiteral("/Spare"));
        if (!drive.isValid())
            GTEST_SKIP() << "mounting a file system is not permitted here";
        const QString prefix = root.mid(m_dir.path().size() + 1);
        const QString a = file(prefix + QStringLiteral("/Music/Drive/a.mp3"));
        const QString b = file(prefix + QStringLiteral("/Music/Drive/b.mp3"));
        const QString local = file(prefix + QStringLiteral("/Music/Local/c.mp3"));
        const QList<PersistedLibraryTrack> saved = saveLibraryOf({a, b, local});
        const QString bookmark = QString::fromUtf8(*saved[0].bookmarkData);
        ASSERT_TRUE(drive.unplug(bookmark));
        {
            AppRun run(world, storePath);
            ASSERT_TRUE(run.waitRestored());
            ASSERT_EQ(run.paths(), local);
            ASSERT_TRUE(drive.plugIn(bookmark));
            if (c.removeFolder) {
                run.model->deleteFolder(fileURL(root + QStringLiteral("/Music")), false);
                ASSERT_TRUE(waitUntil([&] { return run.saves == 1; }, 60s));
                EXPECT_TRUE(run.model->library().isEmpty());
            } else {
                run.model->handleFileImport({{fileURL(root + QStringLiteral("/Music/Drive"))}, std::nullopt});
                ASSERT_TRUE(waitUntil([&] { return run.imports == 1 && run.saves == 1; }, 60s));
                ASSERT_EQ(run.paths(), AppRun::sorted({a, b, local}));
                EXPECT_NE(run.trackAt(a)->id, saved[0].audioFile.id) << "an import makes new records";
            }
            EXPECT_TRUE(run.savedOk);
        }
        AppRun run(world, storePath);
        ASSERT_TRUE(run.waitRestored());
        if (c.removeFolder) {
            EXPECT_EQ(run.paths(), QString());
            ASSERT_TRUE(run.model->libraryStatus());
            EXPECT_FALSE(run.model->libraryStatus()->message.contains(QStringLiteral("Недоступно")));
            continue;
        }
        ASSERT_EQ(run.paths(), AppRun::sorted({a, b, local}));
        for (int i : {0, 1, 2}) {
            const AudioFile *back = run.trackAt(pathOf(saved[i].audioFile.url));
            ASSERT_NE(back, nullptr) << i;
            EXPECT_EQ(back->id, saved[i].audioFile.id) << i;
            EXPECT_EQ(back->metadata, saved[i].audioFile.metadata) << i;
            EXPECT_EQ(back->analysis, saved[i].audioFile.analysis) << i;
        }
    }
}

// The bookmarks come back from a restore as they were stored, whatever their form (the real
// ones of files in nested and Cyrillic folders, and bytes of no known form on a file that is
// still there), and a save after the restore writes each of them as it was.
TEST_F(Restart, ASaveAfterARestoreWritesEveryBookmarkAsItWasStored)
{
    QStringList paths;
    for (const char *name : {"Фонотека/Артист/Альбом (2001)/01 - Песня.mp3", "Фонотека/Артист/Альбом (2001)/02 - Ещё.mp3",
                             "Фонотека/Другой/03 - Третья.mp3", "top.mp3", "gone later.mp3"})
        paths.append(file(QString::fromUtf8(name)));
    QList<PersistedLibraryTrack> saved = saveLibraryOf(paths);
    const QString odd = file(QStringLiteral("odd.mp3"));
    saved.append(savedTrack(odd, QByteArray("QVBK\x01 a bookmark of no known form")));
    {
        LibraryPersistenceStore store(storePath);
        awaitTask(store.save(LibraryPersistenceSnapshot{{}, saved}));
    }
    QHash<QUuid, QByteArray> stored;
    for (const PersistedLibraryTrack &track : saved) {
        ASSERT_TRUE(track.bookmarkData.has_value());
        stored.insert(track.audioFile.id, *track.bookmarkData);
    }

    {
        AppRun run(world, storePath);
        ASSERT_TRUE(run.waitRestored());
        ASSERT_EQ(run.model->library().size(), saved.size());
        EXPECT_EQ(run.model->trackBookmarks().toHash(), stored);
        // A change of the library saves it.
        const QUuid removed = run.trackAt(paths.last())->id;
        run.model->setSelectedAudioFileIDs({removed});
        run.model->removeSelectedTracks();
        ASSERT_TRUE(waitUntil([&] { return run.saves == 1; }, 60s));
        EXPECT_TRUE(run.savedOk);
        stored.remove(removed);
    }
    LibraryPersistenceStore store(storePath);
    const std::optional<LibraryPersistenceSnapshot> loaded = awaitTask(store.load());
    ASSERT_TRUE(loaded.has_value());
    QHash<QUuid, QByteArray> written;
    for (const PersistedLibraryTrack &track : loaded->tracks)
        written.insert(track.audioFile.id, track.bookmarkData.value_or(QByteArray("(none)")));
    EXPECT_EQ(written, stored);
}

// A folder renamed inside the watched folder while the application runs: auto-import adds
// the files under their new names, and the old records still point at them through their
// bookmarks. After a restart each file is one track, the older record with its identifier.
TEST_F(Restart, ARenameInTheWatchedFolderGivesOneTrackPerFileAfterARestart)
{
    const QString watched = m_dir.path() + QStringLiteral("/W");
    QStringList before;
    for (const char *name : {"d03/one.mp3", "d03/two.mp3", "d03/Deep/three.mp3", "top.mp3"})
        before.append(file(QStringLiteral("W/") + QLatin1String(name)));
    world->chosenFolder = fileURL(watched);

    QHash<QString, QUuid> firstIds; // by file name
    {
        AppRun run(world, storePath);
        ASSERT_TRUE(run.waitRestored());
        run.model->setAutoImport(true);
        ASSERT_TRUE(waitUntil([&] { return run.imports == 1 && run.saves == 1; }, 60s));
        ASSERT_EQ(run.model->library().size(), 4);
        for (const AudioFile &track : run.model->library())
            firstIds.insert(track.url.fileName(), track.id);

        ASSERT_TRUE(QDir().rename(watched + QStringLiteral("/d03"), watched + QStringLiteral("/d03renamed")));
        ASSERT_TRUE(waitUntil([&] { return run.model->library().size() == 7 && run.saves == 2; }, 60s))
            << run.model->library().size();
    }

    const QStringList after{watched + QStringLiteral("/d03renamed/Deep/three.mp3"),
                            watched + QStringLiteral("/d03renamed/one.mp3"),
                            watched + QStringLiteral("/d03renamed/two.mp3"), watched + QStringLiteral("/top.mp3")};
    AppRun run(world, storePath);
    ASSERT_TRUE(run.waitRestored());
    EXPECT_EQ(run.paths(), AppRun::sorted(after));
    for (const AudioFile &track : run.model->library())
        EXPECT_EQ(track.id, firstIds.value(track.url.fileName())) << qPrintable(track.url.fileName());
    // The watched folder's scan at the start finds nothing new.
    ASSERT_TRUE(waitUntil([&] { return run.imports == 1; }, 60s));
    EXPECT_EQ(run.paths(), AppRun::sorted(after));
}

// A data folder that cannot be written: the saved library is shown all the same, the status
// says that saving is off, and nothing is written to the store file.
TEST_F(Restart, AReadOnlyDataFolderShowsTheLibraryWithSavingOff)
{
    const QStringList paths{file(QStringLiteral("M/a.mp3")), file(QStringLiteral("M/b.mp3")),
                            file(QStringLiteral("M/c.mp3"))};
    const QList<PersistedLibraryTrack> saved = saveLibraryOf(paths);
    const QByteArray storeBytes = readFile(storePath);
    ASSERT_FALSE(storeBytes.isEmpty());
    const QString folder = QFileInfo(storePath).path();
    LibraryPersistenceStore::Options readOnlyFolder;
    readOnlyFolder.canWrite = [folder](const QString &path) { return !path.startsWith(folder); };

    AppRun run(world, storePath, readOnlyFolder);
    ASSERT_TRUE(run.waitRestored());
    ASSERT_EQ(run.model->library().size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run.model->library()[i].id, saved[i].audioFile.id) << i;
    EXPECT_EQ(run.model->libraryStatus(),
              (Status{QStringLiteral("Восстановлено треков из сохранённой библиотеки: 3. Папка данных доступна "
                                     "только для чтения: сохранение отключено."),
                      Severity::warning}));
    EXPECT_TRUE(run.model->isSavingOff());

    run.model->setSelectedAudioFileIDs({run.model->library()[0].id});
    run.model->removeSelectedTracks();
    ASSERT_TRUE(waitUntil([&] { return run.saves == 0 && run.model->library().size() == 2; }));
    EXPECT_EQ(readFile(storePath), storeBytes);
    EXPECT_FALSE(QFile::exists(storePath + QStringLiteral("-wal")));
}

// A quit during an import: once the import has read the tags of its new tracks, the quit
// waits for the import's save; before that (files are only being read) nothing holds it back.
TEST(QuitDuringImport, WaitsForTheSaveOnlyOnceTheTagsAreRead)
{
    const struct {
        const char *name;
        const char *heldStep;
        bool waitsForTheSave;
    } cases[] = {{"reading technical data", "technical", false}, {"making bookmarks", "bookmarks", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_TRUE(h.waitRestored());
        int ready = 0;
        QObject::connect(h.model.get(), &AppViewModel::readyToQuit, h.model.get(), [&] { ++ready; });
        const QString held = QString::fromLatin1(c.heldStep);
        h.world->gate.hold(held);
        h.model->handleFileImport({{fileURL(QStringLiteral("/m/a.mp3")), fileURL(QStringLiteral("/m/b.mp3"))}, std::nullopt});
        ASSERT_TRUE(waitUntil([&] { return h.world->gate.waiting(held) == 1; }));

        h.model->prepareToQuit();
        EXPECT_EQ(h.model->hasWorkToSave(), c.waitsForTheSave);
        if (c.waitsForTheSave) {
            EXPECT_EQ(h.model->libraryStatus()->message, QStringLiteral("Сохранение библиотеки перед выходом…"));
            QCoreApplication::processEvents();
            EXPECT_EQ(ready, 0);
            h.world->gate.release(held);
            ASSERT_TRUE(waitUntil([&] { return ready == 1; }));
            ASSERT_TRUE(h.world->stored);
            ASSERT_EQ(h.world->stored->tracks.size(), 2);
            for (const PersistedLibraryTrack &track : h.world->stored->tracks)
                EXPECT_EQ(track.audioFile.metadata, fakeTags(track.audioFile.url));
        } else {
            EXPECT_TRUE(waitUntil([&] { return ready == 1; }));
            EXPECT_EQ(h.world->saveCalls, 0);
            h.world->gate.release(held);
        }
    }
}
