#include "ViewModelFakes.h"

#include "support/AsyncTest.h"

#include <gtest/gtest.h>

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

} // namespace
