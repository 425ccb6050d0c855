/*
 * Tests that writing tags into FLAC and MP4 files (both .m4a and .alac) leaves the audio and other
 * programs' items alone, and that a FLAC title held only in a leading ID3v2 tag survives an edit.
 * Each case builds a tone file and pretags it with a mutagen script. It then snapshots the items
 * through kDump, splits them with isManagedKey into managed and foreign, and hashes the decoded
 * PCM. Next it runs a full write and then a clearing write with AudioMetadataWriter. After each
 * write the file is checked again with our reader, mutagen, ffprobe, ffmpeg and, for FLAC,
 * metaflac and flac -t.
 */
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Core/Services/Metadata/ID3v2TagBuilder.h"
#include "Platform/TagItems.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

using namespace qv;

namespace {

using qvtest::readFile;

// Tags another program wrote: every name a reader takes for one of our fields, stale second
// copies, and items of its own that we must keep byte for byte.
const char *const kPretagFlac = R"PY(
import sys
from mutagen.flac import FLAC, Picture
f = FLAC(sys.argv[1])
for k, v in [("TITLE", "Old title"), ("ARTIST", "Old artist"), ("ALBUM", "Old album"),
             ("ALBUMARTIST", "Old album artist"), ("ALBUM ARTIST", "Stale album artist"),
             ("GENRE", "Old genre"), ("DATE", "1999"), ("TRACKNUMBER", "3"), ("TRACKTOTAL", "12"),
             ("TOTALTRACKS", "12"), ("DISCNUMBER", "1"), ("DISCTOTAL", "2"), ("COMMENT", "Old comment"),
             ("DESCRIPTION", "Stale description"), ("COMPOSER", "Old composer"), ("GROUPING", "Old grouping"),
             ("PUBLISHER", "Old publisher"), ("LABEL", "Old label"), ("ORGANIZATION", "Old organization"),
             ("COPYRIGHT", "Old copyright"), ("BPM", "120"), ("TBPM", "124"), ("INITIALKEY", "5A"),
             ("KEY", "Am"), ("TKEY", "Cm"), ("ISRC", "OLD000000001"),
             ("REPLAYGAIN_TRACK_GAIN", "-6.50 dB"), ("MUSICBRAINZ_TRACKID", "6f1c0d5e-aaaa-4bbb-8ccc-0123456789ab"),
             ("PERFORMER", "First performer"), ("PERFORMER", "Second performer")]:
    f.tags.append((k, v))
f.tags.append(("lowercase_foreign", "kept ё"))
p = Picture(); p.type = 3; p.mime = "image/png"; p.data = b"\x89PNG old front"
f.add_picture(p)
f.save()
)PY";

// The MP4 counterpart fills managed atoms, including two publisher items (an atom and a freeform
// one) that a write must collapse. It also adds items outside our set that must survive unchanged:
// an implicit-type freeform item in another namespace, rtng and soar.
const char *const kPretagMp4 = R"PY(
import sys
from mutagen.mp4 import MP4, MP4FreeForm, AtomDataType
f = MP4(sys.argv[1])
if f.tags is None:
    f.add_tags()
t = f.tags
t["\xa9nam"] = ["Old title"]; t["\xa9ART"] = ["Old artist"]; t["\xa9alb"] = ["Old album"]
t["aART"] = ["Old album artist"]; t["\xa9gen"] = ["Old genre"]; t["\xa9day"] = ["1999"]
t["trkn"] = [(3, 12)]; t["disk"] = [(1, 2)]; t["\xa9cmt"] = ["Old comment"]; t["\xa9wrt"] = ["Old composer"]
t["\xa9grp"] = ["Old grouping"]; t["cprt"] = ["Old copyright"]; t["tmpo"] = [124]
t["\xa9pub"] = ["Old publisher atom"]
t["----:com.apple.iTunes:LABEL"] = [MP4FreeForm(b"Old label")]
t["----:com.apple.iTunes:PUBLISHER"] = [MP4FreeForm(b"Old publisher")]
t["----:com.apple.iTunes:INITIALKEY"] = [MP4FreeForm(b"5A")]
t["----:com.apple.iTunes:ISRC"] = [MP4FreeForm(b"OLD000000001")]
t["----:com.apple.iTunes:MusicBrainz Track Id"] = [MP4FreeForm(b"6f1c0d5e-aaaa-4bbb-8ccc-0123456789ab")]
t["----:com.apple.iTunes:replaygain_track_gain"] = [MP4FreeForm(b"-6.50 dB")]
t["----:org.example:custom"] = [MP4FreeForm(b"\x00\x01binary", dataformat=AtomDataType.IMPLICIT)]
t["rtng"] = [1]
t["soar"] = ["Sort artist"]
f.save()
)PY";

