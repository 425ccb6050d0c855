#include "Core/Services/FolderWatcher.h"

#include "tests/support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace qv;

using namespace std::chrono_literals;

namespace {

void writeFile(const QString &path, const QByteArray &bytes = QByteArray("data"))
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Runs the event loop for a fixed time (used to show that nothing arrives).
using qvtest::spin;

class FolderWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        root = temp.filePath(QStringLiteral("watched"));
        ASSERT_TRUE(QDir().mkpath(root));
    }
    QUrl rootUrl() const { return QUrl::fromLocalFile(root); }
    QString at(const QString &relative) const { return root + QLatin1Char('/') + relative; }

    QTemporaryDir temp;
    QString root;
    FolderWatcher watcher;
    int calls = 0;
};

TEST_F(FolderWatcherTest, ReportsAFileTwoLevelsDown)
{
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("a/b"))));
    watcher.start(rootUrl(), [this] { ++calls; });
    ASSERT_TRUE(watcher.isWatching());
    writeFile(at(QStringLiteral("a/b/track.mp3")));
    EXPECT_TRUE(qvtest::waitUntil([&] { return calls > 0; }));
}

TEST_F(FolderWatcherTest, WatchesFoldersCreatedAfterStart)
{
    watcher.setLatency(100ms);
    watcher.start(rootUrl(), [this] { ++calls; });
    // Folder and file made in one go, before the watcher sees the folder: whichever way the
    // race goes (the file's own event or the look inside the new folder), it is reported.
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("new/deeper"))));
    writeFile(at(QStringLiteral("new/deeper/first.flac")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }));

    // Later writes deep in the new folder are reported too: it is watched.
    spin(300ms);
    const int before = calls;
    writeFile(at(QStringLiteral("new/deeper/second.flac")));
    EXPECT_TRUE(qvtest::waitUntil([&] { return calls > before; }));
}

TEST_F(FolderWatcherTest, GroupsABurstIntoAFewCalls)
{
    QList<qint64> times;
    QElapsedTimer clock;
    clock.start();
    watcher.start(rootUrl(), [&] { times << clock.elapsed(); });
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 50; ++i) {
        writeFile(at(QStringLiteral("file%1.wav").arg(i)));
        // Spread over about half a second, with the event loop running in between.
        spin(9ms);
    }
    // A loaded machine can stretch the burst past one grouping interval (1 s); each interval it
    // spans may end in one call, so the bound follows the burst's real length: three calls for a
    // burst under a second, as on a quiet machine.
    const qint64 span = burst.elapsed();
    spin(2500ms);
    ASSERT_GE(times.size(), 1);
    EXPECT_LE(times.size(), 3 + span / 1000) << "burst took " << span << " ms";
    // The first change is delivered at once, not after the grouping interval.
    EXPECT_LT(times.first(), 500);
}

TEST_F(FolderWatcherTest, DoesNotReportAFileUntilItIsClosed)
{
    watcher.setLatency(100ms);
    watcher.start(rootUrl(), [this] { ++calls; });
    const QByteArray path = QFile::encodeName(at(QStringLiteral("copying.m4a")));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "half", 4), 4);
    spin(400ms);
    EXPECT_EQ(calls, 0) << "a half-written file was reported";
    ::close(fd);
    EXPECT_TRUE(qvtest::waitUntil([&] { return calls > 0; }));
}

TEST_F(FolderWatcherTest, ReportsMovesAndDeletions)
{
    struct Case {
        const char *name;
        std::function<void(const QString &root, const QString &outside)> act;
    };
    const QString outside = temp.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    writeFile(outside + QStringLiteral("/in.aiff"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/album/cd1")));
    writeFile(outside + QStringLiteral("/album/cd1/t.aif"));
    writeFile(at(QStringLiteral("gone.wav")));
    writeFile(at(QStringLiteral("leaving.wav")));
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("sub"))));

    const Case cases[] = {
        {"file moved in",
         [](const QString &r, const QString &o) { QFile::rename(o + "/in.aiff", r + "/sub/in.aiff"); }},
        {"folder tree moved in",
         [](const QString &r, const QString &o) { QDir().rename(o + "/album", r + "/album"); }},
        {"file deleted", [](const QString &r, const QString &) { QFile::remove(r + "/gone.wav"); }},
        {"file moved out",
         [](const QString &r, const QString &o) { QFile::rename(r + "/leaving.wav", o + "/left.wav"); }},
        {"file written in a moved-in folder",
         [](const QString &r, const QString &) { writeFile(r + "/album/cd1/new.aif"); }},
        // Links never see a close-after-write: their creation is the change.
        {"symbolic link created",
         [](const QString &r, const QString &o) { QFile::link(o + "/album/cd1/t.aif", r + "/sub/link.aif"); }},
        {"hard link created",
         [](const QString &r, const QString &) {
             ::link(QFile::encodeName(r + "/album/cd1/t.aif").constData(),
                    QFile::encodeName(r + "/sub/hard.aif").constData());
         }},
    };
    watcher.setLatency(100ms);
    watcher.start(rootUrl(), [this] { ++calls; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        spin(250ms); // let the previous grouping window end
        const int before = calls;
        c.act(root, outside);
        EXPECT_TRUE(qvtest::waitUntil([&] { return calls > before; }));
    }
}

TEST_F(FolderWatcherTest, ForgetsAFolderMovedOut)
{
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("box"))));
    const QString outside = temp.filePath(QStringLiteral("elsewhere"));
    watcher.setLatency(100ms);
    watcher.start(rootUrl(), [this] { ++calls; });
    ASSERT_TRUE(QDir().rename(at(QStringLiteral("box")), outside));
    ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }));
    spin(250ms);
    const int before = calls;
    writeFile(outside + QStringLiteral("/after.wav"));
    spin(400ms);
    EXPECT_EQ(calls, before);
}

