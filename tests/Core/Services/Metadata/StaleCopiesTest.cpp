/*
 * Checks which copies of tag data go stale when a file is retagged and how each container handles
 * them. ID3 frames are filtered by carriedTag and carriedFrames under CarryOptions. WAV INFO
 * entries and AIFF text chunks are rewritten by planWAV and planAIFF, and assemble turns a plan
 * and a BufferSource into the output bytes. Trailing ID3v1 tags are removed only when planMP3 is
 * asked to, and requireAudioContent rejects content that does not match the audio its file
 * extension names. Old tags are built by hand as ID3v2.3 or ID3v2.4, and carried frames are
 * compared as hex so that mismatches show their bytes.
 */
#include "Core/Models/TagFields.h"
#include "Core/Services/Metadata/ID3v2TagBuilder.h"
#include "Core/Services/Metadata/NativeContainerTagger.h"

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
QByteArray chunk(const char *id, const QByteArray &data, bool little)
{
    QByteArray c = QByteArray(id, 4) + (little ? le32(quint32(data.size())) : be32(quint32(data.size()))) + data;
    if (data.size() & 1)
        c.append('\0');
    return c;
}
QByteArray frame(const char *id, const QByteArray &body, int version)
{
    // Version 4 writes a synchsafe size; for bodies under 128 bytes both forms give the same four
    // bytes.
    const QByteArray size = version == 4 ? ID3v2TagBuilder::synchsafe(quint32(body.size())) : be32(quint32(body.size()));
    return QByteArray(id, 4) + size + QByteArray(2, '\0') + body;
}
QByteArray tag(int version, const QByteArray &frames)
{
    return QByteArray("ID3", 3) + char(version) + QByteArray(2, '\0') + ID3v2TagBuilder::synchsafe(quint32(frames.size()))
        + frames;
}

QByteArray utf8(const char *text, qsizetype n)
{
    // Prefixes encoding byte 0x03, which marks UTF-8 text in ID3v2.4.
    return QByteArray(1, '\x03') + QByteArray(text, n);
}
QByteArray utf8(const QByteArray &bytes)
{
    return QByteArray(1, '\x03') + bytes;
}

// An ID3v2.4 tag stays one: its frames keep their own form, byte for byte; only the date of a
// changed year, the positions a rewrite makes wrong and a replaced cover go.
TEST(StaleCopies, ID3v24FramesKeepTheirOwnForm)
{
    using Options = ID3v2TagBuilder::CarryOptions;
    const QByteArray frontPng("image/png\0\x03", 11);
    const QByteArray backJpeg("image/jpeg\0\x04", 12);
    // A full recording time: it is kept only when the year is unchanged, because a new year comes
    // with a TDRC that build writes itself.
    const QByteArray tdrc = frame("TDRC", utf8("2021-03-05T12:30:00", 19), 4);
    const QByteArray people = frame("TIPL", utf8("producer\0P\0", 11), 4) + frame("TMCL", utf8("guitar\0G", 8), 4);
    const QByteArray sorts = frame("TSOP", utf8("Sort", 4), 4) + frame("TMOO", utf8("Calm", 4), 4);
    const QByteArray rva2 = frame("RVA2", QByteArray("track\0\x01\x02\x00\x00", 10), 4);
    // The picture type byte after the MIME type is 0x03 here and 0x04 in the back-cover pictures;
    // only type 0x03 counts as the front cover.
    const QByteArray front = frame("APIC", utf8(frontPng + QByteArray("Front\0PNG", 9)), 4);
    const QByteArray back = frame("APIC", utf8(backJpeg + QByteArray("Back\0JPG", 8)), 4);
    // Both pictures have type 0x04, so with no front cover present the first picture is treated as
    // the one being replaced.
    const QByteArray one = frame("APIC", utf8(backJpeg + QByteArray("One\0A", 5)), 4);
    const QByteArray two = frame("APIC", utf8(backJpeg + QByteArray("Two\0B", 5)), 4);
    const struct Case {
        const char *name;
        QByteArray frames; // ID3v2.4 frames
        Options options;
        QByteArray expected;
    } cases[] = {
        {"the recording time of an unchanged year", tdrc, {.keepDateDetails = true}, tdrc},
        {"the recording time of a changed year", tdrc, {}, {}},
        {"the original release time", frame("TDOR", utf8("1999-05-01", 10), 4), {}, frame("TDOR", utf8("1999-05-01", 10), 4)},
        {"involved people and musicians", people, {}, people},
        {"sort names and mood", sorts, {}, sorts},
        {"relative volume", rva2, {}, rva2},
        {"positions a rewrite makes wrong",
         frame("SEEK", QByteArray("\0\0\0\x10", 4), 4) + frame("ASPI", QByteArray(10, '\x01'), 4), {}, {}},
        {"the front cover replaced, the back cover kept", front + back, {.keepOtherPictures = true}, back},
        {"no picture typed as the front cover: the first one is it", one + two, {.keepOtherPictures = true}, two},
        {"every picture kept", front, {.keepPictures = true}, front},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an ID3v2.4 tag and must keep version 4, so carried frames keep
        // their synchsafe sizes and UTF-8 texts.
        const ID3v2TagBuilder::CarriedFrames carried = ID3v2TagBuilder::carriedTag(tag(4, c.frames), c.options);
        EXPECT_EQ(carried.version, 4);
        EXPECT_EQ(carried.frames.toHex(' '), c.expected.toHex(' '));
    }
    // The same frames in an ID3v2.3 tag (as earlier writers left them) stay as they are too.
    const QByteArray tsop = frame("TSOP", QByteArray("\0Sort", 5), 3);
    // The same sort-name frame in an ID3v2.3 tag, with a plain size and encoding byte 0, is
    // carried unchanged too.
    EXPECT_EQ(ID3v2TagBuilder::carriedFrames(tag(3, tsop)).toHex(' '), tsop.toHex(' '));
}