// Every item as {key, value} in file order; pictures apart; the vendor string for FLAC.
const char *const kDump = R"PY(
import sys, json
path, kind = sys.argv[1], sys.argv[2]
out = {"items": [], "pictures": 0}
if kind == "flac":
    from mutagen.flac import FLAC
    f = FLAC(path)
    out["vendor"] = f.tags.vendor if f.tags is not None else ""
    out["items"] = [[k, v] for k, v in (f.tags or [])]
    out["pictures"] = len(f.pictures)
else:
    from mutagen.mp4 import MP4
    t = MP4(path).tags or {}
    for k in sorted(t.keys()):
        values = []
        for v in t[k]:
            if k.startswith("----:"):
                values.append([bytes(v).hex(), int(v.dataformat)])
            elif k == "covr":
                values.append(len(bytes(v)))
            else:
                values.append(repr(v))
        out["items"].append([k, json.dumps(values)])
    out["pictures"] = len(t.get("covr", []))
print(json.dumps(out, ensure_ascii=False))
)PY";

// A single tag item. Equality compares key and value, so comparing vectors of Items also checks
// order and duplicates.
struct Item {
    QString key;
    QString value;
    bool operator==(const Item &o) const { return key == o.key && value == o.value; }
};
// Lets gtest print a failing Item as key=value instead of raw bytes.
void PrintTo(const Item &i, std::ostream *os) { *os << i.key.toStdString() << "=" << i.value.toStdString(); }

// The parsed output of kDump. The vendor is filled only for FLAC, and pictures counts FLAC picture
// blocks or MP4 covr entries.
struct Dump {
    std::vector<Item> items;
    int pictures = 0;
    QString vendor;
};

// MP4 items come back sorted by key, with each value a JSON list: freeform data as hex plus its
// data format, so any changed byte or type shows; covr as lengths.
Dump dump(const QString &file, const QString &kind)
{
    QString out;
    Dump d;
    // The script gets the file as argv[1] and the kind as argv[2]. If python3 fails, an empty Dump
    // is returned, which the test's non-empty asserts catch.
    if (!qvtest::runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kDump), file, kind}, &out))
        return d;
    // Output that does not parse as JSON gives an empty object, and so no items.
    const QJsonObject o = QJsonDocument::fromJson(out.toUtf8()).object();
    for (const QJsonValue &v : o.value(QStringLiteral("items")).toArray())
        d.items.push_back({v.toArray().at(0).toString(), v.toArray().at(1).toString()});
    d.pictures = o.value(QStringLiteral("pictures")).toInt();
    d.vendor = o.value(QStringLiteral("vendor")).toString();
    return d;
}

