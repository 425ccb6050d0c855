// Files as other taggers leave them: their names for our fields, their private comment frames,
// genre numbers, several pictures.
#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioMetadataExtractor.h"

#include "support/AsyncTest.h"
#include "support/TagFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace qv;

namespace {

using qvtest::AudioBase;

// A field of the record as text, numbers written out.
std::optional<QString> fieldText(const AudioMetadata &m, const QString &field)
{
    // Turns the optional whole-number BPM into decimal text, so that every field compares as an
    // optional QString; an absent value stays nullopt rather than becoming an empty string.
    auto number = [](const std::optional<qint64> &n) {
        return n ? std::optional<QString>(QString::number(*n)) : std::nullopt;
    };
    if (field == u"albumArtist") return m.albumArtist;
    if (field == u"grouping") return m.grouping;
    if (field == u"publisher") return m.publisher;
    if (field == u"composer") return m.composer;
    if (field == u"isrc") return m.isrc;
    if (field == u"initialKey") return m.initialKey;
    if (field == u"bpmTag") return number(m.bpmTag);
    if (field == u"comments") return m.comments;
    if (field == u"genre") return m.genre;
    if (field == u"title") return m.title;
    // A misspelt field name in a case table records a failure here instead of returning nullopt,
    // which could match an expected nullopt.
    ADD_FAILURE() << "unknown field " << field.toStdString();
    return std::nullopt;
}

// Builds the list of [key, value] arrays that goes under the fixture's "items" entry; an array
// instead of a JSON object keeps the given order and any repeated key.
QJsonArray pairs(std::initializer_list<std::pair<const char *, QString>> items)
{
    QJsonArray out;
    for (const auto &[key, value] : items)
        out.append(QJsonArray{QString::fromUtf8(key), value});
    return out;
}

// Each test describes all its files with fixture(), writes them in one batch with write(), then
// reads each one back with readOne() through the real AudioMetadataExtractor.
class OtherTaggers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The base audio, the tagged copies and the artwork cache all live in this temporary
        // directory and disappear with the fixture.
        ASSERT_TRUE(m_dir.isValid());
        // One cache per test under the temporary directory, so pictures pulled out by readOne land
        // in a place the test can open.
        m_cache = std::make_shared<ArtworkCache>(m_dir.filePath(QStringLiteral("Artwork")));
    }

    // The base audio is made here, but the tagged file at f.path is only written once write()
    // receives the whole list.
    qvtest::TagFixture fixture(AudioBase base, const char *container, QMap<QString, QString> tags = {},
                               QJsonObject extra = {})
    {
        qvtest::TagFixture f;
        f.base = qvtest::makeBaseAudio(m_dir.path(), base);
        // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a non-void
        // result; an empty base still surfaces as a failure.
        EXPECT_FALSE(f.base.isEmpty());
        // m_next numbers the files f0, f1, ..., so cases that share a container never collide; the
        // extension follows the base audio kind, not the container name.
        f.path = m_dir.filePath(QStringLiteral("f%1.%2").arg(m_next++).arg(qvtest::baseExtension(base)));
        f.container = QString::fromUtf8(container);
        f.tags = std::move(tags);
        f.extra = std::move(extra);
        return f;
    }

    void write(const QList<qvtest::TagFixture> &fixtures)
    {
        QString error;
        // One call writes the whole batch; on failure the support writer's message is printed and
        // the test stops.
        ASSERT_TRUE(qvtest::writeTagFixtures(fixtures, &error)) << error.toStdString();
    }

    // On no result or no metadata it records a failure and returns an empty record, so the
    // caller's comparisons still run and report.
    AudioMetadata readOne(const QString &path)
    {
        AudioFile file;
        file.id = QUuid::createUuid();
        file.url = QUrl::fromLocalFile(path);
        AudioMetadataExtractor reader(m_cache);
        // The extractor takes a batch; a batch of exactly one keeps the result tied to this path.
        const QList<AudioMetadataReadResult> results = qvtest::awaitTask(reader.read(QList<AudioFile>{file}));
        if (results.size() != 1 || !results.first().metadata) {
            ADD_FAILURE() << "no metadata for " << path.toStdString();
            return {};
        }
        return *results.first().metadata;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<ArtworkCache> m_cache;
    // File counter shared with GenreTextIsKeptAsWritten, so its hand-built files never overwrite
    // fixture files.
    int m_next = 0;
};