// Other names of our fields go with the old tag; other programs' frames and, when asked, the
// pictures stay.
TEST(StaleCopies, AliasFramesOfOurFieldsAreNotCarriedOver)
{
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const char enc = version == 4 ? '\x03' : '\0';
        // The encoding byte matches the tag version: UTF-8 in version 4, the zero encoding in
        // version 3.
        const QByteArray grp1 = frame("GRP1", QByteArray(1, enc) + "old grouping", version);
        const QByteArray grouping = frame("TXXX", QByteArray(1, enc) + QByteArray("grouping\0old", 12), version);
        const QByteArray bpm = frame("TXXX", QByteArray(1, enc) + QByteArray("BPM\0" "99", 6), version);
        const QByteArray replayGain = frame("TXXX", QByteArray(1, enc) + QByteArray("REPLAYGAIN_TRACK_GAIN\0-1 dB", 27), version);
        const QByteArray picture = frame("APIC", QByteArray("\0image/png\0\x03\0PNG", 16), version);
        const QByteArray old = tag(version, grp1 + replayGain + grouping + picture + bpm);

        const QByteArray carried = ID3v2TagBuilder::carriedFrames(old);
        // GRP1 comes first in the old tag but is dropped, so the replay-gain TXXX now leads; TXXX
        // frames named grouping or BPM are other names of our own fields and go as well.
        EXPECT_TRUE(carried.startsWith("TXXX")) << carried.toStdString();
        EXPECT_FALSE(carried.contains("GRP1"));
        EXPECT_FALSE(carried.contains("grouping"));
        EXPECT_FALSE(carried.contains("BPM"));
        EXPECT_FALSE(carried.contains("APIC"));

        const QByteArray kept = ID3v2TagBuilder::carriedFrames(old, {.keepPictures = true});
        // The 16-byte body gives the same size bytes in both versions, so a version-3 frame
        // matches what either tag carries.
        EXPECT_TRUE(kept.endsWith(frame("APIC", QByteArray("\0image/png\0\x03\0PNG", 16), 3)));
    }
}

// Of several comments only the one the tag reader shows (the first without a description) is
// the comment field; comments in other languages and other programs' described ones stay.
TEST(StaleCopies, OnlyTheCommentTheReaderShowsIsOurs)
{
    const qv::TagField *comments = nullptr;
    // Finds the comments field by comparing its pointer-to-member, because CarryOptions names
    // fields by their TagField address.
    for (const qv::TagField &field : qv::tagFields())
        if (field.text == &AudioMetadata::comments)
            comments = &field;
    ASSERT_TRUE(comments);
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const QByteArray itunes = frame("COMM", QByteArray("\0engiTunNORM\0 0000", 18), version);
        const QByteArray english = frame("COMM", QByteArray("\0eng\0English", 12), version);
        const QByteArray german = frame("COMM", QByteArray("\0deu\0Deutsch", 12), version);
        const QByteArray french = frame("COMM", QByteArray("\0fra\0Fran\xE7" "ais", 12), version);
        const QByteArray old = tag(version, itunes + english + german + french);

        // The undescribed English comment is the one shown as the comment field, so it is dropped;
        // the described comment and the comments in other languages stay.
        EXPECT_EQ(ID3v2TagBuilder::carriedFrames(old).toHex(' '), (itunes + german + french).toHex(' '));
        const ID3v2TagBuilder::CarriedFrames unchanged = ID3v2TagBuilder::carriedTag(old, {.unchangedFields = {comments}});
        // Marking the comments field as unchanged keeps its old frame, and keptFields reports that
        // field back.
        EXPECT_EQ(unchanged.frames.toHex(' '), (itunes + english + german + french).toHex(' '));
        EXPECT_EQ(unchanged.keptFields, std::vector<const qv::TagField *>{comments});
    }
}

