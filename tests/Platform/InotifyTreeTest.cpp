#include "Platform/InotifyTree.h"

#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

using namespace std::chrono_literals;

namespace {

void writeFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("data");
}

// A tree far larger than what start() watches itself: 30 folders of 25 subfolders each.
class LargeTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        root = temp.filePath(QStringLiteral("watched"));
        for (int a = 0; a < kOuter; ++a)
            for (int b = 0; b < kInner; ++b)
                ASSERT_TRUE(QDir().mkpath(folder(a, b)));
    }
    QString folder(int a, int b) const { return root + QStringLiteral("/set%1/album%2").arg(a).arg(b); }

    static constexpr int kOuter = 30;
    static constexpr int kInner = 25;
    static constexpr int kFolders = 1 + kOuter + kOuter * kInner;
    QTemporaryDir temp;
    QString root;
    qv::platform::InotifyTree tree;
    int calls = 0;
};

TEST_F(LargeTree, EveryFolderIsWatchedAndReported)
{
    ASSERT_TRUE(tree.start(root, [this] { ++calls; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return tree.watchedFolderCount() == kFolders; }, 60s))
        << tree.watchedFolderCount();
    // Whichever folders were walked first or last, a write in each corner of the tree counts.
    const QString corners[] = {folder(0, 0), folder(0, kInner - 1), folder(kOuter - 1, 0),
                               folder(kOuter - 1, kInner - 1), root};
    for (const QString &corner : corners) {
        SCOPED_TRACE(corner.toStdString());
        const int before = calls;
        writeFile(corner + QStringLiteral("/track.wav"));
        EXPECT_TRUE(qvtest::waitUntil([&] { return calls > before; }, 30s));
    }
}

TEST_F(LargeTree, AFolderMadeWhileTheTreeIsWalkedIsWatchedBeforeItIsRead)
{
    ASSERT_TRUE(tree.start(root, [this] { ++calls; }));
    // Made at once, most likely while the rest of the tree is still being walked: the folder
    // with a file already in it is a change, and so is a later write deep inside it.
    ASSERT_TRUE(QDir().mkpath(folder(kOuter - 1, kInner - 1) + QStringLiteral("/new/deeper")));
    writeFile(folder(kOuter - 1, kInner - 1) + QStringLiteral("/new/deeper/first.wav"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }, 30s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return tree.watchedFolderCount() == kFolders + 2; }, 60s))
        << tree.watchedFolderCount();
    const int before = calls;
    writeFile(folder(kOuter - 1, kInner - 1) + QStringLiteral("/new/deeper/second.wav"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return calls > before; }, 30s));
}

TEST_F(LargeTree, NothingIsReportedAfterStopEvenWhileTheWalkRuns)
{
    ASSERT_TRUE(tree.start(root, [this] { ++calls; }));
    writeFile(root + QStringLiteral("/early.wav"));
    tree.stop();
    EXPECT_FALSE(tree.isRunning());
    EXPECT_EQ(tree.watchedFolderCount(), 0);
    // A restart on the same tree reports only its own changes.
    int second = 0;
    ASSERT_TRUE(tree.start(root, [&] { ++second; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return tree.watchedFolderCount() == kFolders; }, 60s));
    writeFile(folder(3, 4) + QStringLiteral("/late.wav"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return second > 0; }, 30s));
    EXPECT_EQ(calls, 0);
}

TEST_F(LargeTree, AfterLostEventsTheTreeIsWalkedAgainAndGoneFoldersAreDropped)
{
    ASSERT_TRUE(tree.start(root, [this] { ++calls; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return tree.watchedFolderCount() == kFolders; }, 60s));
    // Without the event loop running the kernel's queue overflows; meanwhile one folder is
    // made and one removed, whose events are lost.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/flood")));
    QCoreApplication::processEvents();
    for (int i = 0; i < 20000; ++i) {
        QFile file(root + QStringLiteral("/flood/%1").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(folder(0, 0)).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(folder(kOuter - 1, kInner - 1) + QStringLiteral("/lost")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }, 30s));
    // The walk again (on the walk thread) ends with exactly the folders that are there.
    ASSERT_TRUE(qvtest::waitUntil([&] { return tree.watchedFolderCount() == kFolders + 1; }, 60s))
        << tree.watchedFolderCount();
    const int before = calls;
    writeFile(folder(kOuter - 1, kInner - 1) + QStringLiteral("/lost/late.wav"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return calls > before; }, 30s));
}

} // namespace
