/*
 * Checks that the ID3 writer edits only what it is asked to, using ID3v2.2, v2.3 and v2.4 tags
 * built byte by byte in front of a plain MPEG stream. The builders produce frames with plain or
 * synchsafe sizes, unsynchronisation and zlib compression, and readTag splits a written tag back
 * into raw frames so they can be compared byte for byte. Each case writes tag plus audio to a
 * file, reads it through readMetadataItems and AudioMetadataExtractor, changes fields, and awaits
 * AudioMetadataWriter::write. It then checks that the audio after the tag is unchanged, the
 * padding is all zero and TagLib sees every frame. Further tests cover a trailing ID3v1 tag and
 * randomly mutated tags.
 */
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Platform/TagItems.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <iterator>
#include <random>
#include <map>

using namespace qv;

namespace {

using qvtest::readFile;

// ---- tags made byte by byte -----------------------------------------------------------------

QByteArray be(quint32 v, int n)
{
    // Emits the low n bytes of v, most significant first: be(300, 3) gives 00 01 2C, and bits
    // above n bytes are dropped.
    QByteArray out;
    for (int i = n - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}
QByteArray synchsafe(quint32 v)
{
    // Seven bits per byte with the top bit clear, so only values below 2^28 survive: 200 becomes
    // 00 00 01 48.
    return QByteArray(1, char((v >> 21) & 0x7F)) + char((v >> 14) & 0x7F) + char((v >> 7) & 0x7F) + char(v & 0x7F);
}
QByteArray frame22(const char *id, const QByteArray &body)
{
    // ID3v2.2 frame header: a 3-byte id and a 3-byte big-endian size, with no flag bytes.
    return QByteArray(id, 3) + be(quint32(body.size()), 3) + body;
}
QByteArray frame23(const char *id, const QByteArray &body, uchar format = 0)
{
    // ID3v2.3 frame header: a plain 4-byte size, then a zero status byte and the format flag byte.
    return QByteArray(id, 4) + be(quint32(body.size()), 4) + '\0' + char(format) + body;
}
QByteArray frame24(const char *id, const QByteArray &body, uchar format = 0)
{
    // Same layout as frame23, but the size is synchsafe as ID3v2.4 requires, so the two differ
    // once a body passes 127 bytes.
    return QByteArray(id, 4) + synchsafe(quint32(body.size())) + '\0' + char(format) + body;
}
QByteArray tagOf(int version, const QByteArray &area, uchar flags = 0)
{
    // The 10-byte tag header; its synchsafe size counts only the area, not the header itself.
    return QByteArray("ID3", 3) + char(version) + '\0' + char(flags) + synchsafe(quint32(area.size())) + area;
}
QByteArray latin1(const char *s)
{
    // Encoding byte 0 (ISO-8859-1) and the text with no terminator; the argument is a C string, so
    // text with embedded NULs must be built as a QByteArray instead.
    return QByteArray(1, '\0') + s;
}
QByteArray utf8(const QByteArray &s)
{
    // Encoding byte 3 (UTF-8) in front of the text, which may hold NUL separators.
    return QByteArray(1, '\x03') + s;
}
// zlib data as ID3v2 compressed frames hold it (qCompress puts a size in front).
QByteArray zlib(const QByteArray &data)
{
    // Removing qCompress's 4-byte length leaves the bare zlib stream; the uncompressed size is
    // written separately by the callers.
    return qCompress(data).mid(4);
}
// Every FF is followed by a 00 where a false sync or an FF 00 could be read.
QByteArray unsynchronise(const QByteArray &in)
{
    // Examples: FF E0 becomes FF 00 E0, FF 00 becomes FF 00 00, and an FF at the very end gets a
    // 00 after it.
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        out.append(in[i]);
        if (uchar(in[i]) == 0xFF && (i + 1 == in.size() || uchar(in[i + 1]) >= 0xE0 || in[i + 1] == '\0'))
            out.append('\0');
    }
    return out;
}
QByteArray resynchronise(const QByteArray &in)
{
    // Drops the 00 after every FF. This undoes unsynchronise exactly, because that function always
    // inserts a 00 after an FF that is followed by 00: FF 00 00 becomes FF 00.
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        out.append(in[i]);
        if (uchar(in[i]) == 0xFF && i + 1 < in.size() && in[i + 1] == '\0')
            ++i;
    }
    return out;
}

