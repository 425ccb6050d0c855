#include "Core/Services/AudioMetadataWriter.h"
#include "Core/Services/FolderWatcher.h"
#include "Platform/FileReplace.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace qv;

namespace {

struct WriteCase {
    const char *name;
    // Changes the file at the given path (an MP3 in the watched folder) in some way.
    std::function<void(const QString &path, const QString &elsewhere)> write;
    bool isChange;
};

void writeTitleWithTheTagWriter(const QString &path, const QString &)
{
    AudioMetadataWriter writer;
    AudioMetadata tags;
    tags.title = QStringLiteral("Edited here");
    qvtest::awaitTask(writer.write(tags, QUrl::fromLocalFile(path)), std::chrono::seconds(60));
}

void replaceTheContents(const QString &path, const QString &)
{
    qv::replaceFileContents(path, QByteArray("replaced by this application"));
}

void rewriteInPlace(const QString &path, const QString &)
{
    ASSERT_TRUE(qvtest::writeFile(path, "rewritten by another program"));
}

void moveAnotherFileOverIt(const QString &path, const QString &elsewhere)
{
    const QString staged = elsewhere + QStringLiteral("/staged.mp3");
    ASSERT_TRUE(qvtest::writeFile(staged, "moved in by another program"));
    ASSERT_EQ(std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
}

void renameWithinTheFolder(const QString &path, const QString &)
{
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".renamed.mp3")));
}

class OwnWrites : public ::testing::TestWithParam<WriteCase> {};

// A file the application replaces itself (a tag save, any replacement through a temporary
// sibling) is no change in the watched folder; the same file changed by anything else is.
TEST_P(OwnWrites, OnlyOthersWritesAreChanges)
{
    const WriteCase &c = GetParam();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.filePath(QStringLiteral("watched"));
    const QString elsewhere = temp.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString track = root + QStringLiteral("/track.mp3");
    ASSERT_TRUE(qvtest::makeToneFile(track));

    FolderWatcher watcher;
    int changes = 0;
    watcher.start(QUrl::fromLocalFile(root), [&] { ++changes; });
    ASSERT_TRUE(watcher.isWatching());
    ASSERT_EQ(watcher.watchedFolderCount(), 1);

    ASSERT_NO_FATAL_FAILURE(c.write(track, elsewhere));
    // An empty folder made afterwards is no change but gets a watch of its own; once the
    // watcher has it, every event before it has been read (one queue, in order).
    ASSERT_TRUE(QDir().mkdir(root + QStringLiteral("/barrier")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return watcher.watchedFolderCount() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(changes > 0, c.isChange) << changes << " change(s) delivered";
}

INSTANTIATE_TEST_SUITE_P(Writers, OwnWrites,
                         ::testing::Values(WriteCase{"TagSave", writeTitleWithTheTagWriter, false},
                                           WriteCase{"Replacement", replaceTheContents, false},
                                           WriteCase{"RewrittenInPlace", rewriteInPlace, true},
                                           WriteCase{"MovedOverFromElsewhere", moveAnotherFileOverIt, true},
                                           WriteCase{"RenamedWithinTheFolder", renameWithinTheFolder, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