// Each case writes a value under another tagger's key, sometimes beside our own key, and checks
// what the reader reports for one field: the other name is used only when ours is absent.
TEST_F(OtherTaggers, TheirNamesAreReadAfterOurs)
{
    const QString own = QStringLiteral("Own");
    const QString theirs = QStringLiteral("Theirs");
    const struct {
        const char *name;
        AudioBase base;
        const char *container;
        QMap<QString, QString> tags; // written under our own names
        QJsonArray items;            // written under the other taggers' names
        const char *field;
        std::optional<QString> expected;
    } cases[] = {
        {"ID3v2.4 GRP1", AudioBase::mp3, "id3v24", {}, pairs({{"GRP1", theirs}}), "grouping", theirs},
        {"ID3v2.3 GRP1", AudioBase::mp3, "id3v23", {}, pairs({{"GRP1", theirs}}), "grouping", theirs},
        {"ID3 TXXX GROUPING", AudioBase::mp3, "id3v23", {}, pairs({{"TXXX:GROUPING", theirs}}), "grouping", theirs},
        {"ID3 TIT1 before GRP1", AudioBase::mp3, "id3v24", {{QStringLiteral("grouping"), own}},
         pairs({{"GRP1", theirs}, {"TXXX:GROUPING", theirs}}), "grouping", own},
        {"AIFF GRP1", AudioBase::aiff, "aiff", {}, pairs({{"GRP1", theirs}}), "grouping", theirs},
        {"WAV ID3 TXXX grouping", AudioBase::wav, "wav-id3", {}, pairs({{"TXXX:grouping", theirs}}), "grouping", theirs},
        {"Xiph ALBUM ARTIST", AudioBase::flac, "flac", {}, pairs({{"ALBUM ARTIST", theirs}}), "albumArtist", theirs},
        {"Xiph ALBUMARTIST before ALBUM ARTIST", AudioBase::flac, "flac", {{QStringLiteral("albumArtist"), own}},
         pairs({{"ALBUM ARTIST", theirs}}), "albumArtist", own},
        {"Xiph KEY", AudioBase::flac, "flac", {}, pairs({{"KEY", QStringLiteral("Am")}}), "initialKey", QStringLiteral("Am")},
        {"Xiph INITIALKEY before KEY", AudioBase::flac, "flac", {{QStringLiteral("initialKey"), own}},
         pairs({{"KEY", theirs}}), "initialKey", own},
        {"Xiph TKEY of earlier writes", AudioBase::flac, "flac", {}, pairs({{"TKEY", QStringLiteral("5A")}}),
         "initialKey", QStringLiteral("5A")},
        {"Xiph TBPM of earlier writes", AudioBase::flac, "flac", {}, pairs({{"TBPM", QStringLiteral("124")}}),
         "bpmTag", QStringLiteral("124")},
        {"MP4 ©pub", AudioBase::m4a, "mp4", {}, pairs({{"\xc2\xa9pub", theirs}}), "publisher", theirs},
        {"MP4 freeform PUBLISHER", AudioBase::alac, "mp4", {},
         pairs({{"----:com.apple.iTunes:PUBLISHER", theirs}}), "publisher", theirs},
        {"MP4 LABEL before ©pub", AudioBase::m4a, "mp4", {{QStringLiteral("publisher"), own}},
         pairs({{"\xc2\xa9pub", theirs}}), "publisher", own},
        {"RIFF INFO IMUS", AudioBase::wav, "wav-info", {}, pairs({{"IMUS", theirs}}), "composer", theirs},
        {"RIFF INFO IPUB", AudioBase::wav, "wav-info", {}, pairs({{"IPUB", theirs}}), "publisher", theirs},
        {"RIFF INFO ISRC", AudioBase::wav, "wav-info", {}, pairs({{"ISRC", QStringLiteral("USRC17607839")}}),
         "isrc", QStringLiteral("USRC17607839")},
        {"RIFF INFO IBPM", AudioBase::wav, "wav-info", {}, pairs({{"IBPM", QStringLiteral("128")}}), "bpmTag",
         QStringLiteral("128")},
    };
    QList<qvtest::TagFixture> fixtures;
    for (const auto &c : cases) {
        QMap<QString, QString> tags = c.tags;
        // The case name goes into the title, so each read can be matched to its file and a failure
        // names its case.
        tags.insert(QStringLiteral("title"), QString::fromUtf8(c.name));
        fixtures << fixture(c.base, c.container, tags, QJsonObject{{QStringLiteral("items"), c.items}});
    }
    write(fixtures);
    // fixtures was built in the order of cases, so index i pairs each file with its case.
    for (qsizetype i = 0; i < fixtures.size(); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        const AudioMetadata m = readOne(fixtures[i].path);
        // A wrong title would mean the wrong file was read or the plain tags failed, which would
        // make the field check meaningless.
        EXPECT_EQ(m.title, QString::fromUtf8(c.name));
        EXPECT_EQ(fieldText(m, QString::fromUtf8(c.field)), c.expected);
    }
}