// Begins and ends with the JPEG SOI and EOI markers; its FF E0 pair forces a stuffed byte when the
// tag is unsynchronised.
const QByteArray kJpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(40, '\x11') + QByteArray("\xFF\xD9", 2);
// Starts with the PNG signature; the filler byte only makes the image distinct from the JPEG.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(40, '\x22');

// ---- reading a tag back ---------------------------------------------------------------------

struct ReadTag {
    // Major version from header byte 3; stays 0 when the input has no ID3 header.
    int version = 0;
    // Header plus area, plus 10 when the footer flag is set.
    qint64 end = 0;                 // where the audio starts
    std::vector<QByteArray> frames; // each with its header, the tag's unsynchronisation undone
    bool padding = false;           // nothing but zero bytes after the frames
};

// Walks the top-level frames only, so a CHAP's embedded frames stay inside its bytes; input too
// short or without "ID3" yields an empty result with padding false.
ReadTag readTag(const QByteArray &file)
{
    ReadTag t;
    if (file.size() < 10 || !file.startsWith("ID3"))
        return t;
    t.version = uchar(file[3]);
    const uchar flags = uchar(file[5]);
    // Decoded as a synchsafe number; the fuzz test never changes these four bytes, so end keeps
    // pointing at the audio.
    const qint64 size = (qint64(uchar(file[6])) << 21) | (qint64(uchar(file[7])) << 14) | (qint64(uchar(file[8])) << 7)
        | uchar(file[9]);
    t.end = 10 + size + ((flags & 0x10) ? 10 : 0);
    QByteArray area = file.mid(10, size);
    // Only v2.3 unsynchronises the whole area; v2.4 does it per frame, so its area is left as
    // stored.
    if ((flags & 0x80) && t.version == 3)
        area = resynchronise(area);
    // Reads four bytes from area, keeping `bits` bits of each: 8 for plain sizes, 7 for synchsafe
    // ones.
    auto number = [&area](qsizetype at, int bits) {
        qint64 v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << bits) | (uchar(area[at + i]) & ((1 << bits) - 1));
        return v;
    };
    qsizetype pos = 0;
    // In v2.3 the extended header's size leaves out its own 4 bytes, while in v2.4 it includes
    // them: be(6, 4) in v2.3 puts the first frame at 10.
    if (flags & 0x40)
        pos = t.version == 3 ? 4 + number(0, 8) : number(0, 7);
    // A zero byte where an id should start marks the beginning of the padding.
    while (pos + 10 <= area.size() && area[pos] != '\0') {
        // ID3v2.4 sizes are synchsafe; a size with a top bit set was written in plain binary
        // (as TagLib reads it).
        const bool plain = t.version == 3 || (area[pos + 4] | area[pos + 5] | area[pos + 6] | area[pos + 7]) & 0x80;
        const qint64 n = number(pos + 4, plain ? 8 : 7);
        // mid clips a frame whose size runs past the area, so the last frame may be short.
        t.frames.push_back(area.mid(pos, 10 + n));
        pos += 10 + n;
    }
    // True when only zero bytes follow the frames, including when none follow. A frame that
    // overruns the area makes the remaining count negative, so the result is false.
    t.padding = area.mid(pos).count('\0') == area.size() - pos;
    return t;
}

