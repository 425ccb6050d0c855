/*
 * Checks the ID3v2 tag builder against exact bytes. Each test builds a tag from an AudioMetadata
 * and an optional image, or hand-assembles an old tag, then compares whole tags or single frame
 * bodies. frameBody and frameIds walk a built tag's frame area by plain big-endian frame sizes, so
 * they read the ID3v2.3 tags that build writes when no version-4 carried set is given. The later
 * tests build ID3v2.3 and ID3v2.4 tags with frame23, frame24 and tag. They pass them through
 * carriedFrames or carriedTag and feed the result back into build, to check which foreign frames
 * survive and where they land.
 */
#include "Core/Services/Metadata/ID3v2TagBuilder.h"
#include "Core/Services/Metadata/TaggerError.h"

#include <gtest/gtest.h>

#include <QByteArray>

using namespace qv;

namespace {

QByteArray hex(const char *text)
{
    // Spaces are stripped first because QByteArray::fromHex would treat them as invalid
    // characters; this lets the expected bytes be written in readable groups.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray frameBody(const QByteArray &tag, const char *id)
{
    // The walk starts past the 10-byte tag header and stops once fewer than 10 bytes remain, so
    // padding shorter than a frame header is never read as a frame.
    qsizetype pos = 10;
    while (pos + 10 <= tag.size()) {
        const QByteArray fid = tag.mid(pos, 4);
        const auto *u = reinterpret_cast<const uchar *>(tag.constData() + pos + 4);
        // Reads the size as a plain 32-bit big-endian number, which matches ID3v2.3 frames; a
        // synchsafe ID3v2.4 size would be misread once it exceeds 127.
        const qsizetype size = (qsizetype(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
        if (fid == id)
            return tag.mid(pos + 10, size);
        // An oversized frame size jumps past the end and ends the loop, so an unknown id yields an
        // empty array rather than an out-of-range read.
        pos += 10 + size;
    }
    return {};
}

QList<QByteArray> frameIds(const QByteArray &tag)
{
    QList<QByteArray> ids;
    qsizetype pos = 10;
    while (pos + 10 <= tag.size()) {
        ids << tag.mid(pos, 4);
        const auto *u = reinterpret_cast<const uchar *>(tag.constData() + pos + 4);
        // Zero padding reads as an id of four zero bytes with size 0, so trailing padding of 10 or
        // more bytes would show up in the list.
        pos += 10 + ((qsizetype(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3]);
    }
    return ids;
}

// The tag size 0x11 = 17 is the 10-byte TIT2 frame header plus its 7-byte body: one encoding byte,
// a two-byte byte-order mark, one UTF-16 code unit and a two-byte terminator.
TEST(ID3v2TagBuilder, WorkedExampleTitleA)
{
    AudioMetadata m;
    m.title = QStringLiteral("A");
    EXPECT_EQ(ID3v2TagBuilder::build(m, std::nullopt).toHex(' '),
              hex("49 44 33 03 00 00 00 00 00 11 54 49 54 32 00 00 00 07 00 00 01 FF FE 41 00 00 00").toHex(' '));
}

TEST(ID3v2TagBuilder, EmptySetGivesTheHeaderAlone)
{
    // Both a missing image and an empty image give no APIC frame, so the tag size field is zero.
    EXPECT_EQ(ID3v2TagBuilder::build(AudioMetadata{}, std::nullopt), hex("49 44 33 03 00 00 00 00 00 00"));
    EXPECT_EQ(ID3v2TagBuilder::build(AudioMetadata{}, QByteArray()), hex("49 44 33 03 00 00 00 00 00 00"));
}

TEST(ID3v2TagBuilder, TextFrameContents)
{
    struct Case {
        const char *name;
        QString text;
        QByteArray body; // expected body, or empty for no frame
    } cases[] = {
        {"empty text writes no frame", QString(), {}},
        {"spaces are kept", QStringLiteral("  "), hex("01 FF FE 20 00 20 00 00 00")},
        {"emoji as a surrogate pair, low byte first", QString::fromUtf8("\xF0\x9F\x8E\xB5"),
         hex("01 FF FE 3C D8 B5 DF 00 00")},
        {"Cyrillic", QStringLiteral("Я"), hex("01 FF FE 2F 04 00 00")},
        {"combining mark stays decomposed", QStringLiteral("e\u0301"), hex("01 FF FE 65 00 01 03 00 00")},
    };
    // An empty text must produce no frame at all, so the whole tag is only the 10-byte header;
    // every other case expects a UTF-16LE body with a byte-order mark and a two-byte terminator.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AudioMetadata m;
        m.artist = c.text;
        const QByteArray tag = ID3v2TagBuilder::build(m, std::nullopt);
        if (c.body.isEmpty()) {
            EXPECT_EQ(tag.size(), 10);
        } else {
            EXPECT_EQ(frameBody(tag, "TPE1"), c.body);
        }
    }
}

// Integer fields are written even when zero or negative: year 0 gives "0" and disc -5 gives "-5",
// each as UTF-16LE text.
TEST(ID3v2TagBuilder, IntegersAreDecimalAndAlwaysWritten)
{
    AudioMetadata m;
    m.trackNumber = 7;
    m.bpmTag = 128;
    m.year = 0;
    m.discNumber = -5;
    const QByteArray tag = ID3v2TagBuilder::build(m, std::nullopt);
    EXPECT_EQ(frameBody(tag, "TRCK"), hex("01 FF FE 37 00 00 00"));
    EXPECT_EQ(frameBody(tag, "TBPM"), hex("01 FF FE 31 00 32 00 38 00 00 00"));
    EXPECT_EQ(frameBody(tag, "TYER"), hex("01 FF FE 30 00 00 00"));
    EXPECT_EQ(frameBody(tag, "TPOS"), hex("01 FF FE 2D 00 35 00 00 00"));
}

// The fields are set in reverse of the expected order, so a builder that followed assignment order
// would fail; the artwork URL is ignored because image bytes are passed directly.
TEST(ID3v2TagBuilder, FramesComeInFixedOrder)
{
    AudioMetadata m;
    m.comments = QStringLiteral("c");
    m.isrc = QStringLiteral("i");
    m.initialKey = QStringLiteral("k");
    m.bpmTag = 1;
    m.copyright = QStringLiteral("c");
    m.publisher = QStringLiteral("p");
    m.grouping = QStringLiteral("g");
    m.composer = QStringLiteral("c");
    m.discNumber = 1;
    m.trackNumber = 1;
    m.year = 1;
    m.genre = QStringLiteral("g");
    m.albumArtist = QStringLiteral("a");
    m.album = QStringLiteral("a");
    m.artist = QStringLiteral("a");
    m.title = QStringLiteral("t");
    m.artworkLocation = QUrl(QStringLiteral("file:///ignored.png"));
    // The image starts with JPEG magic bytes, so the APIC frame is written and ends the frame
    // list.
    const QByteArray tag = ID3v2TagBuilder::build(m, QByteArray("\xFF\xD8\xFF\xE0xyz"));
    const QList<QByteArray> expected = {"TIT2", "TPE1", "TALB", "TPE2", "TCON", "TYER", "TRCK", "TPOS", "TCOM",
                                        "TIT1", "TPUB", "TCOP", "TBPM", "TKEY", "TSRC", "COMM", "APIC"};
    EXPECT_EQ(frameIds(tag), expected);
    // Comments: language "eng", empty UTF-16 description, then the text.
    EXPECT_EQ(frameBody(tag, "COMM"), hex("01 65 6E 67 FF FE 00 00 FF FE 63 00 00 00"));
}

TEST(ID3v2TagBuilder, PictureFrameAndMimeTypes)
{
    struct Case {
        const char *name;
        QByteArray image;
        QByteArray mime;
    } cases[] = {
        {"PNG", QByteArray("\x89PNG\r\n\x1A\n", 8), "image/png"},
        {"JPEG", QByteArray("\xFF\xD8\xFF\xE0", 4), "image/jpeg"},
        {"GIF", QByteArray("GIF89a"), "image/gif"},
        {"two bytes", QByteArray("\x89P"), "image/jpeg"},
        {"unknown", QByteArray("BM...."), "image/jpeg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray tag = ID3v2TagBuilder::build(AudioMetadata{}, c.image);
        // The expected APIC body is an encoding byte of zero, the MIME type, its NUL terminator,
        // picture type 3, an empty NUL-ended description and then the raw image; images that are
        // too short or unrecognised fall back to image/jpeg.
        EXPECT_EQ(frameBody(tag, "APIC"), QByteArray(1, '\0') + c.mime + QByteArray("\0\x03\0", 3) + c.image);
    }
}

TEST(ID3v2TagBuilder, SizesAreBigEndianForFramesAndSynchsafeForTheTag)
{
    // APIC body = 1 + "image/jpeg" + 1 + 1 + 1 + image: 286 image bytes make a 300-byte body.
    const QByteArray tag300 = ID3v2TagBuilder::build(AudioMetadata{}, QByteArray(286, 'x'));
    // Bytes 14 to 17 are the APIC frame's size: 286 + 14 = 300 = 0x12C, written as a plain
    // big-endian number.
    EXPECT_EQ(tag300.mid(14, 4), hex("00 00 01 2C"));
    // A 300-byte frame area: 10-byte frame header and a 290-byte body.
    const QByteArray area300 = ID3v2TagBuilder::build(AudioMetadata{}, QByteArray(276, 'x'));
    // Bytes 6 to 9 are the tag size in synchsafe form, seven bits per byte: 300 = 2·128 + 44,
    // giving 00 00 02 2C rather than 00 00 01 2C.
    EXPECT_EQ(area300.mid(6, 4), hex("00 00 02 2C"));
    // The whole tag is the 10-byte tag header plus the 300-byte frame area, with no padding added.
    EXPECT_EQ(area300.size(), 310);
}

TEST(ID3v2TagBuilder, FrameAreaOf256MiBIsRefused)
{
    // The image alone is 2^28 bytes, so with its frame header the area passes the largest size a
    // 28-bit synchsafe field can hold, 2^28 − 1.
    const QByteArray huge((qsizetype(1) << 28), 'x');
    try {
        ID3v2TagBuilder::build(AudioMetadata{}, huge);
        FAIL() << "no error";
    } catch (const TaggerError &e) {
        // The refusal must come as a TaggerError of kind sizeLimitExceeded, with a user-facing
        // description, rather than as a truncated tag.
        EXPECT_EQ(e.kind(), TaggerError::Kind::sizeLimitExceeded);
        EXPECT_TRUE(e.errorDescription().startsWith(QStringLiteral("The tag cannot be written: ")));
    }
}

// ---- frames carried over from an old tag ---------------------------------------------------

QByteArray be32(quint32 v)
{
    // Writes the most significant byte first, matching the ID3v2.3 frame size field.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

QByteArray frame23(const char *id, const QByteArray &body, const QByteArray &flags = QByteArray(2, '\0'))
{
    // The default flags argument gives the two zero flag bytes of an ID3v2.3 frame header.
    return QByteArray(id, 4) + be32(quint32(body.size())) + flags + body;
}

QByteArray frame24(const char *id, const QByteArray &body, char format = 0)
{
    // An ID3v2.4 frame header: synchsafe size, a zero status byte, then the format-flags byte
    // given by format.
    return QByteArray(id, 4) + ID3v2TagBuilder::synchsafe(quint32(body.size())) + QByteArray(1, '\0')
        + QByteArray(1, format) + body;
}

QByteArray tag(int version, const QByteArray &frames, int padding = 0)
{
    const QByteArray area = frames + QByteArray(padding, '\0');
    // Byte 3 is the major version, followed by a zero revision byte and a zero flags byte; the
    // size covers the frames and the padding.
    return QByteArray("ID3", 3) + char(version) + QByteArray(2, '\0') + ID3v2TagBuilder::synchsafe(quint32(area.size()))
        + area;
}

TEST(ID3v2TagBuilder, CarriesOtherProgramsFramesFromAnID3v23Tag)
{
    const QByteArray geob = frame23("GEOB", QByteArray("\0application/x-cue\0cues\0desc\0\x01\x02\x03", 30));
    const QByteArray priv = frame23("PRIV", QByteArray("owner\0\xAA\xBB", 8));
    const QByteArray popm = frame23("POPM", QByteArray("me@x\0\xC4\0\0\0\x05", 10));
    const QByteArray txxx = frame23("TXXX", QByteArray("\0REPLAYGAIN_TRACK_GAIN\0-6.5 dB", 30));
    const QByteArray uslt = frame23("USLT", QByteArray("\0engdesc\0words", 14));
    const QByteArray itunes = frame23("COMM", QByteArray("\0engiTunNORM\0 0000", 18));
    const QByteArray own = frame23("TIT2", QByteArray("\0old", 4)) + frame23("COMM", QByteArray("\0eng\0old", 8))
        + frame23("APIC", QByteArray("\0image/png\0\x03\0PNG", 16)) + frame23("TYER", QByteArray("\0" "1999", 5));
    // own.left(14) is the 10-byte TIT2 header plus its 4-byte body, so GEOB and PRIV sit between
    // the builder's own frames; 64 bytes of padding check that the walk stops at zeros.
    const QByteArray old = tag(3, own.left(14) + geob + priv + own.mid(14) + popm + txxx + uslt + itunes, 64);
    // The TIT2, the undescribed English COMM, the APIC and the TYER belong to fields the builder
    // writes itself and are dropped; the described COMM and the other programs' frames keep their
    // original order.
    EXPECT_EQ(ID3v2TagBuilder::carriedFrames(old), geob + priv + popm + txxx + uslt + itunes);

    // They follow the builder's own frames; without an old tag nothing changes.
    AudioMetadata m;
    m.title = QStringLiteral("A");
    const QByteArray plain = ID3v2TagBuilder::build(m, std::nullopt);
    const QByteArray withCarried = ID3v2TagBuilder::build(m, std::nullopt, geob);
    // Carried bytes are appended after the builder's own frames unchanged, without any
    // re-encoding.
    EXPECT_EQ(withCarried.mid(10), plain.mid(10) + geob);
    // The tag size counts the 17-byte TIT2 frame plus the carried bytes.
    EXPECT_EQ(withCarried.mid(6, 4), ID3v2TagBuilder::synchsafe(quint32(17 + geob.size())));
}

TEST(ID3v2TagBuilder, ID3v24FramesStayID3v24ByteForByte)
{
    const QByteArray utf8Txxx = frame24("TXXX", QByteArray("\x03Gain\0-1 dB", 11));
    // Format flag 0x01 marks a frame with a data-length indicator and 0x02 marks an unsynchronised
    // frame; both must survive without being decoded.
    const QByteArray lengthIndicated = frame24("PRIV", QByteArray("\0\0\0\x04" "ab\0c", 8), 0x01);
    const QByteArray unsynced = frame24("PRIV", QByteArray("x\0\xFF\0\x00", 5), 0x02);
    const QByteArray tdrc = frame24("TDRC", QByteArray("\x03" "2001-02-03", 11));
    const QByteArray tdor = frame24("TDOR", QByteArray("\x03" "1987-05-01", 11));
    const QByteArray old = tag(4, utf8Txxx + lengthIndicated + tdrc + unsynced + tdor);

    // carriedTag also reports the old tag's major version, which decides the form of the new tag.
    const ID3v2TagBuilder::CarriedFrames carried = ID3v2TagBuilder::carriedTag(old);
    EXPECT_EQ(carried.version, 4);
    // The recording time goes with the year the builder writes; the rest stays as it was.
    EXPECT_EQ(carried.frames.toHex(' '), (utf8Txxx + lengthIndicated + unsynced + tdor).toHex(' '));

    // A tag unsynchronised as a whole: each kept frame says so in its own flags.
    QByteArray unsyncedTag = tag(4, utf8Txxx);
    // Byte 5 is the tag flags; 0x80 marks the whole tag as unsynchronised.
    unsyncedTag[5] = char(0x80);
    QByteArray flagged = utf8Txxx;
    // Byte 9 is the frame's format-flags byte; the carried frame gets 0x02 so its bytes still read
    // correctly once they are outside the unsynchronised tag.
    flagged[9] = char(0x02);
    EXPECT_EQ(ID3v2TagBuilder::carriedFrames(unsyncedTag).toHex(' '), flagged.toHex(' '));

    // The new tag is an ID3v2.4 tag: synchsafe frame sizes, UTF-8 texts, the year as TDRC.
    AudioMetadata m;
    m.title = QStringLiteral("A");
    m.year = 2001;
    // Passing a version-4 carried set switches build to ID3v2.4: synchsafe frame sizes, UTF-8 text
    // with encoding byte 0x03, TDRC in place of TYER, and 1024 zero bytes of padding after the
    // carried frames.
    const QByteArray built = ID3v2TagBuilder::build(m, std::nullopt, carried);
    EXPECT_EQ(built.left(6), QByteArray("ID3\x04\0\0", 6));
    EXPECT_EQ(built.mid(10).toHex(' '),
              (frame24("TIT2", QByteArray("\x03" "A", 2)) + frame24("TDRC", QByteArray("\x03" "2001", 5)) + carried.frames
               + QByteArray(1024, '\0'))
                  .toHex(' '));
}

// ID3v2.4 keeps several values of a frame as a null-separated list; the reader shows them
// joined by "; ", and a write gives them back as the list they were.
TEST(ID3v2TagBuilder, ID3v24ListsOfValuesAreWrittenAsLists)
{
    AudioMetadata m;
    m.artist = QStringLiteral("Artist A; Artist B");
    m.genre = QStringLiteral("Rock; Pop");
    m.composer = QStringLiteral("One; Two");
    m.title = QStringLiteral("Not; a list");
    m.comments = QStringLiteral("Kommentar");
    // An empty carried set marked version 4 makes build write ID3v2.4 without carrying anything
    // over.
    const QByteArray built = ID3v2TagBuilder::build(m, std::nullopt, ID3v2TagBuilder::CarriedFrames{4, {}, {}});
    const QByteArray frames = built.mid(10);
    // The title is not treated as a list, so its semicolon stays in the text.
    EXPECT_TRUE(frames.contains(frame24("TIT2", QByteArray("\x03Not; a list", 12)))) << frames.toHex(' ').toStdString();
    EXPECT_TRUE(frames.contains(frame24("TPE1", QByteArray("\x03" "Artist A\0Artist B", 18))));
    EXPECT_TRUE(frames.contains(frame24("TCON", QByteArray("\x03Rock\0Pop", 9))));
    EXPECT_TRUE(frames.contains(frame24("TCOM", QByteArray("\x03One\0Two", 8))));
    EXPECT_TRUE(frames.contains(frame24("COMM", QByteArray("\x03" "eng\0Kommentar", 14))));
    // ID3v2.3 has no such list: the text stays as it is.
    EXPECT_TRUE(ID3v2TagBuilder::build(m, std::nullopt).contains(QByteArray("A\0;\0 \0A\0", 8)));
}

TEST(ID3v2TagBuilder, UnreadableOrOldTagsCarryNothing)
{
    // An empty input is not a tag, so nothing is carried.
    EXPECT_TRUE(ID3v2TagBuilder::carriedFrames(QByteArray()).isEmpty());
    // An unknown major version is read as no usable tag, and the reported version falls back to 3.
    EXPECT_EQ(ID3v2TagBuilder::carriedTag(tag(5, QByteArray("TIT2\0\0\0\x02\0\0\0A", 12))).version, 3);
    // A frame whose size runs past the tag ends the walk.
    EXPECT_TRUE(ID3v2TagBuilder::carriedFrames(tag(3, QByteArray("PRIV\0\0\x10\0\0\0ab", 12))).isEmpty());
}

} // namespace