// The names, in either container, that a reader takes for one of our sixteen fields.
bool isManagedKey(const QString &kind, const QString &key)
{
    if (kind == QLatin1String("flac")) {
        static const QSet<QString> keys = {
            QStringLiteral("TITLE"), QStringLiteral("ARTIST"), QStringLiteral("ALBUM"), QStringLiteral("ALBUMARTIST"),
            QStringLiteral("ALBUM ARTIST"), QStringLiteral("ALBUM_ARTIST"), QStringLiteral("GENRE"), QStringLiteral("DATE"),
            QStringLiteral("TRACKNUMBER"), QStringLiteral("TRACKTOTAL"), QStringLiteral("TOTALTRACKS"),
            QStringLiteral("DISCNUMBER"), QStringLiteral("DISCTOTAL"), QStringLiteral("TOTALDISCS"), QStringLiteral("COMMENT"),
            QStringLiteral("DESCRIPTION"), QStringLiteral("COMPOSER"), QStringLiteral("GROUPING"), QStringLiteral("PUBLISHER"),
            QStringLiteral("LABEL"), QStringLiteral("ORGANIZATION"), QStringLiteral("COPYRIGHT"), QStringLiteral("BPM"),
            QStringLiteral("TBPM"), QStringLiteral("INITIALKEY"), QStringLiteral("KEY"), QStringLiteral("TKEY"),
            QStringLiteral("ISRC")};
        // FLAC comment names are matched upper-cased. "lowercase_foreign" becomes
        // LOWERCASE_FOREIGN, which is not in the set, so it counts as foreign.
        // REPLAYGAIN_TRACK_GAIN, MUSICBRAINZ_TRACKID and PERFORMER are foreign as well.
        return keys.contains(key.toUpper());
    }
    // MP4 atom names are matched exactly. covr counts as managed, so covers stay out of the
    // foreign list and are checked through the picture count instead.
    static const QSet<QString> keys = {
        QStringLiteral("\u00A9nam"), QStringLiteral("\u00A9ART"), QStringLiteral("\u00A9alb"), QStringLiteral("aART"),
        QStringLiteral("\u00A9gen"), QStringLiteral("\u00A9day"), QStringLiteral("trkn"), QStringLiteral("disk"),
        QStringLiteral("\u00A9cmt"), QStringLiteral("\u00A9wrt"), QStringLiteral("\u00A9grp"), QStringLiteral("cprt"),
        QStringLiteral("tmpo"), QStringLiteral("\u00A9pub"), QStringLiteral("covr")};
    if (keys.contains(key))
        return true;
    // Freeform iTunes items are managed only under these four names, in any case. "MusicBrainz
    // Track Id" and "replaygain_track_gain" fall through to false, and "----:org.example:custom"
    // fails the prefix test.
    const QString prefix = QStringLiteral("----:com.apple.iTunes:");
    if (!key.startsWith(prefix))
        return false;
    const QString name = key.mid(prefix.size()).toUpper();
    return name == QLatin1String("LABEL") || name == QLatin1String("PUBLISHER") || name == QLatin1String("INITIALKEY")
        || name == QLatin1String("ISRC");
}

// Keeps input order. With managed true it returns the managed items; with false, the foreign ones.
std::vector<Item> split(const std::vector<Item> &items, const QString &kind, bool managed)
{
    std::vector<Item> out;
    for (const Item &i : items)
        if (isManagedKey(kind, i.key) == managed)
            out.push_back(i);
    return out;
}

// Hashes the decoded samples rather than the file bytes, so moving the audio within the file still
// matches. Returns the whole "MD5=..." line, or empty when ffmpeg fails or prints no sum.
QByteArray pcmMd5(const QString &file)
{
    QString out;
    if (!qvtest::runFfmpeg({QStringLiteral("-i"), file, QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
                            QStringLiteral("md5"), QStringLiteral("-")},
                           &out))
        return {};
    // Warnings (an old cover that does not decode) may come before the sum.
    for (const QString &line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("MD5=")))
            return line.trimmed().toLatin1();
    return {};
}

// Lists only the STREAMINFO, SEEKTABLE and CUESHEET blocks. Comparing the text before and after a
// write shows the writer left those blocks' contents as they were.
QString metaflacBlocks(const QString &file)
{
    QString out;
    qvtest::runProgram(QStringLiteral("/usr/bin/metaflac"),
                       {QStringLiteral("--list"), QStringLiteral("--block-type=STREAMINFO,SEEKTABLE,CUESHEET"), file}, &out);
    // Block numbers change when pictures come and go; the contents must not.
    QStringList kept;
    for (const QString &line : out.split(QLatin1Char('\n')))
        if (!line.startsWith(QLatin1String("METADATA block #")))
            kept << line;
    return kept.join(QLatin1Char('\n'));
}

