#include "Platform/InotifyTree.h"

#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

#include <malloc.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

void writeFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("data");
}

// The inotify descriptors open in this process.
int inotifyDescriptors()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(name));
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, static_cast<int>(n)) == "anon_inode:inotify")
            ++count;
    }
    return count;
}

// The folder two levels below top that the walk most likely reaches last: it goes on with the
// folder it found last, so the first one listed at each level comes at the end.
QString walkedLastBelow(const QString &top)
{
    QString last = top;
    for (int depth = 0; depth < 2; ++depth) {
        QDirIterator it(last, QDir::Dirs | QDir::NoDotAndDotDot);
        last = it.next();
    }
    return last;
}

// Writes a file at path and waits until the count of reports passes what it was before.
bool writeIsReported(const QString &path, const int &calls)
{
    const int before = calls;
    writeFile(path);
    return qvtest::waitUntil([&] { return calls > before; }, 30s);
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
    QString walkedLast() const { return walkedLastBelow(root); }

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
        EXPECT_TRUE(writeIsReported(corner + QStringLiteral("/track.wav"), calls));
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
    EXPECT_TRUE(writeIsReported(folder(kOuter - 1, kInner - 1) + QStringLiteral("/new/deeper/second.wav"), calls));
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

TEST_F(LargeTree, EndedWatchesTellNothingAndLeaveNoDescriptorOpen)
{
    const int before = inotifyDescriptors();
    int ended = 0;
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        // Each watch ended in one of the ways a watch ends, with events of its own still
        // unread: stopped, replaced by a restart, or destroyed.
        if (i % 3 == 2) {
            auto other = std::make_unique<qv::platform::InotifyTree>();
            ASSERT_TRUE(other->start(root, [&] { ++ended; }));
            writeFile(folder(i, 0) + QStringLiteral("/early.wav"));
            other.reset();
        } else {
            ASSERT_TRUE(tree.start(root, [&] { ++ended; }));
            writeFile(folder(i, 0) + QStringLiteral("/early.wav"));
            if (i % 3 == 0) {
                tree.stop();
                EXPECT_FALSE(tree.isRunning());
                EXPECT_EQ(tree.watchedFolderCount(), 0);
            }
        }
        // Most likely into the queue of a descriptor not closed yet.
        writeFile(folder(i, 1) + QStringLiteral("/after.wav"));
    }
    int current = 0;
    ASSERT_TRUE(tree.start(root, [&] { ++current; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return tree.watchedFolderCount() == kFolders; }, 60s));
    writeFile(folder(3, 4) + QStringLiteral("/late.wav"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return current > 0; }, 30s));
    EXPECT_EQ(ended, 0);
    tree.stop();
    EXPECT_TRUE(qvtest::waitUntil([&] { return inotifyDescriptors() == before; }, 60s))
        << inotifyDescriptors() << " open, " << before << " before";
    EXPECT_EQ(ended, 0);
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
    EXPECT_TRUE(writeIsReported(folder(kOuter - 1, kInner - 1) + QStringLiteral("/lost/late.wav"), calls));
}

// With no time for the caller's thread, start() watches only the folder itself and reads its
// entries; every subfolder is watched on the walk thread, which tells a change made before its
// watch was in place only by the change's time stamps.
TEST_F(LargeTree, WalkedOffTheCallersThreadNothingFromBeforeStartCounts)
{
    // Changes of every kind, at every depth, just before the watch starts.
    writeFile(folder(2, 3) + QStringLiteral("/gone.wav"));
    writeFile(walkedLast() + QStringLiteral("/renamed.wav"));
    writeFile(root + QStringLiteral("/top.wav"));
    writeFile(folder(0, 0) + QStringLiteral("/early.wav"));
    writeFile(walkedLast() + QStringLiteral("/early.wav"));
    ASSERT_TRUE(QFile::rename(walkedLast() + QStringLiteral("/renamed.wav"), walkedLast() + QStringLiteral("/moved.wav")));
    ASSERT_TRUE(QFile::remove(folder(2, 3) + QStringLiteral("/gone.wav")));
    ASSERT_TRUE(QDir().mkpath(folder(kOuter - 1, 0) + QStringLiteral("/made")));
    writeFile(folder(kOuter - 1, 0) + QStringLiteral("/made/early.wav"));
    tree.setCallerWalkBudget(std::chrono::nanoseconds::zero());
    ASSERT_TRUE(tree.start(root, [this] { ++calls; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return tree.watchedFolderCount() == kFolders + 1; }, 60s))
        << tree.watchedFolderCount();
    qvtest::spin(1200ms);
    EXPECT_EQ(calls, 0);
    // It is watching all the same.
    writeFile(walkedLast() + QStringLiteral("/late.wav"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return calls > 0; }, 30s));
}