QByteArray md5(const QByteArray &bytes)
{
    // Hex digests make audio and binary item comparisons compact in failure output.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The front cover as the reader takes it: the first uncompressed picture typed as one, else the
// first picture.
QByteArray frontCover(const ReadTag &tag)
{
    QByteArray first;
    for (const QByteArray &f : tag.frames) {
        if (!f.startsWith("APIC"))
            continue;
        if (first.isEmpty())
            first = f;
        const qsizetype mimeEnd = f.indexOf('\0', 11);
        // Byte 9 is the format flags, and 0x88 covers the compression bit of both v2.3 (0x80) and
        // v2.4 (0x08). The MIME text starts at 11, after the encoding byte, and the picture type
        // byte after its NUL must be 3 (front cover).
        if ((uchar(f[9]) & 0x88) == 0 && mimeEnd > 0 && mimeEnd + 1 < f.size() && f[mimeEnd + 1] == '\x03')
            return f;
    }
    // Empty when the tag has no APIC frame.
    return first;
}

// The frames TagLib lists for the file's ID3v2 tag (chapters count as one frame each).
int tagLibFrameCount(const QString &file)
{
    // Opened read-only and parsed without audio properties, since only the tag is needed.
    TagLib::FileStream stream(QFile::encodeName(file).constData(), true);
    TagLib::MPEG::File mpeg(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    // Returns -1 when TagLib finds no ID3v2 tag, which can never equal a frame count.
    return mpeg.hasID3v2Tag() ? int(mpeg.ID3v2Tag()->frameList().size()) : -1;
}

// The reader's ID3 items, name → values in order.
std::map<QString, QStringList> id3Items(const QString &file)
{
    std::map<QString, QStringList> out;
    const auto items = readMetadataItems(QFile::encodeName(file));
    if (!items)
        return out;
    for (const MetadataItem &item : items->format) {
        if (!item.identifier.startsWith(QLatin1String("id3/")))
            continue;
        // Binary values are replaced by their MD5 so both kinds compare as strings; an item with
        // neither kind of value hashes the empty array.
        out[item.identifier] << (item.stringValue ? *item.stringValue
                                                  : QString::fromLatin1(md5(item.dataValue.value_or(QByteArray()))));
    }
    return out;
}

// ---- the fixtures ---------------------------------------------------------------------------

struct Fixture {
    const char *name;
    QByteArray tag;
    // Major version the rewritten tag must have: v2.2 input comes back as v2.3.
    int versionAfter;
    // Byte comparison of the frames that an edit leaves alone; not for a tag that is converted.
    bool sameVersion;
};

// iTunes up to version 7: ID3v2.2 with two pictures and its own comments.
QByteArray id3v22Tag()
{
    // The two PIC frames use 3-letter image formats with types 3 and 4, and the two iTunes COM
    // frames carry descriptions that must survive untouched.
    const QByteArray frames = frame22("TT2", latin1("Old title")) + frame22("TP1", latin1("Some Artist"))
        + frame22("TAL", latin1("Some Album")) + frame22("TYE", latin1("1999"))
        + frame22("COM", QByteArray("\0engiTunNORM\0 000001A2 00000193", 32))
        + frame22("COM", QByteArray("\0engiTunSMPB\0 00000000 00000210", 32))
        + frame22("COM", QByteArray("\0eng\0a comment", 14))
        + frame22("PIC", QByteArray("\0JPG\x03\0", 6) + kJpeg) + frame22("PIC", QByteArray("\0PNG\x04" "back\0", 10) + kPng);
    return tagOf(2, frames + QByteArray(32, '\0'));
}

// Picard's and mutagen's defaults: ID3v2.4 with chapters, synchronised lyrics in UTF-8, comments
// in three languages, multi-valued texts and compressed frames.
QByteArray id3v24Tag()
{
    // 192 bytes of title push the enclosing CHAP frame past 127 bytes, so its synchsafe size
    // differs from a plain one.
    const QByteArray longTitle = "Chapter one " + QByteArray(180, 'c');
    // CHAP body: element id "ch1", start 0 ms, end 5000 ms, both byte offsets all ones, then
    // embedded TIT2 and WXXX frames.
    const QByteArray chapter = frame24("CHAP", QByteArray("ch1\0", 4) + be(0, 4) + be(5000, 4) + be(0xFFFFFFFF, 4)
                                                   + be(0xFFFFFFFF, 4) + frame24("TIT2", utf8(longTitle))
                                                   + frame24("WXXX", utf8(QByteArray("\0https://example.org/1", 22))));
    // CTOC body: id "toc", flags 03 (top-level and ordered), one entry "ch1", and an embedded
    // title.
    const QByteArray toc = frame24("CTOC", QByteArray("toc\0\x03\x01" "ch1\0", 10) + frame24("TIT2", utf8("Contents")));
    // Language "eng", timestamp format 2 and content type 1, an empty descriptor, then each line
    // followed by its 4-byte time.
    const QByteArray sylt = frame24("SYLT", utf8(QByteArray("eng\x02\x01\0", 6) + QByteArray("first line\0", 11) + be(1000, 4)
                                                 + QByteArray("second line\0", 12) + be(2000, 4)));
    const QByteArray coverBody = QByteArray("\0image/png\0\x03\0", 13) + kPng;
    // Format 0x09 sets compression together with the data-length indicator, whose synchsafe value
    // is the uncompressed body size.
    const QByteArray compressedCover = frame24("APIC", synchsafe(quint32(coverBody.size())) + zlib(coverBody), 0x09);
    const QByteArray idBody = utf8(QByteArray("MusicBrainz Album Id\0" "0f4e1b6a-0000-4000-8000-000000000001", 57));
    const QByteArray compressedText = frame24("TXXX", synchsafe(quint32(idBody.size())) + zlib(idBody), 0x09);
    // Several frames hold multiple values separated by NUL, which v2.4 allows in text frames.
    const QByteArray frames = frame24("TIT2", utf8("Old title")) + frame24("TPE1", utf8(QByteArray("Artist A\0Artist B", 17)))
        + frame24("TCON", utf8(QByteArray("Rock\0Pop", 8))) + frame24("TCOM", utf8(QByteArray("Comp One\0Comp Two", 17)))
        + frame24("TDRC", utf8("2004-05-06")) + frame24("COMM", utf8(QByteArray("eng\0English comment", 19)))
        + frame24("COMM", utf8(QByteArray("deu\0Deutscher Kommentar", 23)))
        + frame24("COMM", utf8(QByteArray("fra\0Commentaire", 15))) + chapter + toc + sylt + compressedCover
        + compressedText + frame24("TKEY", utf8("C"));
    return tagOf(4, frames + QByteArray(64, '\0'));
}

// id3lib's layout: ID3v2.3 unsynchronised as a whole, with an extended header, and a
// compressed picture.
QByteArray id3v23UnsyncTag()
{
    // Picture type 4, so this compressed picture is not the front cover.
    const QByteArray backBody = QByteArray("\0image/jpeg\0\x04\0", 14) + kJpeg;
    // The comment ends in FF FE and PRIV holds FF E0, FF 00 and a final FF, so every case of
    // unsynchronise inserts a byte.
    const QByteArray frames = frame23("TIT2", latin1("Old title")) + frame23("TPE1", latin1("Unsync Artist"))
        + frame23("TALB", latin1("Unsync Album")) + frame23("TYER", latin1("2001"))
        + frame23("COMM", QByteArray("\0eng\0a comment \xFF\xFE", 17))
        + frame23("APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + kJpeg)
        + frame23("APIC", be(quint32(backBody.size()), 4) + zlib(backBody), 0x80)
        + frame23("PRIV", QByteArray("owner\0\xFF\xE0\xFF\x00\xFF", 11));
    // Extended header: size 6 (not counting itself), two flag bytes, and a padding size of 0.
    const QByteArray extended = be(6, 4) + QByteArray(2, '\0') + be(0, 4);
    // Flags C0 set both unsynchronisation and the extended header, and the extended header is
    // unsynchronised along with the frames.
    return tagOf(3, unsynchronise(extended + frames), 0xC0);
}

// An MPEG stream without any tag, made once.
const QByteArray &audioStream()
{
    // Built once per process; ffmpeg is told to write neither an ID3v2 tag nor a Xing header, so
    // the bytes are bare frames. A failed run leaves it short, which the tests catch with the size
    // check.
    static const QByteArray audio = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plain.mp3"));
        qvtest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440:duration=0.5"), QStringLiteral("-id3v2_version"),
                           QStringLiteral("0"), QStringLiteral("-write_xing"), QStringLiteral("0"), path});
        return readFile(path);
    }();
    return audio;
}