// Goes through our own reader and extractor. Returns a default AudioMetadata when
// readMetadataItems yields nothing.
AudioMetadata readBack(const QString &file)
{
    const auto items = qv::readMetadataItems(QFile::encodeName(file));
    return items ? AudioMetadataExtractor::extract(items->ordered()).metadata : AudioMetadata{};
}

// Writes cd.wav and cd.cue into dir; the cue's FILE line names that WAV. flac then encodes it (-f
// overwrites, -s keeps it quiet) and metaflac imports the single-track cue sheet.
bool makeFlacWithSeekTableAndCueSheet(const QString &dir, const QString &file)
{
    const QString wav = dir + QStringLiteral("/cd.wav");
    const QString cue = dir + QStringLiteral("/cd.cue");
    // CD audio (44.1 kHz, 16-bit stereo, whole CD frames) so that a cue sheet is valid.
    if (!qvtest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-ac"), QStringLiteral("2"),
                            QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                            QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-fflags"),
                            QStringLiteral("+bitexact"), wav}))
        return false;
    // A single track starting at 00:00:00, which fits the one-second tone.
    if (!qvtest::writeFile(cue, "FILE \"cd.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"))
        return false;
    return qvtest::runProgram(QStringLiteral("/usr/bin/flac"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), file, wav})
        && qvtest::runProgram(QStringLiteral("/usr/bin/metaflac"), {QStringLiteral("--import-cuesheet-from=") + cue, file});
}

