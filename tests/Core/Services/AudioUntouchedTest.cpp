#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Core/Services/Metadata/ID3v2TagBuilder.h"
#include "Core/Services/Metadata/TaggerError.h"
#include "Platform/TagItems.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <utility>

using namespace qv;

namespace {

using qvtest::readFile;

quint32 be32At(const QByteArray &d, qsizetype at)
{
    const auto *u = reinterpret_cast<const uchar *>(d.constData() + at);
    return quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | u[3];
}
quint32 le32At(const QByteArray &d, qsizetype at)
{
    const auto *u = reinterpret_cast<const uchar *>(d.constData() + at);
    return quint32(u[3]) << 24 | quint32(u[2]) << 16 | quint32(u[1]) << 8 | u[0];
}
QByteArray be32(quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

// The length of an ID3v2 tag at the start of d, its real footer included (0 without a tag).
qsizetype leadingTagLength(const QByteArray &d)
{
    if (d.size() < 10 || !d.startsWith("ID3"))
        return 0;
    qsizetype n = 10 + qsizetype(ID3v2TagBuilder::readSynchsafe(d.constData() + 6));
    if (d[3] == 4 && (uchar(d[5]) & 0x10) && d.mid(n, 3) == "3DI")
        n += 10;
    return n;
}

// The bytes of the audio itself, found independently of the writer's own walk: the MPEG
// frames after the leading tag, the FLAC frames after the metadata blocks, the PCM of a WAV
// "data" or AIFF "SSND" chunk, the MP4 "mdat" box.
QByteArray audioBytes(const QByteArray &d)
{
    if (d.startsWith("RIFF") || d.startsWith("FORM")) {
        const bool riff = d.startsWith("RIFF");
        for (qsizetype at = 12; at + 8 <= d.size();) {
            const qsizetype n = riff ? le32At(d, at + 4) : be32At(d, at + 4);
            if (d.mid(at, 4) == (riff ? "data" : "SSND"))
                return d.mid(at + 8, n);
            at += 8 + n + (n & 1);
        }
        return {};
    }
    if (d.mid(4, 4) == "ftyp") {
        for (qsizetype at = 0; at + 8 <= d.size();) {
            qint64 n = be32At(d, at);
            qsizetype header = 8;
            if (n == 1) {
                n = qint64(be32At(d, at + 8)) << 32 | be32At(d, at + 12);
                header = 16;
            }
            if (d.mid(at + 4, 4) == "mdat")
                return d.mid(at + header, n - header);
            if (n < 8)
                return {};
            at += n;
        }
        return {};
    }
    const qsizetype start = leadingTagLength(d);
    if (d.mid(start, 4) != "fLaC")
        return d.mid(start);
    for (qsizetype at = start + 4; at + 4 <= d.size();) {
        const bool last = uchar(d[at]) & 0x80;
        at += 4 + ((qsizetype(uchar(d[at + 1])) << 16) | (qsizetype(uchar(d[at + 2])) << 8) | uchar(d[at + 3]));
        if (last)
            return d.mid(at);
    }
    return {};
}

// ffmpeg's decoding of the whole audio, as an md5 line; empty when it cannot decode it.
QByteArray decodedMd5(const QString &file)
{
    QString out;
    if (!qvtest::runFfmpeg({QStringLiteral("-i"), file, QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
                            QStringLiteral("md5"), QStringLiteral("-")},
                           &out))
        return {};
    for (const QString &line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("MD5=")))
            return line.trimmed().toLatin1();
    return {};
}

AudioMetadata readBack(const QString &file)
{
    const auto items = qv::readMetadataItems(QFile::encodeName(file));
    return items ? AudioMetadataExtractor::extract(items->ordered()).metadata : AudioMetadata{};
}

// An ID3v2.3 tag holding one title frame (Latin-1), with the given version and flags byte.
QByteArray smallTag(char version, char flags, const QByteArray &title)
{
    const QByteArray body = '\0' + title;
    QByteArray frame = "TIT2" + be32(quint32(body.size())) + QByteArray(2, '\0') + body;
    if (version == 4) { // synchsafe frame size
        frame = "TIT2" + ID3v2TagBuilder::synchsafe(quint32(body.size())) + QByteArray(2, '\0') + body;
    }
    return QByteArray("ID3", 3) + version + '\0' + flags + ID3v2TagBuilder::synchsafe(quint32(frame.size())) + frame;
}

// The first chunk of the given name in a RIFF (little-endian) or AIFF (big-endian) file: the
// offset of its size field.
qsizetype sizeFieldOf(const QByteArray &d, const char *id)
{
    const bool riff = d.startsWith("RIFF");
    for (qsizetype at = 12; at + 8 <= d.size();) {
        const qsizetype n = riff ? le32At(d, at + 4) : be32At(d, at + 4);
        if (d.mid(at, 4) == id)
            return at + 4;
        at += 8 + n + (n & 1);
    }
    return -1;
}

struct Fixture {
    const char *name;
    const char *extension;
    // Makes the file from a tone of the extension's container; false on failure.
    std::function<bool(const QString &file)> make;
    // The reason of the refusal; nullptr for a file that is written.
    const char *refusal = nullptr;
    // More checks after an edit (its name), given the file before and after it.
    std::function<void(const char *edit, const QByteArray &before, const QByteArray &after)> check = {};
};

// The AIFF text chunks that other readers show: id → data.
QMap<QByteArray, QByteArray> aiffTexts(const QByteArray &d)
{
    QMap<QByteArray, QByteArray> out;
    for (qsizetype at = 12; at + 8 <= d.size();) {
        const qsizetype n = be32At(d, at + 4);
        const QByteArray id = d.mid(at, 4);
        if (id == "NAME" || id == "AUTH" || id == "(c) " || id == "ANNO")
            out.insert(id, d.mid(at + 8, n));
        at += 8 + n + (n & 1);
    }
    return out;
}

bool edit(const QString &file, const std::function<QByteArray(QByteArray)> &change)
{
    const QByteArray d = readFile(file);
    return !d.isEmpty() && qvtest::writeFile(file, change(d));
}

// The tone without the tag ffmpeg gave it, so a fixture's tag is the only one.
QByteArray untagged(const QByteArray &d)
{
    return d.mid(leadingTagLength(d));
}

const std::vector<Fixture> &fixtures()
{
    static const std::vector<Fixture> list = {
        {"WAV whose data chunk says size 0", "wav",
         [](const QString &f) {
             return edit(f, [](QByteArray d) {
                 const qsizetype at = sizeFieldOf(d, "data");
                 if (at > 0)
                     d.replace(at, 4, QByteArray(4, '\0'));
                 return d;
             });
         },
         "the \u201Cdata\u201D chunk declares a size of 0 but audio follows it"},
        {"AIFF whose ID3 chunk is shorter than its tag", "aiff",
         [](const QString &f) {
             return edit(f, [](QByteArray d) {
                 const QByteArray tag = smallTag(3, 0, "Old title in a short chunk");
                 QByteArray chunk = "ID3 " + be32(quint32(tag.size() - 6)) + tag;
                 if (tag.size() & 1)
                     chunk += '\0';
                 d += chunk;
                 d.replace(4, 4, be32(quint32(d.size() - 8)));
                 return d;
             });
         },
         "the size of the \u201CID3 \u201D chunk does not match the tag it holds"},
        {"AIFF whose ID3 chunk takes in the sound data", "aiff",
         [](const QString &f) {
             return edit(f, [](QByteArray d) {
                 const qsizetype ssnd = sizeFieldOf(d, "SSND") - 4;
                 const QByteArray tag = smallTag(3, 0, "Old title");
                 // The chunk claims the tag and every byte after it up to the end of the file.
                 d.insert(ssnd, "ID3 " + be32(quint32(tag.size() + d.size() - ssnd)) + tag);
                 d.replace(4, 4, be32(quint32(d.size() - 8)));
                 return d;
             });
         },
         "the size of the \u201CID3 \u201D chunk does not match the tag it holds"},
        {"MP3 whose ID3v2.3 tag sets the footer flag", "mp3",
         [](const QString &f) {
             return edit(f, [](const QByteArray &d) { return smallTag(3, 0x10, "Old title") + untagged(d); });
         }},
        {"MP3 whose ID3v2.4 tag sets the footer flag without a footer", "mp3",
         [](const QString &f) {
             return edit(f, [](const QByteArray &d) { return smallTag(4, 0x10, "Old title") + untagged(d); });
         }},
        {"AIFF with NAME, AUTH, (c) and ANNO chunks", "aiff",
         [](const QString &f) {
             return edit(f, [](QByteArray d) {
                 QByteArray chunks;
                 for (const auto &[id, text] : {std::pair{"NAME", "Old title"}, {"AUTH", "Old author"},
                                                {"(c) ", "Old copyright"}, {"ANNO", "Old note"}}) {
                     const QByteArray data(text);
                     chunks += QByteArray(id, 4) + be32(quint32(data.size())) + data;
                     if (data.size() & 1)
                         chunks += '\0';
                 }
                 d.insert(12, chunks);
                 d.replace(4, 4, be32(quint32(d.size() - 8)));
                 return d;
             });
         },
         nullptr,
         [](const char *edit, const QByteArray &before, const QByteArray &after) {
             QMap<QByteArray, QByteArray> expected = aiffTexts(before);
             ASSERT_EQ(expected.size(), 4);
             // Only the edited field's chunk changes.
             if (QLatin1String(edit) == QLatin1String("title"))
                 expected.insert("NAME", QStringLiteral("New title \u00E9").toUtf8());
             EXPECT_EQ(aiffTexts(after), expected);
         }},
        {"FLAC behind an ID3v2.3 tag that sets the footer flag", "flac",
         [](const QString &f) {
             return edit(f, [](const QByteArray &d) { return smallTag(3, 0x10, "Old title") + d; });
         }},
    };
    return list;
}

// Each fixture takes a title edit, a key and BPM edit and a cover change. A written file keeps
// its audio byte for byte and decodes as before; a refused one is left exactly as it was.
TEST(AudioUntouched, EveryEditKeepsTheAudioOrLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp;
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    AudioMetadataWriter writer;
    int n = 0;
    for (const Fixture &fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        const QString file = dir.filePath(QStringLiteral("f%1.").arg(n++) + QLatin1String(fixture.extension));
        ASSERT_TRUE(qvtest::makeToneFile(file));
        const QByteArray tone = decodedMd5(file);
        ASSERT_FALSE(tone.isEmpty());
        ASSERT_TRUE(fixture.make(file));
        const QByteArray original = readFile(file);
        const QByteArray audio = audioBytes(original);
        ASSERT_TRUE(fixture.refusal || !audio.isEmpty());

        const struct Edit {
            const char *name;
            std::function<void(AudioMetadata &)> apply;
            AudioMetadataWriter::ArtworkIntent artwork;
        } edits[] = {
            {"title", [](AudioMetadata &m) { m.title = QStringLiteral("New title \u00E9"); },
             AudioMetadataWriter::ArtworkIntent::unchanged},
            {"key and BPM",
             [](AudioMetadata &m) {
                 m.initialKey = QStringLiteral("8A");
                 m.bpmTag = 126;
             },
             AudioMetadataWriter::ArtworkIntent::unchanged},
            {"cover", [&cover](AudioMetadata &m) { m.artworkLocation = QUrl::fromLocalFile(cover); },
             AudioMetadataWriter::ArtworkIntent::write},
        };
        for (const Edit &e : edits) {
            SCOPED_TRACE(e.name);
            const QByteArray before = readFile(file);
            AudioMetadata m = readBack(file);
            e.apply(m);
            try {
                qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file), {}, e.artwork), std::chrono::seconds(60));
                EXPECT_TRUE(fixture.refusal == nullptr) << "written, but should be refused: " << fixture.refusal;
            } catch (const TaggerError &error) {
                ASSERT_NE(fixture.refusal, nullptr) << error.what();
                EXPECT_EQ(error.reason(), QString::fromUtf8(fixture.refusal));
                EXPECT_EQ(readFile(file), before);
                continue;
            }
            const QByteArray after = readFile(file);
            EXPECT_TRUE(audioBytes(after) == audio) << "the audio bytes changed";
            EXPECT_EQ(decodedMd5(file), tone);
            if (fixture.check)
                fixture.check(e.name, before, after);
            // Our reader (TagLib) reads what was written.
            const AudioMetadata read = readBack(file);
            if (QLatin1String(e.name) == QLatin1String("title")) {
                EXPECT_EQ(read.title, m.title);
            }
            if (QLatin1String(e.name) == QLatin1String("key and BPM")) {
                EXPECT_EQ(read.initialKey, m.initialKey);
                EXPECT_EQ(read.bpmTag, m.bpmTag);
            }
        }
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