struct Edit {
    const char *name;
    std::function<void(AudioMetadata &)> change;
    bool cover;
    // APIC here stands for just the front cover: frames with that id get their own rule in the
    // comparison below.
    std::vector<QByteArray> editedIds; // frames that may change (the cover: only the front cover)
};

TEST(ID3Versions, AnEditKeepsEveryFrameItDoesNotTouch)
{
    QTemporaryDir dir;
    // Created before any write and kept alive for the whole test.
    qvtest::TemporaryFolderOverride tmp;
    const QByteArray &audio = audioStream();
    ASSERT_GT(audio.size(), 1000);
    const QString cover = dir.filePath(QStringLiteral("new-cover.jpg"));
    const QByteArray newCover = QByteArray("\xFF\xD8\xFF\xE1", 4) + QByteArray(30, '\x33') + QByteArray("\xFF\xD9", 2);
    ASSERT_TRUE(qvtest::writeFile(cover, newCover));

    const Fixture fixtures[] = {
        {"ID3v2.2 with two pictures", id3v22Tag(), 3, false},
        {"ID3v2.4 with chapters, lyrics, comments, lists, compressed frames", id3v24Tag(), 4, true},
        {"ID3v2.3 unsynchronised with an extended header", id3v23UnsyncTag(), 3, true},
    };
    const Edit edits[] = {
        {"title", [](AudioMetadata &m) { m.title = QStringLiteral("New title"); }, false, {"TIT2"}},
        {"key and BPM",
         [](AudioMetadata &m) {
             m.initialKey = QStringLiteral("Am");
             m.bpmTag = 128;
         },
         false, {"TKEY", "TBPM"}},
        {"cover", [&cover](AudioMetadata &m) { m.artworkLocation = QUrl::fromLocalFile(cover); }, true, {"APIC"}},
    };
    AudioMetadataWriter writer;
    for (const Fixture &f : fixtures) {
        for (const Edit &e : edits) {
            SCOPED_TRACE(std::string(f.name) + ", " + e.name);
            // Rewritten from the fixture for every fixture and edit pair, so no edit sees
            // another's result.
            const QString file = dir.filePath(QStringLiteral("song.mp3"));
            ASSERT_TRUE(qvtest::writeFile(file, f.tag + audio));
            // Parsed from the fixture bytes rather than the file, giving the exact frames that
            // went in.
            const ReadTag before = readTag(f.tag);
            const std::map<QString, QStringList> itemsBefore = id3Items(file);

            const auto items = readMetadataItems(QFile::encodeName(file));
            ASSERT_TRUE(items.has_value());
            AudioMetadata m = AudioMetadataExtractor::extract(items->ordered()).metadata;
            e.change(m);
            // Only the cover edit asks for artwork to be written; the other edits must leave every
            // picture alone.
            qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file), {},
                                           e.cover ? AudioMetadataWriter::ArtworkIntent::write
                                                   : AudioMetadataWriter::ArtworkIntent::unchanged),
                              std::chrono::seconds(60));

            const QByteArray written = readFile(file);
            const ReadTag after = readTag(written);
            EXPECT_EQ(after.version, f.versionAfter);
            EXPECT_TRUE(after.padding);
            // The audio is exactly what it was.
            EXPECT_EQ(md5(written.mid(after.end)), md5(audio));
            // TagLib reads every frame of the new tag.
            EXPECT_EQ(tagLibFrameCount(file), int(after.frames.size()));

            // Byte comparison is skipped for v2.2, whose frames all change shape when converted to
            // v2.3.
            if (f.sameVersion) {
                // Stays empty for non-cover edits, and an empty array equals no frame, so then
                // every APIC must survive byte for byte.
                const QByteArray replacedCover = e.cover ? frontCover(before) : QByteArray();
                for (const QByteArray &old : before.frames) {
                    const QByteArray id = old.left(4);
                    // APIC always takes the first branch, so only the replaced front cover is
                    // exempt, even though "APIC" is also listed in editedIds.
                    if (id == "APIC" ? old == replacedCover
                                     : std::find(e.editedIds.begin(), e.editedIds.end(), id) != e.editedIds.end())
                        continue;
                    EXPECT_TRUE(std::find(after.frames.begin(), after.frames.end(), old) != after.frames.end())
                        << "lost or changed: " << old.left(40).toHex(' ').toStdString();
                }
            }
            const std::map<QString, QStringList> itemsAfter = id3Items(file);
            const AudioMetadata read = AudioMetadataExtractor::extract(readMetadataItems(QFile::encodeName(file))->ordered()).metadata;
            // Title is compared only when set, since extraction may give none.
            if (m.title) {
                EXPECT_EQ(read.title, m.title);
            }
            EXPECT_EQ(read.initialKey, m.initialKey);
            EXPECT_EQ(read.bpmTag, m.bpmTag);
            EXPECT_EQ(read.artist, m.artist);
            EXPECT_EQ(read.comments, m.comments);
            // Everything else reads back as it did.
            std::map<QString, QStringList> expected = itemsBefore, actual = itemsAfter;
            // The edited items are dropped from both maps so the equality covers everything else;
            // pictures are checked on their own below.
            for (auto *map : {&expected, &actual})
                for (const char *id : {"id3/TIT2", "id3/TKEY", "id3/TBPM", "id3/APIC"})
                    map->erase(QLatin1String(id));
            EXPECT_EQ(actual, expected);
            if (!e.cover) {
                const QString pictures = QStringLiteral("id3/APIC");
                EXPECT_EQ(itemsAfter.count(pictures) ? itemsAfter.at(pictures) : QStringList(),
                          itemsBefore.count(pictures) ? itemsBefore.at(pictures) : QStringList());
            }
        }
    }
}