// Runs two writes per container on the same file: a full tag set, then one that clears every
// field.
TEST(ContainerTagWrite, NothingStaleNothingForeignLostAudioUntouched)
{
    // Skipped rather than failed when the flac tools are missing.
    if (!QFileInfo(QStringLiteral("/usr/bin/flac")).isExecutable() || !QFileInfo(QStringLiteral("/usr/bin/metaflac")).isExecutable())
        GTEST_SKIP() << "the flac package (flac, metaflac) is not installed: run scripts/install-deps.sh";
    QTemporaryDir dir;
    // The final check expects this folder to be empty after every write, so no temporary file may
    // be left behind.
    qvtest::TemporaryFolderOverride tmp;
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    AudioMetadataWriter writer;

    const struct Case {
        const char *extension;
        const char *kind;
    } cases[] = {{"flac", "flac"}, {"m4a", "mp4"}, {"alac", "mp4"}};
    for (const Case &c : cases) {
        const QString kind = QLatin1String(c.kind);
        const QString file = dir.filePath(QStringLiteral("song.") + QLatin1String(c.extension));
        if (kind == QLatin1String("flac"))
            ASSERT_TRUE(makeFlacWithSeekTableAndCueSheet(dir.path(), file));
        else
            ASSERT_TRUE(qvtest::makeToneFile(file));
        // The pretag script gives each case stale managed names plus foreign items, before any
        // snapshot is taken.
        ASSERT_TRUE(qvtest::runMutagen(QString::fromUtf8(kind == QLatin1String("flac") ? kPretagFlac : kPretagMp4), file));
        const Dump before = dump(file, kind);
        ASSERT_FALSE(before.items.empty());
        // The foreign snapshot is the reference for both passes. It must not be empty, or the
        // later equality would hold trivially.
        const std::vector<Item> foreign = split(before.items, kind, false);
        ASSERT_FALSE(foreign.empty());
        const QByteArray audio = pcmMd5(file);
        ASSERT_FALSE(audio.isEmpty());
        const QString blocks = kind == QLatin1String("flac") ? metaflacBlocks(file) : QString();

        AudioMetadata full = qvtest::fullTagSet(cover);
        AudioMetadata expectedFull = full;
        // artworkLocation is only writer input; what is read back carries no location, so the
        // expectation drops it.
        expectedFull.artworkLocation.reset();
        // The clearing pass starts from the full pass's result plus the foreign items, so it must
        // remove our own tags as well.
        for (const bool clearing : {false, true}) {
            SCOPED_TRACE(std::string(c.extension) + (clearing ? ": a write that clears every field" : ": a full write"));
            qvtest::awaitTask(writer.write(clearing ? AudioMetadata{} : full, QUrl::fromLocalFile(file)), std::chrono::seconds(60));

            // Our reader: exactly what was written.
            EXPECT_EQ(readBack(file), clearing ? AudioMetadata{} : expectedFull);
            // mutagen: the written values and nothing else under a managed name.
            const QJsonObject fields = qvtest::readTagsWithMutagen(file, kind).value(QStringLiteral("fields")).toObject();
            if (clearing) {
                EXPECT_EQ(fields, QJsonObject());
                // Covers too: covr is managed, so a leftover cover would fail here as well as in
                // the picture count.
                EXPECT_EQ(split(dump(file, kind).items, kind, true), std::vector<Item>());
            } else {
                EXPECT_EQ(fields.value(QStringLiteral("title")).toString(), *full.title);
                EXPECT_EQ(fields.value(QStringLiteral("publisher")).toString(), *full.publisher);
                // These strings are the values qvtest::fullTagSet gives for BPM, key and track
                // number.
                EXPECT_EQ(fields.value(QStringLiteral("bpmTag")).toString(), QStringLiteral("128"));
                EXPECT_EQ(fields.value(QStringLiteral("initialKey")).toString(), QStringLiteral("8A"));
                EXPECT_EQ(fields.value(QStringLiteral("trackNumber")).toString(), QStringLiteral("7"));
                // One item per field: no stale copy under another name.
                QSet<QString> seen;
                // Catches the same name written twice, in any case. Stale copies under other names
                // (e.g. FLAC "ALBUM ARTIST") are caught by the value check below.
                for (const Item &i : split(dump(file, kind).items, kind, true)) {
                    EXPECT_FALSE(seen.contains(i.key.toUpper())) << "twice: " << i.key.toStdString();
                    seen.insert(i.key.toUpper());
                    // A changed track or disc number keeps the old total.
                    if (i.key.toUpper().contains(QStringLiteral("TOTAL"))) {
                        // For FLAC, TRACKTOTAL and TOTALTRACKS must both still read "12", and
                        // DISCTOTAL "2", while the number itself is replaced by "7".
                        EXPECT_EQ(i.value, i.key.toUpper().contains(QStringLiteral("TRACK")) ? QStringLiteral("12")
                                                                                           : QStringLiteral("2"))
                            << i.key.toStdString();
                        continue;
                    }
                    // "Old" and "Stale" are matched as substrings, so they also catch MP4 values
                    // wrapped in kDump's JSON lists. 120, 124, 12 and 5A are the pretagged BPMs,
                    // track total and key.
                    EXPECT_FALSE(i.value.contains(QStringLiteral("Old")) || i.value.contains(QStringLiteral("Stale"))
                                 || i.value == QLatin1String("120") || i.value == QLatin1String("124")
                                 || i.value == QLatin1String("12") || i.value == QLatin1String("5A"))
                        << "stale: " << i.key.toStdString() << "=" << i.value.toStdString();
                }
                if (kind == QLatin1String("flac")) {
                    // For FLAC the writer keeps BPM and INITIALKEY and drops the TBPM and TKEY
                    // aliases.
                    EXPECT_TRUE(seen.contains(QStringLiteral("BPM")));
                    EXPECT_TRUE(seen.contains(QStringLiteral("INITIALKEY")));
                    EXPECT_FALSE(seen.contains(QStringLiteral("TBPM")) || seen.contains(QStringLiteral("TKEY")));
                }
            }
            const Dump after = dump(file, kind);
            // The old front cover is replaced, not kept beside the new one; after clearing no
            // picture is left.
            EXPECT_EQ(after.pictures, clearing ? 0 : 1);
            // Other programs' items, exactly as they were (values, order, data types).
            EXPECT_EQ(split(after.items, kind, false), foreign);

            // ffprobe sees no stale value either.
            const QJsonObject probe = qvtest::readTagsWithFfprobe(file).value(QStringLiteral("tags")).toObject();
            // Checks both passes: no ffprobe tag value may begin with a pretagged prefix.
            for (auto it = probe.begin(); it != probe.end(); ++it) {
                const QString v = it.value().toString();
                EXPECT_FALSE(v.startsWith(QStringLiteral("Old")) || v.startsWith(QStringLiteral("Stale")))
                    << it.key().toStdString() << "=" << v.toStdString();
            }
            if (!clearing) {
                EXPECT_EQ(probe.value(QStringLiteral("title")).toString(), *full.title);
            }

            // The audio is untouched.
            EXPECT_EQ(pcmMd5(file), audio);
            if (kind == QLatin1String("flac")) {
                // The vendor string in the comment block is carried over unchanged.
                EXPECT_EQ(after.vendor, before.vendor);
                EXPECT_EQ(metaflacBlocks(file), blocks);
                // flac -t decodes the whole stream and fails on any decode error, so a damaged
                // frame would show here.
                EXPECT_TRUE(qvtest::runProgram(QStringLiteral("/usr/bin/flac"), {QStringLiteral("-t"), QStringLiteral("-s"), file}));
            }
        }
    }
    // Six writes across three files must leave nothing in the temporary folder.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A FLAC file whose title and cover only an ID3v2 tag in front of the stream holds: an edit of
// another field keeps that tag byte for byte, so the title and the cover are still there.
TEST(ContainerTagWrite, FlacValuesOnlyInALeadingId3TagStayThere)
{
    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp;
    const QString file = dir.filePath(QStringLiteral("song.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(file));
    // mutagen's ID3.save writes the tag in front of the existing FLAC data, so the file starts
    // with "ID3".
    ASSERT_TRUE(qvtest::runMutagen(QStringLiteral(R"PY(
import sys
from mutagen import id3
t = id3.ID3()
t.add(id3.TIT2(encoding=3, text=["Title in ID3"]))
t.add(id3.APIC(encoding=3, mime="image/png", type=3, desc="", data=b"\x89PNG cover"))
t.save(sys.argv[1])
)PY"),
                                   file));
    const QByteArray before = readFile(file);
    ASSERT_TRUE(before.startsWith("ID3"));
    // The 10-byte header plus the synchsafe body size in bytes 6 to 9 gives where the FLAC stream
    // begins.
    const qsizetype tagLength = 10 + qsizetype(ID3v2TagBuilder::readSynchsafe(before.constData() + 6));
    AudioMetadata m = readBack(file);
    // Shows our reader takes the title from the ID3 tag before anything is written.
    ASSERT_EQ(m.title, QStringLiteral("Title in ID3"));
    m.artist = QStringLiteral("New artist");
    AudioMetadataWriter writer;
    // ArtworkIntent::unchanged leaves the ID3 cover alone; only the artist differs from what was
    // read.
    qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file), {}, AudioMetadataWriter::ArtworkIntent::unchanged),
                      std::chrono::seconds(60));

    const QByteArray after = readFile(file);
    EXPECT_TRUE(after.left(tagLength) == before.left(tagLength)) << "the leading tag changed";
    // The stream marker must follow the tag directly, so nothing was inserted between them.
    EXPECT_EQ(after.mid(tagLength, 4), QByteArray("fLaC"));
    // The FLAC's own comments take the edited field only.
    const QJsonObject read = qvtest::readTagsWithMutagen(file, QStringLiteral("flac"));
    // The title read from ID3 is not copied into the FLAC comments; only the changed artist goes
    // there.
    EXPECT_EQ(read.value(QStringLiteral("fields")).toObject(),
              QJsonObject({{QStringLiteral("artist"), QStringLiteral("New artist")}}));
    // Our reader shows all three.
    const auto items = qv::readMetadataItems(QFile::encodeName(file));
    ASSERT_TRUE(items.has_value());
    const AudioMetadataExtractor::Extraction extraction = AudioMetadataExtractor::extract(items->ordered());
    EXPECT_EQ(extraction.metadata.title, QStringLiteral("Title in ID3"));
    EXPECT_EQ(extraction.metadata.artist, QStringLiteral("New artist"));
    // The cover comes from the ID3 APIC frame, since the FLAC has no picture block.
    EXPECT_EQ(extraction.artwork, QByteArray("\x89PNG cover"));
}

} // namespace
