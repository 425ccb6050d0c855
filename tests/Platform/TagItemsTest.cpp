/*
 * Writes small tagged audio files through the test fixtures and reads them back with
 * readMetadataItems, and in one case also readMetadataItemsWithAv, checking item identifiers,
 * value kinds, ordering and what AudioMetadataExtractor derives from them. Each test writes into
 * its own temporary folder; two helpers flatten a list to its identifiers or look up one item by
 * identifier. The files cover ID3v2.3 MP3, MP4, WAV carrying both ID3 and INFO tags, and raw AAC,
 * plus inputs that cannot be read.
 */
#include "Core/Services/AudioMetadataExtractor.h"
#include "Platform/TagItems.h"

#include "support/TagFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace qv;

namespace {

using qvtest::AudioBase;

QStringList identifiers(const std::vector<qv::MetadataItem> &items)
{
    QStringList out;
    for (const auto &item : items)
        out << item.identifier;
    return out;
}

// Returns a pointer into items, valid only while that vector lives, or null when no item has that
// identifier; the first match wins.
const qv::MetadataItem *find(const std::vector<qv::MetadataItem> &items, const char *identifier)
{
    for (const auto &item : items)
        if (item.identifier == QString::fromUtf8(identifier))
            return &item;
    return nullptr;
}

class TagItems : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Builds one fixture from generated base audio of the given kind, writes the tags, optional
    // cover and extra JSON fields in the named container, and returns the file's path; a write
    // failure is reported with its error text but the path is still returned.
    QString fixture(AudioBase base, const char *container, const char *name, QMap<QString, QString> tags,
                    std::optional<QByteArray> cover = std::nullopt, QJsonObject extra = {})
    {
        qvtest::TagFixture f;
        f.base = qvtest::makeBaseAudio(m_dir.path(), base);
        f.path = m_dir.filePath(QString::fromUtf8(name));
        f.container = QString::fromUtf8(container);
        f.tags = std::move(tags);
        f.cover = std::move(cover);
        f.extra = std::move(extra);
        QString error;
        EXPECT_TRUE(qvtest::writeTagFixtures({f}, &error)) << error.toStdString();
        return f.path;
    }
    QTemporaryDir m_dir;
};

TEST_F(TagItems, CommonItemsComeFirstAndOnlyCommentsWithoutDescriptionAreComments)
{
    // The extra comments are description and text pairs: the first carries a description, the
    // second an empty one.
    const QString path = fixture(AudioBase::mp3, "id3v23", "order.mp3",
                                 {{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("year"), QStringLiteral("2021")}},
                                 qvtest::tinyPng(),
                                 {{QStringLiteral("comments"),
                                   QJsonArray{QJsonArray{QStringLiteral("iTunNORM"), QStringLiteral("x")},
                                              QJsonArray{QString(), QStringLiteral("real")}}}});
    // encodeName gives the path in the local 8-bit file-name encoding the reader takes.
    const auto list = qv::readMetadataItems(QFile::encodeName(path));
    ASSERT_TRUE(list);
    const std::vector<qv::MetadataItem> items = list->ordered();
    // ordered() must open with the common items: each of the first common.size() entries carries
    // the "common/" prefix.
    ASSERT_GE(items.size(), list->common.size());
    for (size_t i = 0; i < list->common.size(); ++i)
        EXPECT_TRUE(items[i].identifier.startsWith(QStringLiteral("common/"))) << i;
    // The ID3v2.3 year frame arrives as TDRC and still feeds the year and the common date.
    const qv::MetadataItem *date = find(list->common, "common/creationDate");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->stringValue, QStringLiteral("2021"));
    EXPECT_TRUE(find(list->format, "id3/TDRC"));
    // The comment proper is the one without a description; the described one is another
    // program's data, kept under its description.
    const qv::MetadataItem *comment = find(list->format, "id3/COMM");
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->stringValue, QStringLiteral("real"));
    // Only one frame qualifies as the comment, so exactly one id3/COMM item appears.
    EXPECT_EQ(identifiers(list->format).count(QStringLiteral("id3/COMM")), 1);
    const qv::MetadataItem *private_ = find(list->format, "id3/COMM:iTunNORM");
    ASSERT_TRUE(private_);
    EXPECT_EQ(private_->stringValue, QStringLiteral("x"));
    const qv::MetadataItem *picture = find(list->common, "common/artwork");
    ASSERT_TRUE(picture);
    // The cover comes back byte for byte as the common artwork item.
    EXPECT_EQ(picture->dataValue, qvtest::tinyPng());
}

