#include "support/app/ViewModelFakes.h"

#include "Platform/Paths.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>

using namespace qvtest;

namespace {

QString coverName()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
}

// A cover in the artwork folder, written an hour ago (as one a killed import left would be).
QString oldCover(const QString &name)
{
    const QString path = qv::artworkFolder() + QLatin1Char('/') + name;
    QDir().mkpath(qv::artworkFolder());
    writeFile(path, "\x89PNG cover");
    const qint64 hourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    const timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    return path;
}

// A successful save removes the covers of the cache's naming that no track names. A save that
// ends while an import is still at work removes nothing: that import's covers are named by no
// track yet.
TEST(ArtworkSweep, ASuccessfulSaveRemovesCoversNoTrackNamesButNoneAnImportStillHolds)
{
    auto world = std::make_shared<FakeWorld>();
    const QString named = oldCover(coverName());
    const QString orphan = oldCover(coverName());
    const QString heldByTheSecondImport = oldCover(coverName());
    const QString notOurs = oldCover(QStringLiteral("folder.png"));
    const QString lowerCase = oldCover(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png"));
    world->tagsFor = [&](const QUrl &url) {
        qv::AudioMetadata m = fakeTags(url);
        m.artworkLocation = QUrl::fromLocalFile(pathOf(url).contains(QLatin1String("second")) ? heldByTheSecondImport : named);
        return m;
    };
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());

    // The first import's save is held; meanwhile a second import reads its tags (and would have
    // written its covers). The save ends while that import is still at work.
    world->gate.hold(QStringLiteral("save"));
    h.model->handleFileImport({{fileURL(QStringLiteral("/in/first.wav"))}, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("save")) == 1; }));
    world->gate.hold(QStringLiteral("tags"));
    h.model->handleFileImport({{fileURL(QStringLiteral("/in/second.wav"))}, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("tags")) == 1; }));
    world->gate.release(QStringLiteral("save"));
    ASSERT_TRUE(waitUntil([&] { return h.finishedRuns() == 1; }));
    EXPECT_TRUE(QFile::exists(heldByTheSecondImport));
    EXPECT_TRUE(QFile::exists(orphan));

    world->gate.release(QStringLiteral("tags"));
    ASSERT_TRUE(waitUntil([&] { return h.finishedRuns() == 2; }));
    // The second import's own save, with nothing at work, sweeps.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(orphan); }, std::chrono::seconds(30)));
    for (const QString &kept : {named, heldByTheSecondImport, notOurs, lowerCase}) {
        SCOPED_TRACE(kept.toStdString());
        EXPECT_TRUE(QFile::exists(kept));
    }

    // A cover written while a save runs (by an import that started meanwhile) stays.
    const QString lateOrphan = oldCover(coverName());
    world->gate.hold(QStringLiteral("save"));
    h.model->handleFileImport({{fileURL(QStringLiteral("/in/third.wav"))}, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("save")) == 1; }));
    const QString fresh = qv::artworkFolder() + QLatin1Char('/') + coverName();
    ASSERT_TRUE(writeFile(fresh, "\x89PNG new"));
    world->gate.release(QStringLiteral("save"));
    ASSERT_TRUE(waitUntil([&] { return h.finishedRuns() == 3; }));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(lateOrphan); }, std::chrono::seconds(30)));
    EXPECT_TRUE(QFile::exists(fresh));
}

// A track whose file was not found at the start (a drive not mounted) is saved again as it was,
// so the sweep keeps its cover for the day the drive comes back.
TEST(ArtworkSweep, CoversOfTracksNotFoundAtTheStartStay)
{
    auto world = std::make_shared<FakeWorld>();
    const QString away = oldCover(coverName());
    const QString orphan = oldCover(coverName());
    qv::LibraryPersistenceSnapshot snapshot;
    qv::PersistedLibraryTrack unmounted = savedTrack(QStringLiteral("/drive/away.wav"), std::nullopt);
    unmounted.audioFile.metadata.artworkLocation = QUrl::fromLocalFile(away);
    snapshot.tracks = {unmounted, savedTrack(QStringLiteral("/music/here.wav"), std::nullopt)};
    world->missingPaths.insert(QStringLiteral("/drive/away.wav"));
    world->stored = snapshot;
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    ASSERT_EQ(h.model->library().size(), 1);

    ASSERT_TRUE(h.importAndWait({fileURL(QStringLiteral("/in/new.wav"))}));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(orphan); }, std::chrono::seconds(30)));
    EXPECT_TRUE(QFile::exists(away));
}

} // namespace
