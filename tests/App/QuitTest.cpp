#include "support/app/ViewModelFakes.h"

#include "support/AsyncTest.h"

#include "Core/Services/LibraryPersistenceStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace qv;
using namespace qvtest;
using namespace std::chrono_literals;

namespace {

// What the window does on a close: quit at once when nothing must be saved, otherwise ask the
// model to prepare and quit once it says it is ready. True when the process may end.
bool quitAsTheWindowDoes(AppViewModel &model)
{
    if (!model.hasWorkToSave())
        return true;
    QSignalSpy ready(&model, &AppViewModel::readyToQuit);
    model.prepareToQuit();
    return waitUntil([&] { return ready.count() > 0; }, 120s);
}

// Empty files dir/d<k>/t<n>.mp3, made with plain system calls (tens of thousands of them).
QStringList makeEmptyFiles(const QString &dir, int count)
{
    QStringList paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString folder = dir + QStringLiteral("/d%1").arg(i / 1000);
        if (i % 1000 == 0)
            QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/t%1.mp3").arg(i);
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return {};
        ::close(fd);
        paths.append(path);
    }
    return paths;
}

} // namespace

// A quit on the turn after a removal: the removal holds the quit until it is saved, also when
// a large library removes on another thread, and after a restart the removed tracks are gone.
TEST(QuitAfterAChange, ARemovalIsSavedBeforeTheProcessEnds)
{
    const struct {
        const char *name;
        int tracks;
        int removed;
    } cases[] = {{"a small library", 10, 3}, {"30,000 of 100,000 tracks", 100000, 30000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString storePath = dir.path() + QStringLiteral("/profile/library.sqlite");
        const QStringList paths = makeEmptyFiles(dir.path() + QStringLiteral("/Music"), c.tracks);
        ASSERT_EQ(paths.size(), c.tracks);
        {
            LibraryPersistenceStore store(storePath);
            LibraryPersistenceSnapshot snapshot;
            snapshot.tracks.reserve(c.tracks);
            for (const QString &path : paths)
                snapshot.tracks.append(savedTrack(path));
            awaitTask(store.save(snapshot), 300s);
        }
        const auto services = [&] {
            AppViewModelServices s = makeFakeServices(std::make_shared<FakeWorld>());
            s.libraryPersistenceStore = std::move(AppViewModelServices::makeDefault(storePath).libraryPersistenceStore);
            return s;
        };

        QSet<QUuid> removed;
        {
            AppViewModel model(services());
            ASSERT_TRUE(waitUntil([&] { return !model.isRestoringLibrary(); }, 300s));
            ASSERT_EQ(model.library().size(), c.tracks);
            for (int i = 0; i < c.removed; ++i)
                removed.insert(model.library()[i * (c.tracks / c.removed)].id);
            model.setSelectedAudioFileIDs(removed);
            model.removeSelectedTracks();
            // The user's quit comes on the next turn.
            QCoreApplication::processEvents();
            EXPECT_TRUE(model.hasWorkToSave());
            ASSERT_TRUE(quitAsTheWindowDoes(model));
        }

        AppViewModel model(services());
        ASSERT_TRUE(waitUntil([&] { return !model.isRestoringLibrary(); }, 300s));
        EXPECT_EQ(model.library().size(), c.tracks - c.removed);
        qsizetype back = 0;
        for (const AudioFile &track : model.library())
            back += removed.contains(track.id);
        EXPECT_EQ(back, 0);
    }
}

// A failed save leaves the library unsaved, which holds a quit like running work: the quit
// saves once more, and when that fails too the user is asked (the cause named) instead of the
// process ending with the change lost.
TEST(QuitAfterAFailedSave, TriesAgainAndAsksWhenItStillFails)
{
    const struct {
        const char *name;
        bool roomAgainAtTheQuit;
        bool userQuits;
    } cases[] = {
        {"room again: saved at the quit", true, false},
        {"still full: asked, the user quits", false, true},
        {"still full: asked, the user stays", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto world = std::make_shared<FakeWorld>();
        world->stored = LibraryPersistenceSnapshot{{}, {savedTrack(QStringLiteral("/m/a.mp3")), savedTrack(QStringLiteral("/m/b.mp3"))}};
        Harness h(world);
        ASSERT_TRUE(h.waitRestored());
        QSignalSpy saved(h.model.get(), &AppViewModel::librarySaved);
        QSignalSpy ready(h.model.get(), &AppViewModel::readyToQuit);
        QSignalSpy asked(h.model.get(), &AppViewModel::quitSaveFailed);

        world->saveFails = true;
        h.model->setSelectedAudioFileIDs({h.model->library()[0].id});
        h.model->removeSelectedTracks();
        ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
        EXPECT_FALSE(saved.at(0).at(0).toBool());
        EXPECT_TRUE(h.model->isLibraryUnsaved());
        EXPECT_TRUE(h.model->hasWorkToSave());
        EXPECT_EQ(h.model->saveFailureCause(), QStringLiteral("на диске нет свободного места"));

        world->saveFails = !c.roomAgainAtTheQuit;
        const int callsBefore = world->saveCalls;
        h.model->prepareToQuit();
        ASSERT_TRUE(waitUntil([&] { return ready.count() + asked.count() > 0; }));
        EXPECT_EQ(world->saveCalls, callsBefore + 1);
        if (c.roomAgainAtTheQuit) {
            EXPECT_EQ(ready.count(), 1);
            EXPECT_FALSE(h.model->hasWorkToSave());
            ASSERT_TRUE(world->stored);
            EXPECT_EQ(world->stored->tracks.size(), 1);
            continue;
        }
        ASSERT_EQ(asked.count(), 1);
        EXPECT_EQ(asked.at(0).at(0).toString(), QStringLiteral("на диске нет свободного места"));
        EXPECT_EQ(h.model->libraryStatus()->message,
                  QStringLiteral("Не удалось сохранить библиотеку: на диске нет свободного места."));
        // Nothing ends the process while the user is asked, also a repeated close.
        h.model->prepareToQuit();
        QCoreApplication::processEvents();
        EXPECT_EQ(ready.count(), 0);
        EXPECT_EQ(asked.count(), 1);
        if (c.userQuits) {
            h.model->quitWithoutSaving();
            EXPECT_TRUE(waitUntil([&] { return ready.count() == 1; }));
            EXPECT_FALSE(h.model->hasWorkToSave());
        } else {
            h.model->cancelQuit();
            EXPECT_FALSE(h.model->isQuitting());
            EXPECT_TRUE(h.model->hasWorkToSave());
            // The next change is saved once there is room: the library is saved again.
            world->saveFails = false;
            h.model->setSelectedAudioFileIDs({h.model->library()[0].id});
            h.model->removeSelectedTracks();
            ASSERT_TRUE(waitUntil([&] { return saved.count() == 3; }));
            EXPECT_FALSE(h.model->hasWorkToSave());
            ASSERT_TRUE(world->stored);
            EXPECT_TRUE(world->stored->tracks.isEmpty());
        }
    }
}
