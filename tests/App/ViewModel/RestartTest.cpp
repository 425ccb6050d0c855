#include "ViewModelFakes.h"

#include "support/AsyncTest.h"
#include "support/Fixtures.h"

#include "Core/Services/AudioLibraryScanner.h"
#include "Core/Services/FolderWatcher.h"
#include "Core/Services/LibraryPersistenceStore.h"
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
    // Every file below the folder copied to a new place and the folder removed: the files come
    // back as new items (new inodes), as a drive's files do when it is mounted again, and
    // nothing the bookmarks could follow is left meanwhile.
    static void moveByCopy(const QString &from, const QString &to)
    {
        QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString target = to + source.mid(from.size());
            QDir().mkpath(QFileInfo(target).absolutePath());
            ASSERT_TRUE(QFile::copy(source, target)) << qPrintable(source);
        }
        ASSERT_TRUE(QDir(from).removeRecursively());
    }

    QTemporaryDir m_dir;
    QString storePath;
    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
};

} // namespace

// A folder whose files cannot be found at a start (a drive not mounted) is not shown and is
// counted as unavailable; a save of another change keeps its saved tracks, and once the files
// are back they come back with their identifiers and tags. Only what the user removes goes.
TEST_F(Restart, TracksOfAnUnmountedFolderComeBackWhenItReturns)
{
    const QString drive = m_dir.path() + QStringLiteral("/Drive");
    const QString a = file(QStringLiteral("Drive/a.mp3"));
    const QString b = file(QStringLiteral("Drive/Sub/b.mp3"));
    const QString local = file(QStringLiteral("Local/c.mp3"));
    const QString other = file(QStringLiteral("Local/d.mp3"));
    const QList<PersistedLibraryTrack> saved = saveLibraryOf({a, b, local, other});
    const QString away = m_dir.path() + QStringLiteral("/Unmounted");
    moveByCopy(drive, away);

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

    moveByCopy(away, drive);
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
