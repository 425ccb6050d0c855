/*
 * Writes tag fixtures into base audio made for each format, reads them through
 * AudioMetadataExtractor backed by an ArtworkCache in the test's temporary folder, and checks the
 * fields, the stored cover and that each input gets one result in input order. The ReadFiles
 * fixture makes one shared folder of base files for the whole suite, and a fresh folder and cache
 * for each test. write() must run before read() or readOne(), because the tagged files exist only
 * once writeTagFixtures succeeds. expectedFor turns the raw tag strings into what the reader
 * should give, through the same value parsers, limited to the fields a container holds.
 */
#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioMetadataExtractor.h"
#include "Platform/FileUrl.h"

#include "support/AsyncTest.h"
#include "support/TagFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <unistd.h>

using namespace qv;

namespace {

using qvtest::AudioBase;

// Every field, with scripts and marks that must come back byte for byte: Cyrillic, a
// decomposed "é" (e + U+0301, not normalised), emoji outside the BMP.
QMap<QString, QString> allTags()
{
    // The keys are the field names that both the fixture writer and expectedFor use. Year, track,
    // disc and BPM are kept as text here and parsed only in expectedFor.
    return {
        {QStringLiteral("title"), QString::fromUtf8("Ночной город")},
        {QStringLiteral("artist"), QString::fromUtf8("Zoe\u0301 & Кино 🎧")},
        {QStringLiteral("album"), QString::fromUtf8("Альбом 🎵")},
        {QStringLiteral("albumArtist"), QStringLiteral("Various Artists")},
        {QStringLiteral("genre"), QStringLiteral("Techno")},
        {QStringLiteral("year"), QStringLiteral("2021-05-03")},
        {QStringLiteral("trackNumber"), QStringLiteral("3/12")},
        {QStringLiteral("discNumber"), QStringLiteral("1/2")},
        {QStringLiteral("comments"), QString::fromUtf8("Комментарий ✓")},
        {QStringLiteral("isrc"), QStringLiteral("USRC17607839")},
        {QStringLiteral("composer"), QString::fromUtf8("Композитор")},
        {QStringLiteral("grouping"), QStringLiteral("Peak Time")},
        {QStringLiteral("publisher"), QStringLiteral("Label Records")},
        {QStringLiteral("copyright"), QString::fromUtf8("℗ 2021 Label")},
        {QStringLiteral("bpmTag"), QStringLiteral("128")},
        {QStringLiteral("initialKey"), QStringLiteral("8A")},
    };
}

// What the reader must give for the given tags, when the format holds only some of them.
AudioMetadata expectedFor(const QMap<QString, QString> &tags, const QStringList &held)
{
    // A field is expected only when the format holds it and the tag map has it; otherwise it must
    // read as absent.
    auto text = [&](const char *field) -> std::optional<QString> {
        const QString key = QString::fromUtf8(field);
        if (!held.contains(key) || !tags.contains(key))
            return std::nullopt;
        return tags.value(key);
    };
    // Track, disc and BPM go through AudioMetadataValueParser::trackNumber, so "3/12" and "128"
    // are expected as that parser makes them, not as hand-written numbers.
    auto num = [&](const char *field) {
        const auto t = text(field);
        return t ? AudioMetadataValueParser::trackNumber(*t) : std::nullopt;
    };
    AudioMetadata m;
    m.title = text("title");
    m.artist = text("artist");
    m.album = text("album");
    m.albumArtist = text("albumArtist");
    m.genre = text("genre");
    // The year is parsed only when held; otherwise m.year keeps its default.
    if (const auto y = text("year"))
        m.year = AudioMetadataValueParser::year(*y);
    m.trackNumber = num("trackNumber");
    m.discNumber = num("discNumber");
    m.comments = text("comments");
    m.isrc = text("isrc");
    m.composer = text("composer");
    m.grouping = text("grouping");
    m.publisher = text("publisher");
    m.copyright = text("copyright");
    m.bpmTag = num("bpmTag");
    m.initialKey = text("initialKey");
    return m;
}

// Compares field by field instead of whole-struct equality, so artworkLocation is left out and
// checked separately. Each failure names the field through the streamed #f.
void expectSameTags(const AudioMetadata &actual, const AudioMetadata &expected)
{
// The macro is undefined right after its last use, so it cannot reach later code.
#define QV_EXPECT_FIELD(f) EXPECT_EQ(actual.f, expected.f) << #f
    QV_EXPECT_FIELD(title);
    QV_EXPECT_FIELD(artist);
    QV_EXPECT_FIELD(album);
    QV_EXPECT_FIELD(albumArtist);
    QV_EXPECT_FIELD(genre);
    QV_EXPECT_FIELD(year);
    QV_EXPECT_FIELD(trackNumber);
    QV_EXPECT_FIELD(discNumber);
    QV_EXPECT_FIELD(comments);
    QV_EXPECT_FIELD(isrc);
    QV_EXPECT_FIELD(composer);
    QV_EXPECT_FIELD(grouping);
    QV_EXPECT_FIELD(publisher);
    QV_EXPECT_FIELD(copyright);
    QV_EXPECT_FIELD(bpmTag);
    QV_EXPECT_FIELD(initialKey);
#undef QV_EXPECT_FIELD
}

// Each call makes a new random id, so results can be matched to their inputs by id and the stored
// cover's file name can be predicted.
AudioFile trackAt(const QString &path)
{
    AudioFile file;
    file.id = QUuid::createUuid();
    file.url = QUrl::fromLocalFile(path);
    return file;
}

class ReadFiles : public ::testing::Test {
protected:
    // Base audio is generated into s_bases once for the suite and reused by every test; the folder
    // is deleted and the pointer cleared when the suite ends.
    static void SetUpTestSuite() { s_bases = new QTemporaryDir(); }
    static void TearDownTestSuite()
    {
        delete s_bases;
        s_bases = nullptr;
    }
    // An empty path means the generator failed. This is recorded as a non-fatal failure, so the
    // caller still gets the empty path and goes on.
    static QString base(AudioBase kind)
    {
        const QString path = qvtest::makeBaseAudio(s_bases->path(), kind);
        EXPECT_FALSE(path.isEmpty()) << "ffmpeg could not make the base file";
        return path;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Each test gets its own cache under m_dir. SpecialCasesOfId3 checks that this Artwork
        // folder is still missing when no cover was stored.
        m_cache = std::make_shared<ArtworkCache>(m_dir.path() + QStringLiteral("/Artwork"));
    }

