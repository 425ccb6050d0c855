/*
 * Tests the byte rules that place a new ID3 tag into a container: MP3 replaces only a leading
 * ID3v2 tag, AIFF and WAV drop old ID3 chunks and append a single new one, and the FORM or RIFF
 * length is recomputed from what is written. Files are built by hand with big- or little-endian
 * chunk helpers, and the outputs are compared as whole byte arrays. Files whose chunk sizes do not
 * fit the data must be refused with TaggerError kind malformedFile and an exact reason, before any
 * bytes are rewritten. layoutOf and existingTag are checked for how they pick the layout from
 * content and find the old tag.
 */
#include "Core/Services/Metadata/NativeContainerTagger.h"
#include "Core/Services/Metadata/ID3v2TagBuilder.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

using namespace NativeContainerTagger;

QByteArray be32(quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}
QByteArray le32(quint32 v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(b, 4);
}
QByteArray chunk(const char *id, const QByteArray &data, bool little = false)
{
    // Each chunk is an id, a 4-byte size in the container's byte order, and the data; an odd data
    // length gets one pad byte that the size does not count.
    QByteArray c = QByteArray(id, 4) + (little ? le32(quint32(data.size())) : be32(quint32(data.size()))) + data;
    if (data.size() & 1)
        c.append('\0');
    return c;
}
QByteArray form(const QByteArray &chunks, quint32 declared = 0)
{
    // A nonzero declared value overrides the FORM length, so tests can write a length that
    // disagrees with the content.
    return "FORM" + be32(declared ? declared : quint32(4 + chunks.size())) + "AIFF" + chunks;
}
QByteArray oldID3(quint32 size, bool footer, char version = 3)
{
    // A bare ID3v2 header without frames: version byte, zero revision, flags with 0x10 as the
    // footer bit, then the synchsafe size.
    return QByteArray("ID3", 3) + version + '\0' + char(footer ? 0x10 : 0) + ID3v2TagBuilder::synchsafe(size);
}
// An ID3v2.4 footer: the header's copy with "3DI" in front.
QByteArray footerOf(quint32 size)
{
    // The 0x10 footer flag is copied from the header; the footer adds 10 bytes after the tag.
    return QByteArray("3DI\x04\x00\x10", 6) + ID3v2TagBuilder::synchsafe(size);
}