// ID3v1 fields: title, artist, album (30 bytes each), year (4), comment (28), 0, track, genre.
QByteArray id3v1(const char *title, const char *artist, const char *album, const char *year, const char *comment,
                 int track, int genre)
{
    // Cuts the text to size or pads it with NULs: field("1999", 4) stays 4 bytes and a 9-letter
    // title gets 21 NULs.
    auto field = [](const char *text, int size) {
        const QByteArray t(text);
        return t.left(size) + QByteArray(std::max<qsizetype>(0, size - t.size()), '\0');
    };
    // 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1 = 128 bytes; the zero byte before the track number
    // marks the ID3v1.1 layout.
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field(comment, 28) + '\0'
        + char(track) + char(genre);
}

// An ID3v1 tag at the end stays, with only the edited fields changed, as far as it holds them.
TEST(ID3Versions, AnID3v1TagStaysWithTheEditedFields)
{
    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp;
    const QByteArray &audio = audioStream();
    const QByteArray v2 = tagOf(3, frame23("TIT2", latin1("Old title")) + frame23("TPE1", latin1("Old artist"))
                                       + frame23("TCON", latin1("Rock")) + frame23("TRCK", latin1("5")));
    // Track 5 and genre 17 are indexes into the ID3v1 genre list; the cases expect a genre missing
    // from that list to become 255.
    const QByteArray old = id3v1("Old title", "Old artist", "Old album", "1999", "Old comment", 5, 17);
    // The "TAG+" block: 4 + 60 title + 60 artist + 60 album + 1 speed + 30 genre + 6 start + 6 end
    // = 227 bytes, placed just before the 128-byte tag.
    const QByteArray extended = "TAG+" + QByteArray(60, '\0') + QByteArray(60, '\0') + QByteArray(60, 'x') + '\x02'
        + QByteArray("Rock", 4) + QByteArray(26, '\0') + "000:10" + "003:00";
    const struct Case {
        const char *name;
        QByteArray tail;
        std::function<void(AudioMetadata &)> change;
        QByteArray expected;
    } cases[] = {
        {"a title edit", old, [](AudioMetadata &m) { m.title = QStringLiteral("New title"); },
         id3v1("New title", "Old artist", "Old album", "1999", "Old comment", 5, 17)},
        {"a title longer than the tag holds, outside ISO-8859-1",
         old, [](AudioMetadata &m) { m.title = QStringLiteral("Новый and a title of more than thirty letters"); },
         id3v1("????? and a title of more than", "Old artist", "Old album", "1999", "Old comment", 5, 17)},
        {"genre, track and artist",
         old,
         [](AudioMetadata &m) {
             m.genre = QStringLiteral("Pop");
             m.trackNumber = 7;
             m.artist.reset();
         },
         id3v1("Old title", "", "Old album", "1999", "Old comment", 7, 13)},
        {"a genre the list lacks", old, [](AudioMetadata &m) { m.genre = QStringLiteral("Shoegaze; Dream Pop"); },
         id3v1("Old title", "Old artist", "Old album", "1999", "Old comment", 5, 255)},
        {"the extended block in front", extended + old, [](AudioMetadata &m) {
             // The first part is exactly 30 characters, so it fills the ID3v1 title; the remaining
             // "+ more" goes into the extended block's 60-byte title, followed by 54 NULs.
             m.title = QStringLiteral("A title of exactly thirty-one!") + QStringLiteral("+ more");
         },
         "TAG+" + QByteArray("+ more") + QByteArray(54, '\0') + QByteArray(60, '\0') + QByteArray(60, 'x') + '\x02'
             + QByteArray("Rock", 4) + QByteArray(26, '\0') + "000:10" + "003:00"
             + id3v1("A title of exactly thirty-one!", "Old artist", "Old album", "1999", "Old comment", 5, 17)},
    };
    AudioMetadataWriter writer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("v1.mp3"));
        // Both an ID3v2 tag in front and the tail after the audio are present, so the writer must
        // update the two.
        ASSERT_TRUE(qvtest::writeFile(file, v2 + audio + c.tail));
        AudioMetadata m = AudioMetadataExtractor::extract(readMetadataItems(QFile::encodeName(file))->ordered()).metadata;
        c.change(m);
        qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file), {}, AudioMetadataWriter::ArtworkIntent::unchanged),
                          std::chrono::seconds(60));
        const QByteArray written = readFile(file);
        const ReadTag after = readTag(written);
        EXPECT_EQ(written.mid(after.end, audio.size()), audio);
        // Compared as hex text so a failure shows exactly which bytes of the tail differ.
        EXPECT_EQ(written.mid(after.end + audio.size()).toHex(' ').toStdString(), c.expected.toHex(' ').toStdString());
    }
}

