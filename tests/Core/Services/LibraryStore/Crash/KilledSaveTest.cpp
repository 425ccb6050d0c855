/*
 * Kills a child process in the middle of a save and checks that the store reopens holding the
 * library saved before it. The parent saves a 300-track snapshot and notes the combined size of
 * the file and its -wal. It then starts this same test binary in its --save-child mode and reads
 * the child's output until the child says it is mid-save. It checks that the files have grown,
 * sends SIGKILL, and loads the file in a fresh store. A final save shows the store still works.
 */
#include "Core/Services/LibraryPersistenceStore.h"

#include "support/AsyncTest.h"
#include "support/LibraryStoreFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace qv;

namespace crashtest {
LibraryPersistenceSnapshot previousSnapshot(const QString &folder);
}

namespace {

TEST(KilledSaveTest, AProcessKilledDuringASaveLeavesThePreviousLibrary)
{
    QTemporaryDir dir(QDir::homePath() + QStringLiteral("/Crash-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("Quorvel/library.sqlite"));
    const QString folder = dir.filePath(QStringLiteral("Music"));
    const LibraryPersistenceSnapshot previous = crashtest::previousSnapshot(folder);
    {
        LibraryPersistenceStore store(path);
        qvtest::awaitTask(store.save(previous));
    }
    const qint64 sizeBefore = QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardInputFile(QProcess::nullDevice());
    // The last argument is how many tracks the child adds. With 20000, the child's progress
    // callback stops at row 300 + 20000 / 2 = 10300, deep inside its transaction.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--save-child"), path, folder, QStringLiteral("20000")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray said;
    // Output can arrive in pieces, so it is gathered until the marker appears, the child stops
    // running, or a read times out.
    while (!said.contains("mid-save") && child.state() == QProcess::Running) {
        if (!child.waitForReadyRead(60000))
            break;
        said += child.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("mid-save")) << "the child did not reach the middle of its save: " << said.toStdString();
    // The transaction has already written pages beside the file when the process dies.
    EXPECT_GT(QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size(), sizeBefore);
    child.kill(); // SIGKILL: no destructor, no rollback, no close
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    LibraryPersistenceStore store(path);
    EXPECT_TRUE(store.openError().isEmpty());
    const auto loaded = qvtest::awaitTask(store.load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, previous);

    // The store is still usable afterwards.
    LibraryPersistenceSnapshot next = previous;
    next.tracks.removeFirst();
    qvtest::awaitTask(store.save(next));
    EXPECT_EQ(qvtest::awaitTask(store.load()), next);
}

} // namespace