// The comments lists hold [description, text] pairs; only a pair with an empty description counts
// as the comment, even when a described frame comes before it.
TEST_F(OtherTaggers, DescribedCommentFramesAreNotTheComment)
{
    // Another program's comment frames survive our writes; they never pass for the comment.
    const QJsonArray described{QJsonArray{QStringLiteral("iTunNORM"), QStringLiteral(" 00000A2B 00000B3C")},
                               QJsonArray{QStringLiteral("iTunPGAP"), QStringLiteral("0")}};
    // The empty QString description marks the plain comment; it follows a described frame, so the
    // reader must look past the first frame instead of taking it.
    const QJsonArray withComment{QJsonArray{QStringLiteral("iTunNORM"), QStringLiteral(" 00000A2B 00000B3C")},
                                 QJsonArray{QString(), QStringLiteral("The comment")}};
    const struct {
        const char *name;
        AudioBase base;
        const char *container;
        QJsonArray comments;
        std::optional<QString> expected;
    } cases[] = {
        {"mp3, only described", AudioBase::mp3, "id3v23", described, std::nullopt},
        {"aiff, only described", AudioBase::aiff, "aiff", described, std::nullopt},
        {"wav, only described", AudioBase::wav, "wav-id3", described, std::nullopt},
        {"aac, only described", AudioBase::aac, "aac", described, std::nullopt},
        {"mp3, described first", AudioBase::mp3, "id3v24", withComment, QStringLiteral("The comment")},
    };
    QList<qvtest::TagFixture> fixtures;
    for (const auto &c : cases)
        fixtures << fixture(c.base, c.container, {{QStringLiteral("title"), QStringLiteral("T")}},
                            QJsonObject{{QStringLiteral("comments"), c.comments}});
    write(fixtures);
    for (qsizetype i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const AudioMetadata m = readOne(fixtures[i].path);
        EXPECT_EQ(m.title, QStringLiteral("T"));
        // With only described frames the comment must be absent, neither an empty string nor a
        // described frame's text.
        EXPECT_EQ(m.comments, cases[i].expected);
    }
}

