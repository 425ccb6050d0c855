#include "Core/Services/AudioMetadataWriter.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FullTemporaryFolder.h"
#include "tests/support/TagWriterFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>

namespace {

// A tag write whose work file cannot be written whole (a full temporary folder) names the full
// disk, the first cause, and leaves the file as it was.
TEST(TagWriteOnAFullDisk, TheErrorNamesTheFullDisk)
{
    QTemporaryDir dir;
    const QString alac = dir.filePath(QStringLiteral("lossless.m4a"));
    ASSERT_TRUE(qvtest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-c:a"),
                                   QStringLiteral("alac"), alac}));
    const QString aac = dir.filePath(QStringLiteral("lossy.m4a"));
    const QString flac = dir.filePath(QStringLiteral("song.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(aac));
    ASSERT_TRUE(qvtest::makeToneFile(flac));
    qvtest::FullTemporaryFolder full(4096);
    if (!full.isValid())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): the full-disk case is not tested";
    qv::AudioMetadataWriter writer;
    for (const QString &file : {alac, aac, flac}) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray before = qvtest::readFile(file);
        qv::AudioMetadata metadata;
        metadata.title = QStringLiteral("Edited");
        try {
            qvtest::awaitTask(writer.write(metadata, QUrl::fromLocalFile(file)), std::chrono::seconds(60));
            ADD_FAILURE() << "written";
        } catch (const std::exception &e) {
            const QString text = QString::fromUtf8(e.what());
            // The first line that says what went wrong names the full disk: no warning of
            // ffmpeg's comes before it.
            QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
            if (!lines.isEmpty() && lines.first().startsWith(QStringLiteral("FFmpeg execution failed with code ")))
                lines.removeFirst();
            ASSERT_FALSE(lines.isEmpty()) << e.what();
            EXPECT_TRUE(qvtest::namesSystemError(lines.first(), ENOSPC)) << e.what();
            EXPECT_FALSE(text.contains(QStringLiteral("Cannot read the MP4 tags"))) << e.what();
        }
        EXPECT_EQ(qvtest::readFile(file), before);
        EXPECT_EQ(full.entries(), QStringList());
    }
}

} // namespace