// Another program's MP4 tag: items with several values, "©pub" beside the LABEL item, a KEY
// item of its own, and items we never write.
const char *const kPretagMp4 = R"PY(
import sys
from mutagen.mp4 import MP4, MP4FreeForm, MP4Cover
f = MP4(sys.argv[1])
if f.tags is None:
    f.add_tags()
t = f.tags
t["\xa9nam"] = ["Old title"]
t["\xa9ART"] = ["Artist A", "Artist B"]
t["\xa9gen"] = ["Rock", "Pop"]
t["\xa9wrt"] = ["Composer A", "Composer B"]
t["\xa9pub"] = ["Publisher atom"]
t["----:com.apple.iTunes:LABEL"] = [MP4FreeForm(b"Label item")]
t["----:com.apple.iTunes:KEY"] = [MP4FreeForm(b"Am")]
t["----:com.apple.iTunes:MusicBrainz Album Id"] = [MP4FreeForm(b"0d2f6c1e-1111-4222-8333-444455556666")]
t["soar"] = ["Sort artist"]
t["covr"] = [MP4Cover(b"\x89PNG first", imageformat=MP4Cover.FORMAT_PNG), MP4Cover(b"\xff\xd8\xff second", imageformat=MP4Cover.FORMAT_JPEG)]
f.save()
)PY";