    // An ASSERT in a helper returns only from the helper, so the calling test keeps running and
    // its later reads fail on their own.
    void write(const QList<qvtest::TagFixture> &fixtures)
    {
        QString error;
        ASSERT_TRUE(qvtest::writeTagFixtures(fixtures, &error)) << error.toStdString();
    }

    // A new extractor is built on every call from the current m_cache, so a test that replaces
    // m_cache affects its next read. awaitTask blocks until the asynchronous read finishes.
    QList<AudioMetadataReadResult> read(const QList<AudioFile> &files)
    {
        AudioMetadataExtractor reader(m_cache);
        return qvtest::awaitTask(reader.read(files));
    }

    // Reads one file and returns its metadata, or an empty AudioMetadata after recording a failure
    // when no result or no metadata came back. If id is given, it receives the generated id so the
    // caller can check the cover's file name.
    AudioMetadata readOne(const QString &path, QUuid *id = nullptr)
    {
        const AudioFile file = trackAt(path);
        if (id)
            *id = file.id;
        const auto results = read({file});
        EXPECT_EQ(results.size(), 1);
        if (results.isEmpty() || !results.first().metadata) {
            ADD_FAILURE() << "no metadata for " << path.toStdString();
            return {};
        }
        // The single result must carry the id of the file that was asked for.
        EXPECT_EQ(results.first().audioFileID, file.id);
        return *results.first().metadata;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<ArtworkCache> m_cache;
    // A raw pointer so it can be created in SetUpTestSuite and deleted in TearDownTestSuite; it is
    // null outside the suite.
    static QTemporaryDir *s_bases;
};
QTemporaryDir *ReadFiles::s_bases = nullptr;

// Every key of allTags, for containers that must keep every field.
const QStringList everyField = allTags().keys();
// The fields the WAV INFO case must give back; every other tag must read as absent for that
// container.
const QStringList infoFields = {QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
                                QStringLiteral("genre"), QStringLiteral("year"), QStringLiteral("trackNumber"),
                                QStringLiteral("comments"), QStringLiteral("copyright")};

TEST_F(ReadFiles, EveryFieldAndTheCoverOfEachFormat)
{
    // Each case names its base audio, the container the fixture writer puts the tags in, the
    // fields the reader must return, and whether a cover image is embedded and which one.
    const struct {
        const char *name;
        AudioBase base;
        const char *container;
        QStringList held;
        bool cover;
        QByteArray image;
    } cases[] = {
        {"mp3 ID3v2.3", AudioBase::mp3, "id3v23", everyField, true, qvtest::tinyPng()},
        {"mp3 ID3v2.4", AudioBase::mp3, "id3v24", everyField, true, qvtest::tinyJpeg()},
        {"m4a", AudioBase::m4a, "mp4", everyField, true, qvtest::tinyPng()},
        {"alac", AudioBase::alac, "mp4", everyField, true, qvtest::tinyJpeg()},
        {"flac", AudioBase::flac, "flac", everyField, true, qvtest::tinyPng()},
        {"wav ID3 chunk", AudioBase::wav, "wav-id3", everyField, true, qvtest::tinyPng()},
        {"wav INFO", AudioBase::wav, "wav-info", infoFields, false, {}},
        {"aiff", AudioBase::aiff, "aiff", everyField, true, qvtest::tinyJpeg()},
        {"aac", AudioBase::aac, "aac", everyField, true, qvtest::tinyPng()},
    };
    // Every fixture is built here and written in one write() call before any is read.
    QList<qvtest::TagFixture> fixtures;
    int index = 0;
    for (const auto &c : cases) {
        qvtest::TagFixture f;
        f.base = base(c.base);
        // The running index keeps names unique when cases share a base format, so the two mp3
        // cases become file0 and file1, each with the base's extension.
        f.path = m_dir.filePath(QStringLiteral("file%1.%2").arg(index++).arg(qvtest::baseExtension(c.base)));
        f.container = QString::fromUtf8(c.container);
        f.tags = allTags();
        if (c.cover)
            f.cover = c.image;
        fixtures << f;
    }
    write(fixtures);

    // Fixtures and cases share indexes, because fixtures were appended in case order.
    for (int i = 0; i < fixtures.size(); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        QUuid id;
        const AudioMetadata m = readOne(fixtures[i].path, &id);
        expectSameTags(m, expectedFor(allTags(), c.held));
        // A case without a cover, here WAV INFO, must have no stored artwork.
        if (!c.cover) {
            EXPECT_FALSE(m.artworkLocation);
            continue;
        }
        ASSERT_TRUE(m.artworkLocation);
        const QString stored = m.artworkLocation->toLocalFile();
        // The expected extension follows the image content: the PNG signature gives png, anything
        // else jpg.
        const QString extension = c.image.startsWith("\x89PNG") ? QStringLiteral("png") : QStringLiteral("jpg");
        // The cover must be stored in the cache folder, named by the file's id in upper case
        // without braces plus that extension, with its bytes unchanged.
        EXPECT_EQ(QFileInfo(stored).fileName(), id.toString(QUuid::WithoutBraces).toUpper() + u'.' + extension);
        EXPECT_EQ(QFileInfo(stored).absolutePath(), m_cache->directoryPath());
        QFile image(stored);
        ASSERT_TRUE(image.open(QIODevice::ReadOnly));
        EXPECT_EQ(image.readAll(), c.image);
    }
}

TEST_F(ReadFiles, SpecialCasesOfId3)
{
    const QString mp3 = base(AudioBase::mp3);
    // An ID3v2.4 tag with only a title, plus an ID3v1 tag with title, artist and album.
    qvtest::TagFixture leak;
    leak.base = mp3;
    leak.path = m_dir.filePath(QStringLiteral("leak.mp3"));
    leak.container = QStringLiteral("id3v24");
    leak.tags = {{QStringLiteral("title"), QStringLiteral("From ID3v2")}};
    leak.extra[QStringLiteral("id3v1")] = QJsonObject{{QStringLiteral("title"), QStringLiteral("V1 title")},
                                                      {QStringLiteral("artist"), QStringLiteral("V1 artist")},
                                                      {QStringLiteral("album"), QStringLiteral("V1 album")}};

    // Three comment frames given as description and text pairs; only the one with an empty
    // description must be read.
    qvtest::TagFixture comments;
    comments.base = mp3;
    comments.path = m_dir.filePath(QStringLiteral("comments.mp3"));
    comments.container = QStringLiteral("id3v23");
    comments.extra[QStringLiteral("comments")] = QJsonArray{
        QJsonArray{QStringLiteral("iTunNORM"), QStringLiteral(" 00000A2B 00000B3C")},
        QJsonArray{QStringLiteral(""), QStringLiteral("The real comment")},
        QJsonArray{QStringLiteral("note"), QStringLiteral("Another note")}};

    // The cover is set to zero bytes, unlike fixtures that leave it unset, so an empty picture
    // frame is written.
    qvtest::TagFixture emptyPicture;
    emptyPicture.base = mp3;
    emptyPicture.path = m_dir.filePath(QStringLiteral("empty-picture.mp3"));
    emptyPicture.container = QStringLiteral("id3v24");
    emptyPicture.tags = {{QStringLiteral("title"), QStringLiteral("No cover")}};
    emptyPicture.cover = QByteArray();

    // A title of spaces only, and an artist padded on both sides.
    qvtest::TagFixture blankTitle;
    blankTitle.base = mp3;
    blankTitle.path = m_dir.filePath(QStringLiteral("blank.mp3"));
    blankTitle.container = QStringLiteral("id3v24");
    blankTitle.tags = {{QStringLiteral("title"), QStringLiteral("   ")},
                       {QStringLiteral("artist"), QStringLiteral("  Padded  ")}};

    write({leak, comments, emptyPicture, blankTitle});

    {
        SCOPED_TRACE("an ID3v1 tag does not fill gaps of the ID3v2 tag");
        const AudioMetadata m = readOne(leak.path);
        EXPECT_EQ(m.title, QStringLiteral("From ID3v2"));
        EXPECT_FALSE(m.artist);
        EXPECT_FALSE(m.album);
        EXPECT_FALSE(m.year);
    }
    {
        SCOPED_TRACE("the comment without a description wins over earlier ones");
        EXPECT_EQ(readOne(comments.path).comments, QStringLiteral("The real comment"));
    }
    {
        SCOPED_TRACE("a zero-byte picture is not stored");
        const AudioMetadata m = readOne(emptyPicture.path);
        EXPECT_EQ(m.title, QStringLiteral("No cover"));
        EXPECT_FALSE(m.artworkLocation);
        // Not even the cache folder was created, so the extractor stored nothing.
        EXPECT_FALSE(QFileInfo::exists(m_cache->directoryPath()));
    }
    {
        SCOPED_TRACE("blank title absent, padded artist trimmed");
        const AudioMetadata m = readOne(blankTitle.path);
        EXPECT_FALSE(m.title);
        EXPECT_EQ(m.artist, QStringLiteral("Padded"));
    }
}

TEST_F(ReadFiles, ContentDecidesNotTheExtension)
{
    // A FLAC file named .mp3 and an MP4 named .wave are read by what they hold.
    qvtest::TagFixture flac;
    flac.base = base(AudioBase::flac);
    flac.path = m_dir.filePath(QStringLiteral("really-flac.mp3"));
    flac.container = QStringLiteral("flac");
    flac.tags = {{QStringLiteral("title"), QStringLiteral("FLAC inside")}};
    qvtest::TagFixture mp4;
    mp4.base = base(AudioBase::m4a);
    mp4.path = m_dir.filePath(QStringLiteral("really-mp4.wave"));
    mp4.container = QStringLiteral("mp4");
    mp4.tags = {{QStringLiteral("title"), QStringLiteral("MP4 inside")}};
    // Both files carry an extension that belongs to a different container than their content.
    write({flac, mp4});
    EXPECT_EQ(readOne(flac.path).title, QStringLiteral("FLAC inside"));
    EXPECT_EQ(readOne(mp4.path).title, QStringLiteral("MP4 inside"));
}

TEST_F(ReadFiles, BatchKeepsOneResultPerFileInOrder)
{
    qvtest::TagFixture good;
    good.base = base(AudioBase::mp3);
    good.path = m_dir.filePath(QStringLiteral("good.mp3"));
    good.container = QStringLiteral("id3v24");
    good.tags = {{QStringLiteral("title"), QStringLiteral("Good")}};
    good.cover = qvtest::tinyPng();
    // The copy keeps the PNG cover and the mp3 settings, and the lines below replace the base,
    // path, container and title.
    qvtest::TagFixture other = good;
    other.base = base(AudioBase::flac);
    other.path = m_dir.filePath(QStringLiteral("other.flac"));
    other.container = QStringLiteral("flac");
    other.tags = {{QStringLiteral("title"), QStringLiteral("Other")}};
    write({good, other});

    // A truncated MP4 (cut inside its first box) and a text file named like audio.
    QFile source(base(AudioBase::m4a));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString truncated = m_dir.filePath(QStringLiteral("truncated.m4a"));
    QFile cut(truncated);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // read(20) copies at most the first 20 bytes of the base file.
    cut.write(source.read(20));
    cut.close();
    const QString text = m_dir.filePath(QStringLiteral("notes.mp3"));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("These are not the droids you are looking for.\n");
    notes.close();

    // Readable, missing, truncated, non-audio and readable again, so a failure that was dropped or
    // moved would shift the later results.
    const QList<AudioFile> files = {trackAt(good.path), trackAt(m_dir.filePath(QStringLiteral("missing.mp3"))),
                                    trackAt(truncated), trackAt(text), trackAt(other.path)};
    const QList<AudioMetadataReadResult> results = read(files);
    ASSERT_EQ(results.size(), files.size());
    // Results line up with inputs by position and id even for failed files, which come back
    // without metadata instead of being left out.
    for (int i = 0; i < files.size(); ++i)
        EXPECT_EQ(results[i].audioFileID, files[i].id) << i;
    ASSERT_TRUE(results[0].metadata);
    EXPECT_EQ(results[0].metadata->title, QStringLiteral("Good"));
    EXPECT_TRUE(results[0].metadata->artworkLocation);
    EXPECT_FALSE(results[1].metadata);
    EXPECT_FALSE(results[2].metadata);
    EXPECT_FALSE(results[3].metadata);
    ASSERT_TRUE(results[4].metadata);
    EXPECT_EQ(results[4].metadata->title, QStringLiteral("Other"));
}

TEST_F(ReadFiles, ManyFilesKeepOneResultEachInOrder)
{
    // Far more files than the reader has threads, so they go out in several batches: readable
    // files with their own titles, missing ones and a text file in a pattern that any mix-up of
    // batches or positions breaks.
    QList<qvtest::TagFixture> fixtures;
    // Three tagged base files with distinct titles, copied many times below.
    for (int i = 0; i < 3; ++i) {
        qvtest::TagFixture f;
        f.base = base(AudioBase::mp3);
        f.path = m_dir.filePath(QStringLiteral("base%1.mp3").arg(i));
        f.container = QStringLiteral("id3v24");
        f.tags = {{QStringLiteral("title"), QStringLiteral("Title %1").arg(i)}};
        fixtures.append(f);
    }
    write(fixtures);
    const QString text = m_dir.filePath(QStringLiteral("notes.mp3"));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not audio\n");
    notes.close();

    QList<AudioFile> files;
    QList<std::optional<QString>> expected;
    // 301 entries: positions where i % 5 is 0, 2 or 3 are copies, 1 is a missing file and 4 is the
    // text file.
    for (int i = 0; i < 301; ++i) {
        switch (i % 5) {
        case 0:
        case 2:
        case 3: {
            // Which base is copied rotates, so nearby copies differ: i = 7 gives (1 + 2) % 3 = 0
            // and i = 8 gives (1 + 3) % 3 = 1.
            const int kind = (i / 5 + i % 5) % 3;
            const QString copy = m_dir.filePath(QStringLiteral("copy%1.mp3").arg(i));
            // Each copy is a separate file named by its index, so its title must come from its own
            // content.
            ASSERT_TRUE(QFile::copy(fixtures[kind].path, copy));
            files.append(trackAt(copy));
            expected.append(QStringLiteral("Title %1").arg(kind));
            break;
        }
        case 1:
            files.append(trackAt(m_dir.filePath(QStringLiteral("missing%1.mp3").arg(i))));
            expected.append(std::nullopt);
            break;
        default:
            // The same text file is listed 60 times, and it must fail at each of its positions.
            files.append(trackAt(text));
            expected.append(std::nullopt);
            break;
        }
    }
    const QList<AudioMetadataReadResult> results = read(files);
    ASSERT_EQ(results.size(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].audioFileID, files[i].id);
        // Stops the test at the first position whose success or failure is wrong, since the title
        // check below dereferences metadata.
        ASSERT_EQ(results[i].metadata.has_value(), expected[i].has_value());
        if (expected[i]) {
            EXPECT_EQ(results[i].metadata->title, *expected[i]);
        }
    }
}

TEST_F(ReadFiles, CoverStoreFailureCostsOnlyTheCover)
{
    qvtest::TagFixture f;
    f.base = base(AudioBase::mp3);
    f.path = m_dir.filePath(QStringLiteral("cover.mp3"));
    f.container = QStringLiteral("id3v24");
    f.tags = {{QStringLiteral("title"), QStringLiteral("Kept")}};
    f.cover = qvtest::tinyPng();
    write({f});
    // A file where the cache folder would be: the store fails.
    const QString blocker = m_dir.filePath(QStringLiteral("blocked"));
    QFile block(blocker);
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    // readOne builds its extractor from m_cache, so this replacement takes effect. The cache
    // folder's parent is a plain file, so the cover cannot be stored.
    m_cache = std::make_shared<ArtworkCache>(blocker + QStringLiteral("/Artwork"));
    const AudioMetadata m = readOne(f.path);
    EXPECT_EQ(m.title, QStringLiteral("Kept"));
    // The tags still come back; only the artwork location is missing.
    EXPECT_FALSE(m.artworkLocation);
}

TEST_F(ReadFiles, NameThatIsNotUtf8)
{
    qvtest::TagFixture f;
    f.base = base(AudioBase::mp3);
    f.path = m_dir.filePath(QStringLiteral("plain.mp3"));
    f.container = QStringLiteral("id3v24");
    f.tags = {{QStringLiteral("title"), QStringLiteral("Odd name")}};
    write({f});
    const QByteArray odd = QFile::encodeName(m_dir.path()) + "/caf\xE9.mp3"; // Latin-1 é
    // ::rename works on raw bytes, so the new name keeps its single non-UTF-8 byte.
    ASSERT_EQ(::rename(QFile::encodeName(f.path).constData(), odd.constData()), 0);
    AudioFile file;
    file.id = QUuid::createUuid();
    // The URL is built from the raw bytes; trackAt takes a QString and so is not used here.
    file.url = qv::fileUrlFromPathBytes(odd);
    const auto results = read({file});
    ::unlink(odd.constData()); // QTemporaryDir cannot remove a name it cannot decode
    ASSERT_EQ(results.size(), 1);
    ASSERT_TRUE(results[0].metadata);
    EXPECT_EQ(results[0].metadata->title, QStringLiteral("Odd name"));
}

} // namespace
