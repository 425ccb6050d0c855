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

const TagField &fieldNamed(const char *name)
{
    for (const TagField &field : tagFields())
        if (qstrcmp(field.name, name) == 0)
            return field;
    Q_UNREACHABLE();
}

// A write told which fields it sets writes those alone: every other field keeps the value the
// file holds, although the record it is given holds other (older) values of them, and a field
// the record lacks is not removed. Through every writer: our ID3 tag, WAV with its INFO list,
// FLAC blocks and ffmpeg. The same through a write that reads the file back in its own run:
// what it hands back is what the file holds.
class TagWriterEditedFields : public ::testing::TestWithParam<bool> {};

TEST_P(TagWriterEditedFields, OnlyTheEditedFieldsAreWritten)
{
    const bool readBackByTheWrite = GetParam();
    QTemporaryDir dir;
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    // What another program left in the file.
    AudioMetadata onDisk = qvtest::fullTagSet(cover);
    onDisk.artworkLocation.reset();
    // The record: older values everywhere, and some fields missing.
    AudioMetadata record;
    record.title = QStringLiteral("Old title");
    record.genre = QStringLiteral("Old genre");
    record.year = 1990;
    record.trackNumber = 9;
    TagFieldSet edited;
    edited.insert(fieldNamed("title"));
    edited.insert(fieldNamed("bpmTag"));
    record.title = QStringLiteral("New title");
    record.bpmTag.reset();

    AudioMetadataWriter writer;
    for (const char *ext : {"mp3", "aiff", "wav", "flac", "m4a"}) {
        SCOPED_TRACE(ext);
        const QString file = dir.filePath(QStringLiteral("tone.") + QLatin1String(ext));
        ASSERT_TRUE(qvtest::makeToneFile(file));
        qvtest::awaitTask(writer.write(onDisk, QUrl::fromLocalFile(file)), std::chrono::seconds(60));
        std::optional<AudioMetadata> read;
        if (readBackByTheWrite) {
            read = qvtest::awaitTask(writer.writeAndReadBack(record, QUrl::fromLocalFile(file), {},
                                                             AudioMetadataWriter::ArtworkIntent::unchanged, edited),
                                     std::chrono::seconds(60));
        } else {
            qvtest::awaitTask(writer.write(record, QUrl::fromLocalFile(file), {},
                                           AudioMetadataWriter::ArtworkIntent::unchanged, edited),
                              std::chrono::seconds(60));
            read = qvtest::awaitTask(writer.readTags(QUrl::fromLocalFile(file)), std::chrono::seconds(60));
        }

        AudioMetadata expected = onDisk;
        expected.title = QStringLiteral("New title");
        expected.bpmTag.reset();
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, expected);
        const auto items = qv::readMetadataItems(QFile::encodeName(file));
        ASSERT_TRUE(items.has_value());
        EXPECT_EQ(AudioMetadataExtractor::extract(items->ordered()).metadata, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(, TagWriterEditedFields, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ReadBackByTheWrite" : "ReadBackAfter"; });

} // namespace