TEST_F(TagItems, Mp4NumbersAsTextAndTempoAsNumber)
{
    // Track and disc are number pairs in MP4, yet are expected back as text ("3/12", "1"), while
    // tempo is expected only as a number.
    const QString path = fixture(AudioBase::m4a, "mp4", "numbers.m4a",
                                 {{QStringLiteral("trackNumber"), QStringLiteral("3/12")},
                                  {QStringLiteral("discNumber"), QStringLiteral("1")},
                                  {QStringLiteral("bpmTag"), QStringLiteral("128")},
                                  {QStringLiteral("initialKey"), QStringLiteral("8A")}});
    const auto list = qv::readMetadataItems(QFile::encodeName(path));
    ASSERT_TRUE(list);
    const qv::MetadataItem *track = find(list->format, "itsk/trkn");
    const qv::MetadataItem *disc = find(list->format, "itsk/disk");
    const qv::MetadataItem *tempo = find(list->format, "itsk/tmpo");
    const qv::MetadataItem *key = find(list->format, "itlk/com.apple.iTunes:INITIALKEY");
    ASSERT_TRUE(track && disc && tempo && key);
    EXPECT_EQ(track->stringValue, QStringLiteral("3/12"));
    EXPECT_EQ(disc->stringValue, QStringLiteral("1"));
    // Tempo has no string value at all, so a consumer must read numberValue.
    EXPECT_FALSE(tempo->stringValue);
    EXPECT_EQ(tempo->numberValue, 128.0);
    EXPECT_EQ(key->stringValue, QStringLiteral("8A"));
}

TEST_F(TagItems, WavCarriesBothTagsId3First)
{
    const QString path = fixture(AudioBase::wav, "wav-id3", "both.wav", {{QStringLiteral("title"), QStringLiteral("From ID3")}});
    // Append an INFO list with another title to the same file.
    qvtest::TagFixture info;
    info.path = path;
    info.container = QStringLiteral("wav-info");
    info.tags = {{QStringLiteral("title"), QStringLiteral("From INFO")}, {QStringLiteral("copyright"), QStringLiteral("C")}};
    QString error;
    ASSERT_TRUE(qvtest::writeTagFixtures({info}, &error)) << error.toStdString();
    const auto list = qv::readMetadataItems(QFile::encodeName(path));
    ASSERT_TRUE(list);
    const QStringList ids = identifiers(list->format);
    ASSERT_TRUE(ids.contains(QStringLiteral("id3/TIT2")));
    ASSERT_TRUE(ids.contains(QStringLiteral("riff/INAM")));
    // ID3 items must come before INFO items in the format list.
    EXPECT_LT(ids.indexOf(QStringLiteral("id3/TIT2")), ids.indexOf(QStringLiteral("riff/INAM")));
    const AudioMetadata m = AudioMetadataExtractor::extract(list->ordered()).metadata;
    EXPECT_EQ(m.title, QStringLiteral("From ID3"));
    EXPECT_EQ(m.copyright, QStringLiteral("C"));
}

