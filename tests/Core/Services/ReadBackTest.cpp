/*
 * Writes a full tag set and a PNG cover into a generated tone file of each listed extension, then
 * reads the file back through readMetadataItems and AudioMetadataExtractor::extract and compares
 * the result with what was written. The writer task is awaited, with a 60-second limit, before any
 * read, so the read sees the finished file.
 */
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Platform/TagItems.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/TagWriterFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace qv;

namespace {

// The round trip through our own tag reader: every field and the cover come back from every
// extension the library accepts.
TEST(TagWriterReadBack, OurReaderSeesEverySavedFieldAndTheCover)
{
    QTemporaryDir dir;
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    const AudioMetadata m = qvtest::fullTagSet(cover);
    AudioMetadata expected = m;
    // The extractor hands back the cover bytes on their own and no artwork location, so the
    // expected metadata drops that field.
    expected.artworkLocation.reset();

    AudioMetadataWriter writer;
    for (const char *ext : {"mp3", "aif", "aiff", "flac", "wav", "wave", "m4a", "alac", "aac"}) {
        SCOPED_TRACE(ext);
        const QString file = dir.filePath(QStringLiteral("tone.") + QLatin1String(ext));
        ASSERT_TRUE(qvtest::makeToneFile(file));
        qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file)), std::chrono::seconds(60));
        const auto items = qv::readMetadataItems(QFile::encodeName(file));
        ASSERT_TRUE(items.has_value());
        const auto extraction = AudioMetadataExtractor::extract(items->ordered());
        EXPECT_EQ(extraction.metadata, expected);
        ASSERT_TRUE(extraction.artwork.has_value());
        // Only the PNG signature is checked, because makeCoverImage was given a .png path.
        EXPECT_TRUE(extraction.artwork->startsWith("\x89PNG"));
    }
}

} // namespace