// Every item of the MP4 tag: key → its values as mutagen gives them (freeform: bytes and type).
const char *const kDumpMp4 = R"PY(
import sys, json
from mutagen.mp4 import MP4
t = MP4(sys.argv[1]).tags or {}
out = {}
for k in t.keys():
    vs = []
    for v in t[k]:
        if k.startswith("----:"):
            vs.append([bytes(v).hex(), int(v.dataformat)])
        elif k == "covr":
            vs.append([bytes(v).hex(), int(v.imageformat)])
        else:
            vs.append(repr(v))
    out[k] = vs
print(json.dumps(out, ensure_ascii=False))
)PY";

QJsonObject mp4Items(const QString &file)
{
    QString out;
    if (!qvtest::runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kDumpMp4), file}, &out))
        return {};
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// An M4A edit changes the items of the edited fields and nothing else: the other fields keep all
// their values, "©pub" and LABEL stay side by side, the KEY item of another program is not
// copied, no item appears that the edit did not ask for, and the audio stays byte for byte.
TEST(AudioUntouched, AnM4aEditChangesOnlyTheEditedItems)
{
    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp;
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    const QByteArray coverBytes = readFile(cover);
    const bool atomicParsley = QFileInfo(QStringLiteral("/usr/bin/AtomicParsley")).isExecutable();
    AudioMetadataWriter writer;
    for (const char *name : {"aac.m4a", "lossless.alac"}) {
        SCOPED_TRACE(name);
        const QString file = dir.filePath(QLatin1String(name));
        ASSERT_TRUE(qvtest::makeToneFile(file));
        ASSERT_TRUE(qvtest::runMutagen(QString::fromUtf8(kPretagMp4), file));
        const QByteArray tone = decodedMd5(file);
        const QByteArray audio = audioBytes(readFile(file));
        ASSERT_FALSE(tone.isEmpty());
        ASSERT_FALSE(audio.isEmpty());

        const QString freeform = QStringLiteral("----:com.apple.iTunes:");
        const struct Edit {
            const char *name;
            std::function<void(AudioMetadata &)> apply;
            AudioMetadataWriter::ArtworkIntent artwork;
            // The items that change: key → values (absent: the item goes).
            QJsonObject changed;
        } edits[] = {
            {"title", [](AudioMetadata &m) { m.title = QStringLiteral("New title"); },
             AudioMetadataWriter::ArtworkIntent::unchanged,
             QJsonObject{{QStringLiteral("\u00A9nam"), QJsonArray{QStringLiteral("'New title'")}}}},
            {"key and BPM",
             [](AudioMetadata &m) {
                 m.initialKey = QStringLiteral("8A");
                 m.bpmTag = 126;
             },
             AudioMetadataWriter::ArtworkIntent::unchanged,
             QJsonObject{{freeform + QStringLiteral("initialkey"), QJsonArray{QJsonArray{QStringLiteral("3841"), 1}}},
                         {QStringLiteral("tmpo"), QJsonArray{QStringLiteral("126")}}}},
            {"cover", [&cover](AudioMetadata &m) { m.artworkLocation = QUrl::fromLocalFile(cover); },
             AudioMetadataWriter::ArtworkIntent::write,
             QJsonObject{{QStringLiteral("covr"),
                          QJsonArray{QJsonArray{QString::fromLatin1(coverBytes.toHex()), 14},
                                     QJsonArray{QString::fromLatin1(QByteArray("\xff\xd8\xff second").toHex()), 13}}}}},
        };
        for (const Edit &e : edits) {
            SCOPED_TRACE(e.name);
            QJsonObject expected = mp4Items(file);
            ASSERT_FALSE(expected.isEmpty());
            for (auto it = e.changed.begin(); it != e.changed.end(); ++it)
                expected.insert(it.key(), it.value());
            // The other program's KEY goes with a key edit: it would be a stale copy.
            if (QLatin1String(e.name) == QLatin1String("key and BPM"))
                expected.remove(freeform + QStringLiteral("KEY"));

            AudioMetadata m = readBack(file);
            e.apply(m);
            qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file), {}, e.artwork), std::chrono::seconds(60));

            EXPECT_EQ(mp4Items(file), expected);
            EXPECT_TRUE(audioBytes(readFile(file)) == audio) << "the audio bytes changed";
            EXPECT_EQ(decodedMd5(file), tone);
            if (atomicParsley) {
                QString out;
                EXPECT_TRUE(qvtest::runProgram(QStringLiteral("/usr/bin/AtomicParsley"), {file, QStringLiteral("-T")}, &out))
                    << out.toStdString();
            }
        }
    }
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A FLAC stream behind an ID3v2 tag whose comment differs from the FLAC's own, with frames of
// another program beside it.
const char *const kPretagFlacWithId3 = R"PY(
import sys
from mutagen.flac import FLAC
from mutagen import id3
f = FLAC(sys.argv[1])
f["TITLE"] = "Old title"
f["COMMENT"] = "FLAC comment"
f["ARTIST"] = "Old artist"
f.save()
t = id3.ID3()
t.add(id3.TIT2(encoding=3, text=["Old title"]))
t.add(id3.COMM(encoding=3, lang="eng", desc="", text=["ID3 comment"]))
t.add(id3.TXXX(encoding=3, desc="Catalog", text=["CAT-001"]))
t.add(id3.APIC(encoding=3, mime="image/png", type=3, desc="", data=b"\x89PNG id3 cover"))
t.save(sys.argv[1], v2_version=3)
)PY";

