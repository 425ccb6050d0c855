#include "Core/Models/RecordCopies.h"

#include "Core/Models/TagFields.h"

#include <gtest/gtest.h>

#include <QUuid>

using namespace qv;

namespace {

// A record with every field set, its texts made at run time (each a block of its own).
AudioFile fullRecord(const QString &path, const QString &album)
{
    AudioFile track;
    track.id = QUuid::createUuid();
    track.url = QUrl::fromLocalFile(path);
    for (const TagField &field : tagFields()) {
        if (field.text)
            track.metadata.*field.text = QStringLiteral("%1 — Ёж %2").arg(QLatin1String(field.name), path);
        else
            track.metadata.*field.number = qint64(7);
    }
    track.metadata.album = album;
    track.metadata.artworkLocation = QUrl::fromLocalFile(path + QStringLiteral(".jpg"));
    AudioAnalysis analysis;
    analysis.duration = 12.5;
    analysis.bitrate = 320;
    track.analysis = analysis;
    return track;
}

const void *blockOf(const std::optional<QString> &text)
{
    return text ? static_cast<const void *>(text->constData()) : nullptr;
}

// A copy is the same record in blocks of its own; a text several records share stays one
// shared block among the copies (copied once), and a URL that is not a plain file URL is kept.
TEST(RecordCopies, ACopyIsEqualInBlocksOfItsOwnAndSharedTextsStayShared)
{
    const QString sharedAlbum = QStringLiteral("Альбом %1").arg(2001);
    const AudioFile records[] = {
        fullRecord(QStringLiteral("/music/Исполнитель/01 - Песня #1 100%.mp3"), sharedAlbum),
        fullRecord(QStringLiteral("/music/Artist/02 - Song.flac"), sharedAlbum),
    };
    RecordCopies copies;
    std::vector<AudioFile> copied;
    for (const AudioFile &track : records)
        copied.push_back(copies.copy(track));
    for (size_t i = 0; i < copied.size(); ++i) {
        SCOPED_TRACE(i);
        const AudioFile &original = records[i];
        const AudioFile &copy = copied[i];
        EXPECT_EQ(copy, original);
        EXPECT_EQ(copy.url.text(), original.url.text());
        EXPECT_EQ(copy.url.isCompact(), original.url.isCompact());
        EXPECT_FALSE(copy.url.sharesData(original.url));
        EXPECT_EQ(copy.metadata.artworkLocation, original.metadata.artworkLocation);
        EXPECT_EQ(copy.analysis, original.analysis);
        for (const TagField &field : tagFields()) {
            if (!field.text)
                continue;
            SCOPED_TRACE(field.name);
            ASSERT_TRUE(copy.metadata.*field.text);
            EXPECT_NE(blockOf(copy.metadata.*field.text), blockOf(original.metadata.*field.text));
        }
    }
    EXPECT_EQ(blockOf(copied[0].metadata.album), blockOf(copied[1].metadata.album));

    AudioFile remote = records[0];
    remote.url = QUrl(QStringLiteral("smb://server/share/a.mp3"));
    EXPECT_EQ(copies.copy(remote).url, remote.url);
    const QByteArray bytes("bookmark bytes");
    const QByteArray copiedBytes = RecordCopies::copy(bytes);
    EXPECT_EQ(copiedBytes, bytes);
    EXPECT_NE(copiedBytes.constData(), bytes.constData());
}

} // namespace