TEST(StaleCopies, WavInfoKeepsOtherProgramsEntriesAndTakesOursBeside)
{
    const QByteArray fmt = chunk("fmt ", QByteArray(16, 'f'), true);
    const QByteArray data = chunk("data", QByteArray(6, 'd'), true);
    const QByteArray software = chunk("ISFT", QByteArray("Foreign 1.0\0", 12), true);
    // The 5-byte body is odd, so the pad byte must be carried over along with the entry.
    const QByteArray odd = chunk("IENG", QByteArray("Eng\0x", 5), true); // odd length: padded
    const QByteArray info = chunk("LIST", "INFO" + chunk("INAM", "old\0", true) + software + chunk("IPRT", "3\0", true)
                                              + odd + chunk("ICMT", "old comment", true),
                                  true);
    const QByteArray body = fmt + info + data;
    const QByteArray file = "RIFF" + le32(quint32(4 + body.size())) + "WAVE" + body;
    const BufferSource source(file);
    auto riff = [](const QByteArray &chunks) { return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks; };

    struct Case {
        const char *name;
        std::optional<std::vector<InfoEntry>> ours;
        QByteArray expectedInfo; // empty: no INFO list at all
    } cases[] = {
        {"no INFO wanted", std::nullopt, {}},
        {"only other programs' entries", std::vector<InfoEntry>{}, chunk("LIST", "INFO" + software + odd, true)},
        {"ours beside them",
         std::vector<InfoEntry>{{"INAM", QStringLiteral("Новый")}, {"ITRK", QStringLiteral("7")}},
         chunk("LIST",
               "INFO" + software + odd + chunk("INAM", QStringLiteral("Новый").toUtf8() + '\0', true) + chunk("ITRK", QByteArray("7\0", 2), true),
               true)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // INAM, IPRT and ICMT entries are treated as ours and dropped, while ISFT and IENG stay;
        // our new entries go after them as UTF-8 text ending in a NUL.
        const Plan plan = planWAV("TAG", source, c.ours);
        EXPECT_EQ(assemble(plan, source).toHex(' ').toStdString(),
                  riff(fmt + c.expectedInfo + data + chunk("id3 ", "TAG", true)).toHex(' ').toStdString());
        // plan.size() must equal the assembled length, so the output size is known before any
        // bytes are assembled.
        EXPECT_EQ(plan.size(), assemble(plan, source).size());
    }

    // A list of our fields alone goes: readers that find one would ignore the ID3 chunk.
    const QByteArray oursOnly = fmt + chunk("LIST", "INFO" + chunk("INAM", "old\0", true), true) + data;
    const QByteArray ownFile = "RIFF" + le32(quint32(4 + oursOnly.size())) + "WAVE" + oursOnly;
    const BufferSource own(ownFile);
    // With no foreign entries left, no INFO list is written even though new entries were given,
    // and only the id3 chunk carries the tags.
    EXPECT_EQ(assemble(planWAV("TAG", own, std::vector<InfoEntry>{{"INAM", QStringLiteral("x")}}), own),
              riff(fmt + data + chunk("id3 ", "TAG", true)));
}

TEST(StaleCopies, AiffTextChunksOfEditedFieldsTakeTheNewTextAndTheId3v1TagGoesWhenAsked)
{
    const QByteArray comm = chunk("COMM", QByteArray(18, 'c'), false);
    const QByteArray ssnd = chunk("SSND", QByteArray(8, 's'), false);
    const QByteArray appl = chunk("APPL", "fore\x01", false);
    const QByteArray text = chunk("NAME", "old", false) + chunk("AUTH", "old", false) + chunk("(c) ", "old", false)
        + chunk("ANNO", "old", false) + chunk("ANNO", "second", false) + chunk("name", "kept", false);
    const QByteArray body = "AIFF" + comm + text + ssnd + appl;
    const QByteArray aiff = "FORM" + be32(quint32(body.size())) + body;
    const BufferSource aiffSource(aiff);
    // The title and the comment were edited (the comment removed); the artist and copyright
    // chunks stay byte for byte.
    const QByteArray expectedBody = "AIFF" + comm + chunk("NAME", "New title", false) + chunk("AUTH", "old", false)
        + chunk("(c) ", "old", false) + chunk("name", "kept", false) + ssnd + appl + chunk("ID3 ", "TT", false);
    // NAME takes the new text in place, an empty ANNO text removes both ANNO chunks, and the
    // lowercase "name" is not matched and stays.
    EXPECT_EQ(assemble(planAIFF("TT", aiffSource, {.aiffTexts = {{"NAME", "New title"}, {"ANNO", ""}}}), aiffSource),
              "FORM" + be32(quint32(expectedBody.size())) + expectedBody);
    // Without an edited text field every text chunk stays.
    const QByteArray keptBody = "AIFF" + comm + text + ssnd + appl + chunk("ID3 ", "TT", false);
    // Without edited text fields the plan keeps every chunk and gives the same bytes as
    // applyToAIFF.
    EXPECT_EQ(assemble(planAIFF("TT", aiffSource), aiffSource), "FORM" + be32(quint32(keptBody.size())) + keptBody);
    EXPECT_EQ(assemble(planAIFF("TT", aiffSource), aiffSource), applyToAIFF("TT", aiff));

    const QByteArray audio(300, 'a');
    // An ID3v1 tag is 128 bytes, "TAG" and 125 more; an extended tag of "TAG+" and 223 bytes comes
    // directly before it.
    const QByteArray v1 = "TAG" + QByteArray(125, 'v');
    const QByteArray extended = "TAG+" + QByteArray(223, 'e');
    struct Case {
        const char *name;
        QByteArray file;
        QByteArray kept;
    } cases[] = {
        {"ID3v1", audio + v1, audio},
        {"extended ID3v1", audio + extended + v1, audio},
        {"\"TAG\" that is not at the end", audio + v1 + "x", audio + v1 + "x"},
        {"a file too short for one", QByteArray("TAG") + QByteArray(100, 'v'), QByteArray("TAG") + QByteArray(100, 'v')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BufferSource source(c.file);
        // The file has no leading ID3v2 tag, so with id3v1 set only the trailing tag or tags are
        // removed.
        EXPECT_EQ(assemble(planMP3("NEW", source, {.id3v1 = true}), source), "NEW" + c.kept);
        EXPECT_EQ(assemble(planMP3("NEW", source), source), "NEW" + c.file); // the plain byte rule keeps it
    }
}

TEST(StaleCopies, ContentMustBeTheAudioTheRuleExpects)
{
    // Four header bytes and 413 zero bytes make a 417-byte MPEG frame; the 100-byte cut below
    // keeps the header but not the length it announces.
    const QByteArray mpegFrame = QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(413, '\0');
    const QByteArray adtsFrame = QByteArray("\xFF\xF1\x50\x80\x02\x1F\xFC", 7) + QByteArray(9, '\0'); // 16 bytes
    const QByteArray header10("ID3\x03\0\0\0\0\0\0", 10);
    struct Case {
        const char *name;
        QByteArray content;
        const char *extension;
        bool accepted;
    } cases[] = {
        {"two MPEG frames", mpegFrame + mpegFrame, "mp3", true},
        {"a tag, then MPEG frames", header10 + mpegFrame + mpegFrame, "mp3", true},
        {"one MPEG frame that ends the file", mpegFrame, "mp3", true},
        {"a frame header over too few bytes", mpegFrame.left(100), "mp3", false},
        {"ADTS frames", adtsFrame + adtsFrame + adtsFrame, "aac", true},
        {"text", "just some words", "aac", false},
        {"nothing", {}, "mp3", false},
        {"a tag alone", header10, "mp3", false},
        {"AIFF with COMM", "FORM" + be32(12) + "AIFF" + chunk("COMM", "", false), "aiff", true},
        {"AIFC with COMM", "FORM" + be32(12) + "AIFC" + chunk("COMM", "", false), "aif", true},
        {"AIFF without COMM", "FORM" + be32(4) + "AIFF", "aif", false},
        {"WAV with fmt", "RIFF" + le32(12) + "WAVE" + chunk("fmt ", "", true), "wav", true},
        {"WAV without fmt", "RIFF" + le32(4) + "WAVE", "wav", false},
        {"MPEG frames under a WAV name", mpegFrame + mpegFrame, "wav", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BufferSource source(c.content);
        bool accepted = true;
        try {
            // The layout comes from the content, and the extension names the audio expected; any
            // refusal must be of kind malformedFile.
            requireAudioContent(source, layoutOf(source), QLatin1String(c.extension));
        } catch (const TaggerError &e) {
            accepted = false;
            EXPECT_EQ(e.kind(), TaggerError::Kind::malformedFile);
        }
        EXPECT_EQ(accepted, c.accepted);
    }
}

} // namespace