// The leading ID3v2 tag's frames and the FLAC's comments and pictures, as mutagen reads them.
const char *const kDumpFlacWithId3 = R"PY(
import sys, json
from mutagen.flac import FLAC
from mutagen import id3
out = {"id3": {}, "xiph": [], "pictures": []}
try:
    t = id3.ID3(sys.argv[1])
    for k in t.keys():
        fr = t[k]
        out["id3"][k] = fr.data.hex() if isinstance(fr, id3.APIC) else repr(fr)
except id3.ID3NoHeaderError:
    pass
f = FLAC(sys.argv[1])
out["xiph"] = [[k, v] for k, v in (f.tags or [])]
out["pictures"] = [p.data.hex() for p in f.pictures]
print(json.dumps(out, ensure_ascii=False))
)PY";

QJsonObject flacWithId3(const QString &file)
{
    QString out;
    if (!qvtest::runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kDumpFlacWithId3), file},
                            &out))
        return {};
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// A FLAC edit compares each field with the tag the reader takes it from and keeps the leading
// ID3v2 tag: the edited fields change in both tags (no stale copy in either), everything else
// stays, and an edit of fields the leading tag does not hold leaves it byte for byte.
TEST(AudioUntouched, AFlacEditKeepsItsLeadingId3TagAndChangesOnlyTheEditedFields)
{
    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp;
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    const QByteArray coverBytes = readFile(cover);
    const QString file = dir.filePath(QStringLiteral("song.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(file));
    ASSERT_TRUE(qvtest::runMutagen(QString::fromUtf8(kPretagFlacWithId3), file));
    ASSERT_TRUE(readFile(file).startsWith("ID3"));
    const QByteArray tone = decodedMd5(file);
    const QByteArray audio = audioBytes(readFile(file));
    ASSERT_FALSE(tone.isEmpty());
    ASSERT_FALSE(audio.isEmpty());
    // Our reader takes the comment from the ID3 tag.
    ASSERT_EQ(readBack(file).comments, QStringLiteral("ID3 comment"));
    const bool flacTool = QFileInfo(QStringLiteral("/usr/bin/flac")).isExecutable();
    AudioMetadataWriter writer;

    auto xiphWith = [](QJsonArray xiph, const QString &key, const QString &value) {
        for (qsizetype i = 0; i < xiph.size(); ++i)
            if (xiph[i].toArray()[0].toString() == key) {
                xiph.removeAt(i);
                break;
            }
        xiph.prepend(QJsonArray{key, value});
        return xiph;
    };
    const struct Edit {
        const char *name;
        std::function<void(AudioMetadata &)> apply;
        AudioMetadataWriter::ArtworkIntent artwork;
        // What the edit changes in the dump before it.
        std::function<void(QJsonObject &)> expect;
        bool leadingTagKept; // byte for byte
    } edits[] = {
        {"title", [](AudioMetadata &m) { m.title = QStringLiteral("New title"); },
         AudioMetadataWriter::ArtworkIntent::unchanged,
         [&](QJsonObject &d) {
             QJsonObject frames = d.value(QStringLiteral("id3")).toObject();
             frames.insert(QStringLiteral("TIT2"), QStringLiteral("TIT2(encoding=<Encoding.UTF16: 1>, text=['New title'])"));
             d.insert(QStringLiteral("id3"), frames);
             QJsonArray xiph = d.value(QStringLiteral("xiph")).toArray();
             for (qsizetype i = 0; i < xiph.size(); ++i)
                 if (xiph[i].toArray()[0].toString() == QLatin1String("TITLE"))
                     xiph[i] = QJsonArray{QStringLiteral("TITLE"), QStringLiteral("New title")};
             d.insert(QStringLiteral("xiph"), xiph);
         },
         false},
        {"key and BPM",
         [](AudioMetadata &m) {
             m.initialKey = QStringLiteral("8A");
             m.bpmTag = 126;
         },
         AudioMetadataWriter::ArtworkIntent::unchanged,
         [&](QJsonObject &d) {
             QJsonArray xiph = d.value(QStringLiteral("xiph")).toArray();
             xiph = xiphWith(xiph, QStringLiteral("INITIALKEY"), QStringLiteral("8A"));
             xiph = xiphWith(xiph, QStringLiteral("BPM"), QStringLiteral("126"));
             d.insert(QStringLiteral("xiph"), xiph);
         },
         true},
        {"cover", [&cover](AudioMetadata &m) { m.artworkLocation = QUrl::fromLocalFile(cover); },
         AudioMetadataWriter::ArtworkIntent::write,
         [&](QJsonObject &d) {
             QJsonObject frames = d.value(QStringLiteral("id3")).toObject();
             frames.remove(QStringLiteral("APIC:"));
             frames.insert(QStringLiteral("APIC:"), QString::fromLatin1(coverBytes.toHex()));
             d.insert(QStringLiteral("id3"), frames);
             d.insert(QStringLiteral("pictures"), QJsonArray{QString::fromLatin1(coverBytes.toHex())});
         },
         false},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        const QByteArray before = readFile(file);
        QJsonObject expected = flacWithId3(file);
        ASSERT_FALSE(expected.isEmpty());
        e.expect(expected);
        AudioMetadata m = readBack(file);
        e.apply(m);
        qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file), {}, e.artwork), std::chrono::seconds(60));

        const QByteArray after = readFile(file);
        QJsonObject got = flacWithId3(file);
        // The order of the Xiph comments is the writer's: compare them as a set.
        auto sorted = [](QJsonObject d) {
            QStringList xiph;
            for (const QJsonValue &v : d.value(QStringLiteral("xiph")).toArray())
                xiph << v.toArray()[0].toString() + u'=' + v.toArray()[1].toString();
            xiph.sort();
            d.insert(QStringLiteral("xiph"), QJsonArray::fromStringList(xiph));
            return d;
        };
        EXPECT_EQ(sorted(got), sorted(expected));
        EXPECT_EQ(readBack(file).comments, QStringLiteral("ID3 comment"));
        const qsizetype oldTag = leadingTagLength(before);
        if (e.leadingTagKept) {
            EXPECT_TRUE(after.left(leadingTagLength(after)) == before.left(oldTag)) << "the leading tag changed";
        }
        EXPECT_TRUE(audioBytes(after) == audio) << "the audio bytes changed";
        EXPECT_EQ(decodedMd5(file), tone);
        if (flacTool) {
            EXPECT_TRUE(qvtest::runProgram(QStringLiteral("/usr/bin/flac"), {QStringLiteral("-t"), QStringLiteral("-s"), file}));
        }
    }
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

} // namespace