TEST_F(LargeTree, WalkedOffTheCallersThreadAChangeRightAfterStartCounts)
{
    // Each made as soon as start() returns, most likely before the walk thread has watched the
    // folder (the one it reaches last): the walk finds it by its time stamps.
    struct Case {
        const char *name;
        std::function<void(const QString &folder)> act;
    };
    const Case cases[] = {
        {"file written", [](const QString &f) { writeFile(f + QStringLiteral("/new.wav")); }},
        {"file deleted", [](const QString &f) { QFile::remove(f + QStringLiteral("/old.wav")); }},
        {"file renamed",
         [](const QString &f) { QFile::rename(f + QStringLiteral("/old.wav"), f + QStringLiteral("/renamed.wav")); }},
        {"folder made with a file in it",
         [](const QString &f) {
             QDir().mkpath(f + QStringLiteral("/cd1"));
             writeFile(f + QStringLiteral("/cd1/new.wav"));
         }},
        {"empty folder removed", [](const QString &f) { QDir().rmdir(f + QStringLiteral("/empty")); }},
    };
    const QString last = walkedLast();
    tree.setCallerWalkBudget(std::chrono::nanoseconds::zero());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tree.stop();
        // Each case on the same tree as it was before: one file and one empty folder.
        ASSERT_TRUE(QDir(last).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(last + QStringLiteral("/empty")));
        writeFile(last + QStringLiteral("/old.wav"));
        calls = 0;
        ASSERT_TRUE(tree.start(root, [this] { ++calls; }));
        c.act(last);
        EXPECT_TRUE(qvtest::waitUntil([&] { return calls > 0; }, 30s));
        ASSERT_TRUE(qvtest::waitUntil([&] { return tree.watchedFolderCount() >= kFolders; }, 60s))
            << tree.watchedFolderCount();
    }
}

// The bytes the heaps hold in live blocks, all threads together.
qint64 heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// A watch holds a few dozen bytes a folder, whatever the depth of the tree and the length of
// its paths: a tree of many folders (a collection sorted by artist, album and disc) must not
// cost hundreds of megabytes. Walked whole on this thread, so the heap's growth over start()
// is what the watch keeps.
TEST(WatchMemory, AWatchedTreeKeepsAFewDozenBytesAFolderHoweverLongItsPaths)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.filePath(QStringLiteral("Музыка/Коллекция без потерь/Исполнители по алфавиту"));
    constexpr int kArtists = 40;
    constexpr int kAlbums = 12;
    constexpr int kDiscs = 3;
    for (int a = 0; a < kArtists; ++a)
        for (int b = 0; b < kAlbums; ++b)
            for (int c = 0; c < kDiscs; ++c)
                ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Исполнитель номер %1/Альбом %2 (20%2)/Диск %3")
                                                     .arg(a, 3, 10, QLatin1Char('0'))
                                                     .arg(b, 2, 10, QLatin1Char('0'))
                                                     .arg(c + 1)));
    constexpr int kFolders = 1 + kArtists * (1 + kAlbums * (1 + kDiscs));
    qv::platform::InotifyTree tree;
    tree.setCallerWalkBudget(std::chrono::minutes(10));
    const qint64 before = heapBytesInUse();
    ASSERT_TRUE(tree.start(root, [] {}));
    const qint64 held = heapBytesInUse() - before;
    ASSERT_EQ(tree.watchedFolderCount(), kFolders);
    // A deep folder's path is about 170 bytes here; its name about 10. What the watch needs
    // whatever the tree (the descriptor's notifiers, a timer) is well under 16 KB.
    EXPECT_LE(held, 16 * 1024 + 64 * kFolders) << held / kFolders << " bytes a folder";
}

} // namespace