TEST_F(TagItems, LibavformatReaderAgreesWithTagLib)
{
    // The title mixes Cyrillic and an emoji to check both readers decode text alike; the other
    // tags are distinct single letters so any crossed field shows up.
    QMap<QString, QString> tags = {
        {QStringLiteral("title"), QString::fromUtf8("Заголовок 🎧")}, {QStringLiteral("artist"), QStringLiteral("A")},
        {QStringLiteral("album"), QStringLiteral("B")}, {QStringLiteral("albumArtist"), QStringLiteral("C")},
        {QStringLiteral("genre"), QStringLiteral("D")}, {QStringLiteral("year"), QStringLiteral("2020-01-02")},
        {QStringLiteral("trackNumber"), QStringLiteral("4/9")}, {QStringLiteral("discNumber"), QStringLiteral("2/2")},
        {QStringLiteral("comments"), QStringLiteral("E")}, {QStringLiteral("isrc"), QStringLiteral("F")},
        {QStringLiteral("composer"), QStringLiteral("G")}, {QStringLiteral("grouping"), QStringLiteral("H")},
        {QStringLiteral("publisher"), QStringLiteral("I")}, {QStringLiteral("copyright"), QStringLiteral("J")},
        {QStringLiteral("bpmTag"), QStringLiteral("120")}, {QStringLiteral("initialKey"), QStringLiteral("K")},
    };
    const QString path = fixture(AudioBase::aac, "aac", "both.aac", tags, qvtest::tinyJpeg());
    const auto viaTagLib = qv::readMetadataItems(QFile::encodeName(path));
    // Same file read through libavformat instead of TagLib.
    const auto viaAv = qv::readMetadataItemsWithAv(QFile::encodeName(path));
    ASSERT_TRUE(viaTagLib);
    ASSERT_TRUE(viaAv);
    const auto a = AudioMetadataExtractor::extract(viaTagLib->ordered());
    const auto b = AudioMetadataExtractor::extract(viaAv->ordered());
    EXPECT_EQ(a.metadata.title, QString::fromUtf8("Заголовок 🎧"));
    // The two readers may name their items differently, but once extracted their metadata must
    // match field for field.
    EXPECT_TRUE(a.metadata == b.metadata);
    EXPECT_EQ(b.metadata.albumArtist, QStringLiteral("C"));
    // "2020-01-02" yields year 2020, and "4/9" and "2/2" yield track 4 and disc 2: only the
    // leading number counts.
    EXPECT_EQ(b.metadata.year, 2020);
    EXPECT_EQ(b.metadata.trackNumber, 4);
    EXPECT_EQ(b.metadata.discNumber, 2);
    EXPECT_EQ(b.metadata.comments, QStringLiteral("E"));
    EXPECT_EQ(b.metadata.isrc, QStringLiteral("F"));
    EXPECT_EQ(b.metadata.grouping, QStringLiteral("H"));
    EXPECT_EQ(b.metadata.publisher, QStringLiteral("I"));
    EXPECT_EQ(b.metadata.bpmTag, 120);
    EXPECT_EQ(b.metadata.initialKey, QStringLiteral("K"));
    // Both readers must return the embedded JPEG unchanged.
    EXPECT_EQ(a.artwork, qvtest::tinyJpeg());
    EXPECT_EQ(b.artwork, qvtest::tinyJpeg());
}

TEST_F(TagItems, UnreadableInputsGiveNoItems)
{
    // Three unreadable inputs: a missing file, a text file with an audio extension, and a relative
    // path given to the libavformat reader; each must give no result at all.
    const QByteArray missing = QFile::encodeName(m_dir.filePath(QStringLiteral("missing.mp3")));
    const QByteArray text = QFile::encodeName(m_dir.filePath(QStringLiteral("text.m4a")));
    // fromLocal8Bit undoes encodeName, so QFile opens the very path the reader is later given.
    QFile file(QString::fromLocal8Bit(text));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plain words, no audio at all\n");
    file.close();
    EXPECT_FALSE(qv::readMetadataItems(missing));
    EXPECT_FALSE(qv::readMetadataItems(text));
    EXPECT_FALSE(qv::readMetadataItemsWithAv("relative/path.mp3"));
}

} // namespace