TEST(NativeContainerTagger, MP3RuleReplacesOnlyTheLeadingTag)
{
    const QByteArray tag = "NEWTAG";
    const QByteArray tail(200, 'a');
    struct Case {
        const char *name;
        QByteArray file;
        qsizetype removed;
    } cases[] = {
        {"no tag", tail, 0},
        {"size 100 with a footer", oldID3(100, true, 4) + QByteArray(100, 'f') + footerOf(100) + tail, 120},
        {"size 100 without footer", oldID3(100, false) + tail, 110},
        // A footer flag without the footer: the 10 bytes after the tag are audio.
        {"ID3v2.3 with the footer flag", oldID3(100, true) + tail, 110},
        {"ID3v2.4 with the footer flag but no \"3DI\"", oldID3(100, true, 4) + tail, 110},
        {"size past the end is kept", oldID3(10000, false) + tail, 0},
        {"nine bytes that begin with ID3", QByteArray("ID3\x03\0\0\0\0\0", 9), 0},
        {"a file that is only a tag", oldID3(4, false) + "abcd", 14},
        {"a second tag and an ID3v1 tag stay", oldID3(2, false) + "xx" + oldID3(2, false) + "yy" + "TAG" + tail, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The result is always the new tag followed by the file minus its first removed bytes,
        // e.g. 120 = 10-byte header + 100 tag bytes + 10-byte footer.
        EXPECT_EQ(applyToMP3(tag, c.file), tag + c.file.mid(c.removed));
    }
}

TEST(NativeContainerTagger, AIFFRuleDropsOldTagChunksAndAppendsOne)
{
    const QByteArray comm = chunk("COMM", QByteArray(18, 'c'));
    const QByteArray ssnd = chunk("SSND", QByteArray(9, 's')); // odd: padded
    const QByteArray mark = chunk("MARK", "mk");
    // Uppercase and lowercase ID3 chunks are both removed, wherever they appear between the audio
    // chunks.
    const QByteArray file = form(comm + chunk("ID3 ", "old1") + ssnd + chunk("id3 ", "old2") + chunk("ID3 ", "x") + mark);
    const QByteArray tag = "ODD"; // odd length: one pad byte
    // The replacement chunk is always "ID3 " and goes at the end; its 3-byte body gets one pad
    // byte.
    const QByteArray expectedChunks = comm + ssnd + mark + chunk("ID3 ", tag);
    EXPECT_EQ(applyToAIFF(tag, file), "FORM" + be32(quint32(4 + expectedChunks.size())) + "AIFF" + expectedChunks);
    // existingTag returns the body of the first ID3 chunk only, without its chunk header.
    EXPECT_EQ(existingTag(file), "old1");
}

TEST(NativeContainerTagger, AIFFLengthsAlwaysDescribeWhatIsWritten)
{
    struct Case {
        const char *name;
        QByteArray file;
        QByteArray expectedChunks;
    } cases[] = {
        {"wrong FORM length", form(chunk("COMM", "abcd"), 9999), chunk("COMM", "abcd") + chunk("ID3 ", "TT")},
        {"header and form type only", form({}), chunk("ID3 ", "TT")},
        {"trailing bytes that cannot hold a header", form(chunk("COMM", "ab") + "xyz"), chunk("COMM", "ab") + chunk("ID3 ", "TT")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applyToAIFF("TT", c.file), "FORM" + be32(quint32(4 + c.expectedChunks.size())) + "AIFF" + c.expectedChunks);
    }
}

// Sizes that do not fit together: any rewrite would write new sizes into the audio, move it
// or cut it, so the file is refused as it is.
TEST(NativeContainerTagger, ChunkSizesThatDoNotFitTheFileAreRefused)
{
    const QByteArray tag = oldID3(4, false) + "abcd"; // a 14-byte tag
    const QByteArray comm = chunk("COMM", QByteArray(18, 'c'));
    const QByteArray ssnd = chunk("SSND", QByteArray(8, '\0') + QByteArray(64, 's'));
    const QByteArray fmt = chunk("fmt ", QByteArray(16, 'f'), true);
    const QByteArray pcm = QByteArray("\x01\x80\xfe\x7f", 4).repeated(32);
    auto wav = [](const QByteArray &body) { return "RIFF" + le32(quint32(4 + body.size())) + "WAVE" + body; };
    struct Case {
        const char *name;
        QByteArray file;
        const char *reason; // nullptr: accepted
    } cases[] = {
        {"AIFF: a chunk that runs past the end", form(comm + QByteArray("SSND") + be32(1000) + "short"),
         "the \u201CSSND\u201D chunk runs past the end of the file"},
        {"WAV: data size 0 and the audio after it", wav(fmt + QByteArray("data") + le32(0) + pcm),
         "the \u201Cdata\u201D chunk declares a size of 0 but audio follows it"},
        {"WAV: data size left at its maximum", wav(fmt + QByteArray("data") + le32(0xFFFFFFFF) + pcm),
         "the \u201Cdata\u201D chunk runs past the end of the file"},
        {"AIFF: sound data size 0 and the audio after it", form(comm + QByteArray("SSND") + be32(0) + pcm),
         "the \u201CSSND\u201D chunk declares a size of 0 but audio follows it"},
        {"AIFF: ID3 chunk shorter than its tag", form(comm + QByteArray("ID3 ") + be32(8) + tag + ssnd),
         "the size of the \u201CID3 \u201D chunk does not match the tag it holds"},
        {"AIFF: ID3 chunk that takes in the sound data",
         form(comm + QByteArray("ID3 ") + be32(quint32(tag.size() + ssnd.size())) + tag + ssnd),
         "the size of the \u201CID3 \u201D chunk does not match the tag it holds"},
        {"AIFF: bytes where a chunk should be", form(comm + QByteArray("\x01\x02\x03\x04\0\0\0\0") + ssnd),
         "there is no valid chunk at byte 38"},
        {"AIFF: ID3 chunk padded with zeros", form(comm + chunk("ID3 ", tag + QByteArray(6, '\0')) + ssnd), nullptr},
        {"AIFF: zero bytes that end the file", form(comm + ssnd + QByteArray(64, '\0')), nullptr},
        {"WAV: an empty data chunk that ends the file", wav(fmt + chunk("data", {}, true)), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool isWav = c.file.startsWith("RIFF");
        try {
            const QByteArray out = isWav ? applyToWAV("TT", c.file) : applyToAIFF("TT", c.file);
            // An accepted case whose reason is set fails the test; streaming the null reason of an
            // accepted case is never reached because the expectation then holds.
            EXPECT_TRUE(c.reason == nullptr) << "accepted, but should be refused: " << c.reason;
            // What was kept is the file's own bytes, in place after the header.
            EXPECT_TRUE(out.startsWith(c.file.left(4)));
        } catch (const TaggerError &e) {
            // ASSERT stops this iteration when a refusal was not expected, so the later checks
            // never compare against a null reason.
            ASSERT_NE(c.reason, nullptr) << e.what();
            EXPECT_EQ(e.kind(), TaggerError::Kind::malformedFile);
            EXPECT_EQ(e.reason(), QString::fromUtf8(c.reason));
        }
    }
}

TEST(NativeContainerTagger, TooSmallAIFFIsRefused)
{
    try {
        // Eleven bytes are too few for the 12-byte FORM header and form type.
        applyToAIFF("TT", QByteArray("FORM\0\0\0\0AIF", 11));
        FAIL() << "no error";
    } catch (const TaggerError &e) {
        EXPECT_EQ(e.kind(), TaggerError::Kind::malformedFile);
        EXPECT_EQ(e.errorDescription(), QStringLiteral("The audio file structure could not be parsed: file too small."));
    }
}

TEST(NativeContainerTagger, WAVRuleUsesLittleEndianChunksAndDropsStaleTags)
{
    const QByteArray fmt = chunk("fmt ", QByteArray(16, 'f'), true);
    const QByteArray data = chunk("data", QByteArray(7, 'd'), true);
    const QByteArray info = chunk("LIST", "INFOINAM\x04\0\0\0old!", true);
    const QByteArray adtl = chunk("LIST", "adtlnote", true);
    // The INFO list holds only INAM, so it is dropped with the stale tags; the adtl list is kept
    // because it is not INFO.
    const QByteArray body = fmt + info + chunk("ID3 ", "old", true) + data + adtl + chunk("id3 ", "o2", true);
    const QByteArray file = "RIFF" + le32(quint32(4 + body.size())) + "WAVE" + body;
    ASSERT_EQ(layoutOf(file), Layout::wav);
    EXPECT_EQ(existingTag(file), "old");
    const QByteArray expected = fmt + data + adtl + chunk("id3 ", "NEW", true);
    // WAV writes a lowercase "id3 " chunk with a little-endian size and recomputes the RIFF length
    // the same way.
    EXPECT_EQ(applyToWAV("NEW", file), "RIFF" + le32(quint32(4 + expected.size())) + "WAVE" + expected);
}

TEST(NativeContainerTagger, LayoutFollowsContent)
{
    // Four bytes of "FORM" already select AIFF; a RIFF file is WAV only with the WAVE form type,
    // and anything else falls back to the MP3 rule.
    EXPECT_EQ(layoutOf("FORM"), Layout::aiff);
    EXPECT_EQ(layoutOf(QByteArray("RIFF\0\0\0\0WAVE", 12)), Layout::wav);
    EXPECT_EQ(layoutOf(QByteArray("RIFF\0\0\0\0AVI ", 12)), Layout::mp3);
    EXPECT_EQ(layoutOf("ID3\x03"), Layout::mp3);
    // For a leading tag, existingTag returns header and body together and excludes the bytes after
    // it.
    EXPECT_EQ(existingTag(oldID3(2, false) + "ab" + "rest"), oldID3(2, false) + "ab");
    // A declared size past the end of the data gives no existing tag.
    EXPECT_TRUE(existingTag(oldID3(200, false)).isEmpty());
}

} // namespace