// Title edits of mutated tags: no crash (the sanitizer build runs many of them, see
// QUORVEL_ID3_FUZZ_EDITS), the audio bytes never change, and a write either refuses and leaves
// the file as it was or leaves a tag that TagLib reads whole.
TEST(ID3Versions, TitleEditsOfMutatedTagsNeverHarmTheFile)
{
    // Defaults to 60 iterations unless the environment variable sets a count.
    const int edits = qEnvironmentVariableIsSet("QUORVEL_ID3_FUZZ_EDITS") ? qEnvironmentVariableIntValue("QUORVEL_ID3_FUZZ_EDITS")
                                                                          : 60;
    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp;
    const QByteArray &audio = audioStream();
    const QByteArray seeds[] = {id3v22Tag(), id3v24Tag(), id3v23UnsyncTag(),
                                tagOf(3, frame23("TIT2", latin1("Plain")) + frame23("TXXX", latin1("A\0b"))
                                             + frame23("APIC", QByteArray("\0image/png\0\x03\0", 13) + kPng))};
    AudioMetadataWriter writer;
    const QString file = dir.filePath(QStringLiteral("fuzz.mp3"));
    int refused = 0, failures = 0;
    // Stops after five failed checks so one fault cannot flood the output.
    for (int i = 0; i < edits && failures < 5; ++i) {
        SCOPED_TRACE(i);
        // Seeding with the iteration number makes every case repeatable from its trace index.
        std::mt19937 random{quint32(i)};
        // Returns 0 to n-1; n below 1 counts as 1, so the result is then always 0.
        auto below = [&random](qsizetype n) { return qsizetype(random() % quint32(std::max<qsizetype>(1, n))); };
        QByteArray tag = seeds[i % std::size(seeds)];
        // Mutations inside the tag: its "ID3" mark and its size stay, so the audio starts where
        // it did; the footer flag stays clear.
        const int count = 1 + int(below(8));
        for (int k = 0; k < count; ++k) {
            // Positions start at 10, so only the version and flag cases below touch the header,
            // and never its size bytes.
            const qsizetype at = 10 + below(tag.size() - 10);
            switch (below(6)) {
            case 0:
                tag[at] = char(uchar(tag[at]) ^ (1u << below(8)));
                break;
            case 1:
                tag[at] = char(below(256));
                break;
            case 2: // a frame size or a length field
                for (qsizetype b = 0; b < 4 && at + b < tag.size(); ++b)
                    tag[at + b] = char(below(3) == 0 ? 0xFF : below(256));
                break;
            case 3:
                tag[at] = below(2) ? '\0' : '\xFF';
                break;
            case 4:
                // Major version becomes 2, 3 or 4, so a tag may be read under rules it was not
                // built for.
                tag[3] = char(2 + below(3));
                break;
            default:
                // The footer bit is always cleared so readTag adds no footer and the audio offset
                // stays the same.
                tag[5] = char(below(256) & ~0x10);
                break;
            }
        }
        const QByteArray original = tag + audio;
        ASSERT_TRUE(qvtest::writeFile(file, original));
        const auto items = readMetadataItems(QFile::encodeName(file));
        // A tag the reader rejects falls back to empty metadata, and the title edit is still
        // attempted.
        AudioMetadata m = items ? AudioMetadataExtractor::extract(items->ordered()).metadata : AudioMetadata{};
        m.title = QStringLiteral("Fuzzed title");
        try {
            qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file), {}, AudioMetadataWriter::ArtworkIntent::unchanged),
                              std::chrono::seconds(60));
        } catch (const qv::ServiceError &) {
            ++refused;
            const bool untouched = readFile(file) == original;
            EXPECT_TRUE(untouched);
            failures += !untouched;
            continue;
        }
        const QByteArray written = readFile(file);
        const ReadTag after = readTag(written);
        const auto read = readMetadataItems(QFile::encodeName(file));
        // A write that succeeds must keep the audio, pad with zeros, read back the new title, and
        // show TagLib the same frame count as readTag.
        const bool ok = written.mid(after.end) == audio && after.padding && read
            && AudioMetadataExtractor::extract(read->ordered()).metadata.title == m.title
            && tagLibFrameCount(file) == int(after.frames.size());
        EXPECT_TRUE(ok) << (written.mid(after.end) == audio) << after.padding << bool(read)
                        << tagLibFrameCount(file) << " " << after.frames.size() << "\ntag before: " << tag.toHex().toStdString() << "\nafter: " << written.left(after.end).toHex().toStdString();
        failures += !ok;
    }
    // The number of refused writes is stored as a test property in the test output.
    RecordProperty("refused", refused);
}

} // namespace