// Pictures are [type, base64 bytes] pairs; the stored cover must be the type-3 picture wherever it
// sits, otherwise the first picture, and in the MP4 case the first one.
TEST_F(OtherTaggers, FrontCoverWinsWhereverItIs)
{
    const QByteArray back = qvtest::tinyPng();
    const QByteArray front = qvtest::tinyJpeg();
    // The extra text makes these bytes differ from front, so comparing the stored file tells which
    // picture was chosen.
    const QByteArray other = qvtest::tinyJpeg() + "other";
    // Base64 lets binary image bytes travel inside the JSON fixture description.
    auto pictures = [](std::initializer_list<std::pair<int, QByteArray>> list) {
        QJsonArray out;
        for (const auto &[type, bytes] : list)
            out.append(QJsonArray{type, QString::fromLatin1(bytes.toBase64())});
        return out;
    };
    const QJsonArray backThenFront = pictures({{4, back}, {3, front}});
    // No type-3 entry here, so the expected result is the first entry, the type-4 one.
    const QJsonArray noFront = pictures({{4, back}, {0, other}});
    const struct {
        const char *name;
        AudioBase base;
        const char *container;
        QJsonArray pictures;
        QByteArray expected;
    } cases[] = {
        {"mp3 back then front", AudioBase::mp3, "id3v24", backThenFront, front},
        {"aiff back then front", AudioBase::aiff, "aiff", backThenFront, front},
        {"wav back then front", AudioBase::wav, "wav-id3", backThenFront, front},
        {"flac back then front", AudioBase::flac, "flac", backThenFront, front},
        {"mp3 without a front cover", AudioBase::mp3, "id3v23", noFront, back},
        {"flac without a front cover", AudioBase::flac, "flac", noFront, back},
        // MP4 images carry no type: the first is the cover.
        {"m4a", AudioBase::m4a, "mp4", pictures({{4, other}, {3, front}}), other},
    };
    QList<qvtest::TagFixture> fixtures;
    for (const auto &c : cases)
        fixtures << fixture(c.base, c.container, {{QStringLiteral("title"), QStringLiteral("T")}},
                            QJsonObject{{QStringLiteral("pictures"), c.pictures}});
    write(fixtures);
    for (qsizetype i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const AudioMetadata m = readOne(fixtures[i].path);
        // Some picture must have been stored; the test then compares the stored file byte for byte
        // with the expected picture.
        ASSERT_TRUE(m.artworkLocation);
        QFile stored(m.artworkLocation->toLocalFile());
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(stored.readAll(), cases[i].expected);
    }
}

// A genre frame exactly as written, ahead of untagged MP3 audio.
QByteArray genreTag(int version, const QByteArray &text)
{
    // The leading zero byte is the frame's text encoding byte; text goes in as raw bytes, so only
    // Latin-1 content can come back unchanged.
    const QByteArray payload = QByteArray(1, '\0') + text; // Latin-1
    const quint32 n = quint32(payload.size());
    // Frame sizes differ by version: ID3v2.4 uses the low 7 bits of each byte, ID3v2.3 a plain
    // 32-bit big-endian number; a 9-byte payload ("(17)Rock" plus the encoding byte) gives 00 00
    // 00 09 either way, while 200 bytes would give 00 00 01 48 in v2.4 and 00 00 00 C8 in v2.3.
    QByteArray size(4, '\0');
    for (int i = 0; i < 4; ++i)
        size[i] = char(version == 4 ? (n >> (7 * (3 - i))) & 0x7f : (n >> (8 * (3 - i))) & 0xff);
    // Frame header: four-character id, size, two zero flag bytes, then the payload.
    const QByteArray frame = QByteArray("TCON", 4) + size + QByteArray(2, '\0') + payload;
    // Tag header: "ID3", the major version, zero revision and flags bytes, then the tag size.
    QByteArray tag("ID3", 3);
    tag += char(version);
    tag += QByteArray(2, '\0');
    // The tag size uses 7 bits per byte in both versions and counts everything after the 10-byte
    // header, here the single frame.
    const quint32 t = quint32(frame.size());
    for (int i = 0; i < 4; ++i)
        tag += char((t >> (7 * (3 - i))) & 0x7f);
    // No padding follows the frame, so the audio bytes start right after it.
    return tag + frame;
}

// Each genre text is written raw into a tag of each version, and the reader must return it
// unchanged: bare numbers and parenthesised forms are not turned into genre names.
TEST_F(OtherTaggers, GenreTextIsKeptAsWritten)
{
    const QString base = qvtest::makeBaseAudio(m_dir.path(), AudioBase::mp3);
    ASSERT_FALSE(base.isEmpty());
    QFile source(base);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The audio is read once and reused behind every hand-built tag.
    const QByteArray audio = source.readAll();
    for (const int version : {3, 4}) {
        for (const char *text : {"90", "1", "(17)Rock", "(17)", "(17)(18)", "Rock"}) {
            SCOPED_TRACE(std::string("ID3v2.") + std::to_string(version) + " " + text);
            const QString path = m_dir.filePath(QStringLiteral("genre%1.mp3").arg(m_next++));
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            // The hand-built tag is placed ahead of the base audio bytes, so its genre frame is
            // the one at the start of the file.
            out.write(genreTag(version, text) + audio);
            out.close();
            EXPECT_EQ(readOne(path).genre, QString::fromLatin1(text));
        }
    }
}

} // namespace