namespace {

// A tree that appears inside a watched one all at once (moved in, made with folders already
// in it, or the watched folder itself come back), far larger than what the handling of its
// event walks on the owner's thread: here nothing, with no budget at all.
class AppearingTree : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        root = temp.filePath(QStringLiteral("watched"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/old")));
        tree.setCallerWalkBudget(std::chrono::nanoseconds::zero());
    }
    // kOuter folders of kInner subfolders, a file in each of those (and one at the top).
    static void makeTree(const QString &top, bool fileAtTop)
    {
        for (int a = 0; a < kOuter; ++a) {
            for (int b = 0; b < kInner; ++b) {
                const QString leaf = top + QStringLiteral("/set%1/album%2").arg(a).arg(b);
                ASSERT_TRUE(QDir().mkpath(leaf));
                writeFile(leaf + QStringLiteral("/track.wav"));
            }
        }
        if (fileAtTop)
            writeFile(top + QStringLiteral("/top.wav"));
    }
    static QString walkedLast(const QString &top) { return walkedLastBelow(top); }

    static constexpr int kOuter = 20;
    static constexpr int kInner = 50;
    static constexpr int kFolders = 1 + kOuter + kOuter * kInner;
    QTemporaryDir temp;
    QString root;
    qv::platform::InotifyTree tree;
    int calls = 0;
};

TEST_F(AppearingTree, EveryFolderIsWatchedOffTheOwnersThreadAndALaterWriteCounts)
{
    struct Case {
        const char *name;
        // Makes the tree appear; returns its top and the number of folders then watched.
        std::function<std::pair<QString, int>(AppearingTree &)> appear;
    };
    const auto comeBack = [](bool fileAtTop) {
        return [fileAtTop](AppearingTree &t) {
            // The watched folder moved away (a change of its own), another moved in its place.
            const QString staged = t.temp.filePath(QStringLiteral("staged"));
            t.makeTree(staged, fileAtTop);
            EXPECT_TRUE(QFile::rename(t.root, t.temp.filePath(QStringLiteral("away"))));
            EXPECT_TRUE(qvtest::waitUntil([&] { return t.calls > 0 && t.tree.watchedFolderCount() == 0; }, 30s));
            t.calls = 0;
            EXPECT_TRUE(QFile::rename(staged, t.root));
            return std::pair<QString, int>(t.root, kFolders);
        };
    };
    const Case cases[] = {
        {"tree moved in",
         [](AppearingTree &t) {
             const QString staged = t.temp.filePath(QStringLiteral("staged"));
             t.makeTree(staged, false);
             EXPECT_TRUE(QFile::rename(staged, t.root + QStringLiteral("/crate")));
             return std::pair<QString, int>(t.root + QStringLiteral("/crate"), 2 + kFolders);
         }},
        {"folder made with a tree in it",
         [](AppearingTree &t) {
             const QString made = t.root + QStringLiteral("/made");
             EXPECT_TRUE(QDir().mkdir(made));
             t.makeTree(made, false);
             return std::pair<QString, int>(made, 2 + kFolders);
         }},
        {"watched folder come back, files deep inside only", comeBack(false)},
        {"watched folder come back, a file at its top too", comeBack(true)},
    };
    for (const Case &c : cases) {
        // Once left alone, once with a write deep inside as soon as the tree is reported (most
        // likely before the walk thread has watched that folder).
        for (const bool writeAtOnce : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (writeAtOnce ? ", written at once" : ", left alone"));
            tree.stop();
            ASSERT_TRUE(QDir(root).removeRecursively());
            ASSERT_TRUE(QDir(temp.filePath(QStringLiteral("away"))).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/old")));
            calls = 0;
            ASSERT_TRUE(tree.start(root, [this] { ++calls; }));
            ASSERT_TRUE(qvtest::waitUntil([&] { return tree.watchedFolderCount() == 2; }, 30s));
            const auto [top, folders] = c.appear(*this);
            ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }, 30s));
            if (writeAtOnce) {
                EXPECT_TRUE(writeIsReported(walkedLast(top) + QStringLiteral("/late.wav"), calls));
            }
            ASSERT_TRUE(qvtest::waitUntil([&] { return tree.watchedFolderCount() == folders; }, 60s))
                << tree.watchedFolderCount();
            if (!writeAtOnce) {
                // What was there when the tree appeared is one change, told once.
                qvtest::spin(1200ms);
                EXPECT_EQ(calls, 1);
            }
            // Every folder is watched: a write at the other end counts too.
            EXPECT_TRUE(writeIsReported(top + QStringLiteral("/set%1/album%2/other.wav").arg(kOuter - 1).arg(kInner - 1), calls));
        }
    }
}

} // namespace
