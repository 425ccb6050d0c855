#include "Core/Models/TagFields.h"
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

// Each field of the table alone, written into each kind of tag the writer produces (our ID3
// tag, ID3 and RIFF INFO in WAV, Xiph comments, ffmpeg's MP4 plus the fix-up) and read back by
// our reader: it comes back with its value and no other field appears.
TEST(TagFieldsReadBack, EachFieldAloneComesBackAloneFromEveryKindOfTag)
{
    QTemporaryDir dir;
    AudioMetadataWriter writer;
    for (const char *ext : {"mp3", "wav", "flac", "m4a"}) {
        SCOPED_TRACE(ext);
        const QString tone = dir.filePath(QStringLiteral("tone.") + QLatin1String(ext));
        ASSERT_TRUE(qvtest::makeToneFile(tone));
        int index = 0;
        for (const qv::TagField &field : qv::tagFields()) {
            SCOPED_TRACE(field.name);
            AudioMetadata m;
            switch (field.kind) {
            case qv::TagValueKind::text:
                m.*field.text = QStringLiteral("%1 Ёж \U0001F3A7").arg(QLatin1String(field.name));
                break;
            case qv::TagValueKind::year:
                m.*field.number = 1990 + index;
                break;
            case qv::TagValueKind::count:
                m.*field.number = 3 + index;
                break;
            }
            ++index;
            const QString file = dir.filePath(QStringLiteral("%1.%2").arg(QLatin1String(field.name), QLatin1String(ext)));
            ASSERT_TRUE(QFile::copy(tone, file));
            qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file)), std::chrono::seconds(60));
            const auto items = qv::readMetadataItems(QFile::encodeName(file));
            ASSERT_TRUE(items.has_value());
            EXPECT_EQ(AudioMetadataExtractor::extract(items->ordered()).metadata, m);
        }
    }
}

} // namespace