TEST_F(FolderWatcherTest, ReportsNothingFromBeforeStart)
{
    writeFile(at(QStringLiteral("early.mp3")));
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("early-folder"))));
    writeFile(at(QStringLiteral("early-folder/x.mp3")));
    watcher.start(rootUrl(), [this] { ++calls; });
    spin(1200ms);
    EXPECT_EQ(calls, 0);
}

TEST_F(FolderWatcherTest, RestartOnAnotherFolderSilencesTheFirst)
{
    const QString other = temp.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    int firstCalls = 0;
    int secondCalls = 0;
    watcher.start(rootUrl(), [&] { ++firstCalls; });
    writeFile(at(QStringLiteral("before-restart.wav"))); // queued, not yet read
    watcher.start(QUrl::fromLocalFile(other), [&] { ++secondCalls; });
    writeFile(at(QStringLiteral("after-restart.wav")));
    spin(1200ms);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 0);
    writeFile(other + QStringLiteral("/b.wav"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return secondCalls > 0; }));
    EXPECT_EQ(firstCalls, 0);
}

TEST_F(FolderWatcherTest, NothingAfterStop)
{
    watcher.start(rootUrl(), [this] { ++calls; });
    writeFile(at(QStringLiteral("one.wav")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }));
    // A change inside the grouping window is pending when stop() comes: it is dropped.
    writeFile(at(QStringLiteral("two.wav")));
    spin(50ms);
    const int before = calls;
    watcher.stop();
    EXPECT_FALSE(watcher.isWatching());
    writeFile(at(QStringLiteral("three.wav")));
    spin(1300ms);
    EXPECT_EQ(calls, before);
}

TEST_F(FolderWatcherTest, StopAndRestartFromInsideTheCallback)
{
    const QString other = temp.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    int secondCalls = 0;
    watcher.start(rootUrl(), [&] {
        ++calls;
        watcher.start(QUrl::fromLocalFile(other), [&] { ++secondCalls; });
    });
    writeFile(at(QStringLiteral("a.wav")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }));
    writeFile(at(QStringLiteral("b.wav")));
    writeFile(other + QStringLiteral("/c.wav"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return secondCalls > 0; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(FolderWatcherTest, QueueOverflowCountsAsAChange)
{
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("flood"))));
    watcher.setLatency(100ms);
    watcher.start(rootUrl(), [this] { ++calls; });
    // Without the event loop running the kernel queue fills up and drops events, among them
    // the creation of a new folder.
    for (int i = 0; i < 9000; ++i) {
        const QByteArray path = QFile::encodeName(at(QStringLiteral("flood/%1").arg(i)));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("lost"))));
    ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }));
    // After the overflow the tree is watched again, the folder whose creation was lost included.
    spin(300ms);
    const int before = calls;
    writeFile(at(QStringLiteral("lost/late.wav")));
    EXPECT_TRUE(qvtest::waitUntil([&] { return calls > before; }));
}

TEST_F(FolderWatcherTest, WatchesTheFolderAgainWhenItComesBack)
{
    const QString plain = temp.filePath(QStringLiteral("watched"));
    const QString nested = temp.filePath(QStringLiteral("outer/watched"));
    const QString away = temp.filePath(QStringLiteral("away"));
    const QString parked = temp.filePath(QStringLiteral("parked"));
    struct Case {
        const char *name;
        QString watched;
        std::function<bool()> remove;  // takes the watched folder away
        std::function<bool()> restore; // brings a folder back at its path
    };
    const Case cases[] = {
        {"deleted and made again", plain, [&] { return QDir(plain).removeRecursively(); },
         [&] { return QDir().mkpath(plain); }},
        {"moved away, another one made", plain, [&] { return QDir().rename(plain, away); },
         [&] { return QDir().mkpath(plain); }},
        {"deleted, a folder moved in its place", plain, [&] { return QDir(plain).removeRecursively(); },
         [&] { return QDir().mkpath(parked + QStringLiteral("/inner")) && QDir().rename(parked, plain); }},
        {"deleted with its parent, both made again", nested,
         [&] { return QDir(temp.filePath(QStringLiteral("outer"))).removeRecursively(); },
         [&] { return QDir().mkpath(nested); }},
    };
    watcher.setLatency(100ms);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        root = c.watched;
        ASSERT_TRUE(QDir().mkpath(root));
        calls = 0;
        watcher.start(rootUrl(), [this] { ++calls; });
        ASSERT_TRUE(watcher.isWatching());
        ASSERT_TRUE(c.remove());
        ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; })) << "the folder going away is a change";
        spin(250ms);
        ASSERT_TRUE(c.restore());
        spin(250ms);
        const int before = calls;
        writeFile(at(QStringLiteral("after.wav")));
        EXPECT_TRUE(qvtest::waitUntil([&] { return calls > before; })) << "a change in the folder made again";
        if (QFileInfo::exists(away)) {
            // The folder that moved away is not the watched one any more.
            spin(250ms);
            const int settled = calls;
            writeFile(away + QStringLiteral("/elsewhere.wav"));
            spin(400ms);
            EXPECT_EQ(calls, settled);
            QDir(away).removeRecursively();
        }
        watcher.stop();
    }
}

TEST_F(FolderWatcherTest, AMissingFolderIsNeverReported)
{
    watcher.start(QUrl::fromLocalFile(temp.filePath(QStringLiteral("missing"))), [this] { ++calls; });
    EXPECT_FALSE(watcher.isWatching());
    ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("missing"))));
    writeFile(temp.filePath(QStringLiteral("missing/x.wav")));
    spin(300ms);
    EXPECT_EQ(calls, 0);
}

} // namespace
