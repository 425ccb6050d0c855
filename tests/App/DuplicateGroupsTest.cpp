#include "support/app/ViewModelFakes.h"

#include "support/AsyncTest.h"

#include "Platform/Async.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace qv;

using namespace qvtest;

namespace {

// A saved library of `unique` tracks with titles of their own plus one pair with the same
// title and artist (so the pair is the one duplicate group).
LibraryPersistenceSnapshot libraryWithOnePair(int unique)
{
    LibraryPersistenceSnapshot snapshot;
    for (int i = 0; i < unique; ++i)
        snapshot.tracks.append(savedTrack(QStringLiteral("/music/track %1.wav").arg(i)));
    snapshot.tracks.append(savedTrack(QStringLiteral("/music/a/copy.wav")));
    snapshot.tracks.append(savedTrack(QStringLiteral("/music/b/copy.wav")));
    return snapshot;
}

struct GroupsCase {
    const char *name;
    int unique; // tracks besides the pair: the restored library is unique + 2 tracks
};

class LatestDuplicateGroups : public ::testing::TestWithParam<GroupsCase> {};

// The groups of a large library are computed on the worker and come later; when the pair is
// removed in the same turn (the groups of the smaller library computed at once), the groups
// from before the removal must not replace the newer ones when they arrive.
TEST_P(LatestDuplicateGroups, AnOlderResultNeverReplacesANewerOne)
{
    const GroupsCase &c = GetParam();
    auto world = std::make_shared<FakeWorld>();
    world->stored = libraryWithOnePair(c.unique);
    Harness h(world);
    int savesAtRemoval = -1;
    QObject::connect(h.model.get(), &AppViewModel::busyChanged, h.model.get(), [&] {
        if (h.model->isRestoringLibrary() || savesAtRemoval >= 0)
            return;
        // The restore has just asked for the groups of the whole library.
        QSet<QUuid> pair;
        for (const AudioFile &track : h.model->library())
            if (track.url.path().endsWith(QStringLiteral("/copy.wav")))
                pair.insert(track.id);
        ASSERT_EQ(pair.size(), 2);
        savesAtRemoval = world->saveCalls;
        h.model->setSelectedAudioFileIDs(pair);
        h.model->removeSelectedTracks();
    });
    ASSERT_TRUE(h.waitRestored());
    ASSERT_GE(savesAtRemoval, 0);
    // The removal's save is prepared on the same serial worker after the older groups, so once
    // it reached the store the older groups have been delivered too.
    ASSERT_TRUE(waitUntil([&] { return world->saveCalls > savesAtRemoval; }));
    ASSERT_TRUE(waitUntil([&] { return world->stored && world->stored->tracks.size() == c.unique; }));
    EXPECT_EQ(h.model->library().size(), c.unique);
    EXPECT_TRUE(h.model->duplicateGroups().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, LatestDuplicateGroups,
                         ::testing::Values(GroupsCase{"CrossingTheWorkerThreshold", 1999},
                                           GroupsCase{"AboveItBothTimes", 2100}),
                         [](const auto &info) { return std::string(info.param.name); });

// The real search, noting on which thread each of its calls came.
class ThreadNotingSearch final : public DuplicateSearching {
public:
    struct Calls {
        int onMainThread = 0;
        int elsewhere = 0;
    };
    QList<DuplicateGroup> findDuplicates(const QList<AudioFile> &tracks) const override
    {
        note(m_whole);
        return m_detector.findDuplicates(tracks);
    }
    DuplicatePositions findDuplicatePositions(const std::vector<DuplicateCandidate> &candidates) const override
    {
        note(m_positions);
        return m_detector.findDuplicatePositions(candidates);
    }
    QList<DuplicateGroup> groupsOf(const DuplicatePositions &found, const QList<AudioFile> &library) const override
    {
        note(m_groups);
        return DuplicateDetector::groupsOf(found, library);
    }
    Calls whole() const { return read(m_whole); }
    Calls positions() const { return read(m_positions); }
    Calls groups() const { return read(m_groups); }

private:
    void note(Calls &calls) const
    {
        const std::lock_guard<std::mutex> locked(m_lock);
        ++(qv::isMainThread() ? calls.onMainThread : calls.elsewhere);
    }
    Calls read(const Calls &calls) const
    {
        const std::lock_guard<std::mutex> locked(m_lock);
        return calls;
    }
    const DuplicateDetector m_detector;
    mutable std::mutex m_lock;
    mutable Calls m_whole;
    mutable Calls m_positions;
    mutable Calls m_groups;
};

QStringList pathsOf(const QList<AudioFile> &tracks)
{
    QStringList paths;
    for (const AudioFile &track : tracks)
        paths.append(track.url.path());
    return paths;
}

// A large library's groups take one record per grouped track, tens of thousands when one file
// was imported from many folders: they are searched and taken on the worker, and the main
// thread only swaps them in, after the restore and after an import alike. The change signal
// still comes only when the grouped tracks changed, and the groups are those of the library
// as it is when they land.
TEST(LargeLibraryDuplicateGroups, AreSearchedAndTakenOffTheMainThread)
{
    auto world = std::make_shared<FakeWorld>();
    world->stored = libraryWithOnePair(2100);
    auto search = std::make_shared<ThreadNotingSearch>();
    world->duplicateSearch = search;
    Harness h(world);
    int changes = 0;
    QObject::connect(h.model.get(), &AppViewModel::duplicateGroupsChanged, h.model.get(), [&] { ++changes; });
    ASSERT_TRUE(h.waitRestored());
    ASSERT_TRUE(waitUntil([&] { return !h.model->isComputingDuplicateGroups(); }));
    ASSERT_EQ(h.model->duplicateGroups().size(), 1);
    EXPECT_EQ(pathsOf(h.model->duplicateGroups()[0].tracks),
              QStringList({QStringLiteral("/music/a/copy.wav"), QStringLiteral("/music/b/copy.wav")}));
    EXPECT_EQ(changes, 1);

    // A third copy joins the group; a track of its own changes nothing, and says nothing.
    ASSERT_TRUE(h.importAndWait({fileURL(QStringLiteral("/music/c/copy.wav"))}));
    ASSERT_TRUE(waitUntil([&] { return !h.model->isComputingDuplicateGroups(); }));
    ASSERT_EQ(h.model->duplicateGroups().size(), 1);
    EXPECT_EQ(pathsOf(h.model->duplicateGroups()[0].tracks),
              QStringList({QStringLiteral("/music/a/copy.wav"), QStringLiteral("/music/b/copy.wav"),
                           QStringLiteral("/music/c/copy.wav")}));
    for (const AudioFile &track : h.model->duplicateGroups()[0].tracks) {
        const auto it = std::find_if(h.model->library().cbegin(), h.model->library().cend(),
                                     [&](const AudioFile &t) { return t.id == track.id; });
        ASSERT_NE(it, h.model->library().cend());
        EXPECT_EQ(track, *it);
    }
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(h.importAndWait({fileURL(QStringLiteral("/music/d/own.wav"))}));
    ASSERT_TRUE(waitUntil([&] { return !h.model->isComputingDuplicateGroups(); }));
    EXPECT_EQ(h.model->duplicateGroups()[0].tracks.size(), 3);
    EXPECT_EQ(changes, 2);

    EXPECT_EQ(search->whole().onMainThread + search->whole().elsewhere, 0);
    EXPECT_EQ(search->positions().onMainThread, 0);
    EXPECT_EQ(search->positions().elsewhere, 3);
    EXPECT_EQ(search->groups().onMainThread, 0);
    EXPECT_GE(search->groups().elsewhere, 3);
}

} // namespace
