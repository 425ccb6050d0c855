/*
 * Checks that a tag write leaves either the new file or the old one, and no debris. The first test
 * builds long FLAC, M4A and ALAC-in-ipod files with a cover. It then gives the writer a tiny
 * temporary folder with no room and expects a replace failure or an ffmpeg execution failure, with
 * the original bytes intact and the folder empty. The second test renames a tone file to a name
 * holding a byte that is not UTF-8 and puts a file named by that name's text form beside it. The
 * write must land on the byte-named file, keep its mode, and leave the lookalike and both
 * temporary places untouched.
 */
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Platform/FileUrl.h"
#include "Platform/TagItems.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FullTemporaryFolder.h"
#include "tests/support/TagWriterFixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;

namespace {

using qvtest::readFile;

// ffmpeg 5.1 exits with 0 after "No space left on device" in its trailer: the truncated result
// must not replace the file.
TEST(TagWriteSafety, AFullTemporaryFolderLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    // Longer than the few KB of room left, with a cover to make the new version bigger still.
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    QStringList files;
    for (const char *ext : {"flac", "m4a", "alac"}) {
        const QString file = dir.filePath(QStringLiteral("long.") + QLatin1String(ext));
        QStringList a{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=4")};
        // The .alac name gets its codec and container spelled out as ALAC in an ipod container,
        // while flac and m4a take both from the extension.
        if (QLatin1String(ext) == QLatin1String("alac"))
            a << QStringLiteral("-c:a") << QStringLiteral("alac") << QStringLiteral("-f") << QStringLiteral("ipod");
        ASSERT_TRUE(qvtest::runFfmpeg(a << file));
        files << file;
    }
    // The inputs are made before the small folder exists, so only the writer's own temporary
    // output runs into the missing room.
    qvtest::FullTemporaryFolder full(4096);
    if (!full.isValid())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): the full-disk case is not tested";
    AudioMetadataWriter writer;
    const AudioMetadata m = qvtest::fullTagSet(cover);
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray before = readFile(file);
        // Either failure kind is accepted: the short output may be caught when the file is
        // replaced, or ffmpeg may report it; returning without a throw counts as a failure.
        try {
            qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file)), std::chrono::seconds(60));
            ADD_FAILURE() << "a truncated result was reported as a success";
        } catch (const AudioMetadataWriter::MetadataWriterError &e) {
            EXPECT_EQ(e.kind(), AudioMetadataWriter::MetadataWriterError::Kind::fileReplaceFailed) << e.what();
        } catch (const FFmpegError &e) {
            EXPECT_EQ(e.kind(), FFmpegError::Kind::executionFailed);
        }
        // After each failure the original bytes must match and the small folder must be empty, so
        // partial output is also removed.
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(full.entries(), QStringList());
    }
}

TEST(TagWriteSafety, AFileNameThatIsNotUtf8IsWrittenInPlaceOfItsOwnBytes)
{
    QTemporaryDir dir;
    // The writer's temporary folder is redirected here so it can be checked empty at the end.
    qvtest::TemporaryFolderOverride tmp;
    AudioMetadataWriter writer;
    for (const char *ext : {"flac", "m4a", "alac"}) {
        SCOPED_TRACE(ext);
        const QString plain = dir.filePath(QStringLiteral("plain.") + QLatin1String(ext));
        ASSERT_TRUE(qvtest::makeToneFile(plain));
        // The raw 0xFF byte makes the name invalid UTF-8, so the name is built as bytes; a QString
        // could not hold it.
        const QByteArray odd = QFile::encodeName(dir.path()) + "/s\xFF." + ext;
        ASSERT_EQ(::rename(QFile::encodeName(plain).constData(), odd.constData()), 0);
        // A file whose name reads the same as text: the old text road would have written it.
        const QString lookalike = dir.filePath(QStringLiteral("s\uFFFD.") + QLatin1String(ext));
        ASSERT_TRUE(qvtest::writeFile(lookalike, "not this one"));
        ::chmod(odd.constData(), 0640);

        AudioMetadata m;
        m.title = QStringLiteral("Bytes kept");
        m.bpmTag = 99;
        // The URL is built from the raw path bytes, which is how the write reaches the non-UTF-8
        // name.
        qvtest::awaitTask(writer.write(m, qv::fileUrlFromPathBytes(odd)), std::chrono::seconds(60));

        const auto items = qv::readMetadataItems(odd);
        ASSERT_TRUE(items.has_value());
        const AudioMetadata read = AudioMetadataExtractor::extract(items->ordered()).metadata;
        EXPECT_EQ(read.title, m.title);
        EXPECT_EQ(read.bpmTag, m.bpmTag);
        struct stat st {};
        ASSERT_EQ(::stat(odd.constData(), &st), 0);
        // Only the permission bits are compared; file-type bits are masked off with 0777.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(readFile(lookalike), QByteArray("not this one"));
        // Neither the temporary folder, hidden entries included, nor the file's own folder may
        // keep a file with "qvtmp" in its name.
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*qvtmp*")}, QDir::Files | QDir::Hidden), QStringList());
        ::unlink(odd.constData()); // QTemporaryDir removes names by text and cannot remove it
    }
}

} // namespace
