/*
 * Checks that writing our tags into files other programs tagged first leaves one copy of each of
 * our fields and keeps everything else. Two Python scripts run through python3. kPreTag seeds a
 * tone file with ID3 frames, other spellings of our fields and foreign items, plus AIFF text and
 * APPL chunks or a RIFF INFO list. kForeign dumps what other programs own as JSON. The test writes
 * a full tag set and then an empty one; after each write it checks our reader, mutagen, ffprobe,
 * the foreign items and the decoded audio's hash.
 */
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Platform/TagItems.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace qv;

namespace {

using qvtest::readFile;

// Tags the file as other programs leave it: our fields under their other names, stale copies
// where other readers look first, and items of their own that a write must keep.
constexpr const char *kPreTag = R"PY(
import struct, sys
from mutagen.id3 import ID3, TIT2, TPE1, TIT1, GRP1, TXXX, PRIV, COMM, TPUB, TBPM
path, ext = sys.argv[1], sys.argv[2]

def frames(t):
    t.add(TIT2(encoding=3, text="old title"))
    t.add(TPE1(encoding=3, text="old artist"))
    t.add(TIT1(encoding=3, text="old grouping"))
    t.add(GRP1(encoding=3, text="old grp1"))
    t.add(TXXX(encoding=3, desc="GROUPING", text="old txxx grouping"))
    t.add(TPUB(encoding=3, text="old label"))
    t.add(TBPM(encoding=3, text="99"))
    t.add(COMM(encoding=3, lang="eng", desc="", text="old comment"))
    t.add(TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text="-6.50 dB"))
    t.add(PRIV(owner="org.example.foreign", data=b"\x00\xff\x01"))

def chunk(cid, data, little):
    size = struct.pack("<I" if little else ">I", len(data))
    return cid + size + data + (b"\0" if len(data) % 2 else b"")

def append_chunks(extra, little):
    with open(path, "rb") as f:
        data = f.read()
    body = data[8:] + extra
    with open(path, "wb") as f:
        f.write(data[:4] + struct.pack("<I" if little else ">I", len(body)) + body)

if ext in ("mp3", "aac"):
    t = ID3()
    frames(t)
    t.save(path, v1=2, v2_version=4)
elif ext in ("aif", "aiff"):
    from mutagen.aiff import AIFF
    f = AIFF(path)
    f.add_tags()
    frames(f.tags)
    f.save()
    append_chunks(chunk(b"NAME", b"old name chunk", False) + chunk(b"AUTH", b"old author", False)
                  + chunk(b"(c) ", b"old copyright", False) + chunk(b"ANNO", b"old annotation", False)
                  + chunk(b"APPL", b"fore\x01\x02\x03", False), False)
else:
    from mutagen.wave import WAVE
    f = WAVE(path)
    f.add_tags()
    frames(f.tags)
    f.save()
    info = b"INFO" + chunk(b"INAM", b"old info title\0", True) + chunk(b"IPRD", b"old info album\0", True) \
        + chunk(b"ICMT", b"old info comment\0", True) + chunk(b"ISFT", b"Foreign Software 1.0\0", True) \
        + chunk(b"IENG", b"An Engineer\0", True)
    append_chunks(chunk(b"LIST", info, True), True)
)PY";

// What other programs own in the file, as JSON: the foreign ID3 frames and the container's
// chunks (with the RIFF INFO entries), so a test sees both what stayed and what went.
constexpr const char *kForeign = R"PY(
import json, struct, sys
from mutagen.id3 import ID3
path, ext = sys.argv[1], sys.argv[2]
out = {}
with open(path, "rb") as f:
    data = f.read()
if ext in ("mp3", "aac"):
    t = ID3(path)
    out["id3v1"] = len(data) >= 128 and data[-128:-125] == b"TAG"
else:
    if ext in ("aif", "aiff"):
        from mutagen.aiff import AIFF
        t = AIFF(path).tags
        little = False
    else:
        from mutagen.wave import WAVE
        t = WAVE(path).tags
        little = True
    chunks, info, pos = [], {}, 12
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I" if little else ">I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        chunks.append(cid.decode("latin-1"))
        if cid == b"APPL":
            out["APPL"] = body.hex()
        if cid in (b"NAME", b"AUTH", b"(c) ", b"ANNO"):
            out.setdefault("texts", {})[cid.decode("latin-1")] = body.decode("utf-8")
        if cid == b"LIST" and body[:4] == b"INFO":
            p = 4
            while p + 8 <= len(body):
                eid = body[p:p + 4].decode("latin-1")
                esize = struct.unpack("<I", body[p + 4:p + 8])[0]
                info[eid] = body[p + 8:p + 8 + esize].hex()
                p += 8 + esize + (esize & 1)
        pos += 8 + size + (size & 1)
    out["chunks"] = chunks
    out["info"] = info
out["replaygain"] = t["TXXX:REPLAYGAIN_TRACK_GAIN"].text[0] if "TXXX:REPLAYGAIN_TRACK_GAIN" in t else None
out["priv"] = [p.data.hex() for p in t.getall("PRIV")]
out["aliases"] = sorted(k for k in t.keys() if k.startswith("GRP1") or k.upper() == "TXXX:GROUPING")
print(json.dumps(out))
)PY";

// Runs kForeign on the file and returns its JSON; if the script fails, it returns an object with
// only an "error" key holding the script's output, which the caller asserts against.
QJsonObject foreign(const QString &file, const QString &ext)
{
    QString out;
    if (!qvtest::runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kForeign), file, ext},
                            &out))
        return {{QStringLiteral("error"), out}};
    // Output that is not a JSON object gives an empty object, which then fails the later field
    // comparisons rather than the error check.
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// Hashes only the decoded audio streams with ffmpeg's md5 output, so tag and cover changes leave
// the hash alone and any change to the samples alters it.
QString decodedAudioMd5(const QString &file)
{
    QString out;
    if (!qvtest::runFfmpeg({QStringLiteral("-i"), file, QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
                            QStringLiteral("md5"), QStringLiteral("-")},
                           &out))
        return QStringLiteral("decode failed: ") + out;
    // trimmed drops the trailing newline so two runs' outputs compare equal.
    return out.trimmed();
}

TEST(ForeignTags, NoStaleCopyOfOurFieldsAndEveryForeignItemSurvives)
{
    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp;
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    const QByteArray coverBytes = readFile(cover);
    AudioMetadataWriter writer;
    const AudioMetadata full = qvtest::fullTagSet(cover);
    // cleared is a default AudioMetadata with every field empty, so the second write must remove
    // all fields and the cover.
    const AudioMetadata cleared;

    // mp3 and aac get an ID3v2 tag plus an ID3v1 tag from kPreTag, the two aif names get an AIFF
    // file with extra text chunks, and wav and wave get a WAVE file with a RIFF INFO list.
    for (const char *e : {"mp3", "aif", "aiff", "wav", "wave", "aac"}) {
        const QString ext = QLatin1String(e);
        SCOPED_TRACE(e);
        const QString file = dir.filePath(QStringLiteral("song.") + ext);
        ASSERT_TRUE(qvtest::makeToneFile(file));
        QString out;
        ASSERT_TRUE(qvtest::runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPreTag), file, ext},
                                       &out))
            << out.toStdString();
        // The audio hash and the foreign items are taken once, before any write, and both writes
        // are checked against these same values.
        const QString audio = decodedAudioMd5(file);
        const QJsonObject foreignBefore = foreign(file, ext);
        ASSERT_FALSE(foreignBefore.contains(QStringLiteral("error"))) << foreignBefore.value(QStringLiteral("error")).toString().toStdString();

        // The full write runs first and the clearing write follows on the same file, so the
        // clearing write must also remove what the full write added.
        for (const AudioMetadata *m : {&full, &cleared}) {
            SCOPED_TRACE(m == &full ? "full write" : "clearing write");
            qvtest::awaitTask(writer.write(*m, QUrl::fromLocalFile(file)), std::chrono::seconds(60));

            // Our reader: exactly what was written, nothing from the old copies.
            const auto items = qv::readMetadataItems(QFile::encodeName(file));
            ASSERT_TRUE(items.has_value());
            const AudioMetadataExtractor::Extraction read = AudioMetadataExtractor::extract(items->ordered());
            // The extractor returns the cover as bytes, not as a location, so artworkLocation is
            // dropped from the expected set and the bytes are compared on their own.
            AudioMetadata expected = *m;
            expected.artworkLocation.reset();
            EXPECT_EQ(read.metadata, expected);
            // With no cover after the clearing write, a missing artwork becomes an empty array and
            // matches the empty expectation.
            EXPECT_EQ(read.artwork.value_or(QByteArray()), m == &full ? coverBytes : QByteArray());

            // Another program's reader (which merges an ID3v1 tag into the ID3v2 one).
            const QJsonObject mutagen = qvtest::readTagsWithMutagen(file, qvtest::mutagenKind(ext));
            EXPECT_EQ(mutagen.value(QStringLiteral("fields")).toObject(), qvtest::expectedFields(*m));

            // ffmpeg's reader, which takes one tag of a file and ignores the others.
            const QJsonObject probe = qvtest::readTagsWithFfprobe(file).value(QStringLiteral("tags")).toObject();
            // No tag ffprobe shows may start with "old", the prefix kPreTag gave the stale text of
            // our fields.
            for (auto it = probe.begin(); it != probe.end(); ++it)
                EXPECT_FALSE(it.value().toString().startsWith(QStringLiteral("old"))) << it.key().toStdString();
            // After the clearing write the optionals are empty, so title and artist must read as
            // empty strings.
            EXPECT_EQ(probe.value(QStringLiteral("title")).toString(), m->title.value_or(QString()));
            EXPECT_EQ(probe.value(QStringLiteral("artist")).toString(), m->artist.value_or(QString()));

            const QJsonObject after = foreign(file, ext);
            // The ReplayGain TXXX and the PRIV frame belong to other programs and must keep their
            // values, while the GRP1 and TXXX:GROUPING spellings of the grouping field must be
            // gone after both writes.
            EXPECT_EQ(after.value(QStringLiteral("replaygain")).toString(), QStringLiteral("-6.50 dB"));
            EXPECT_EQ(after.value(QStringLiteral("priv")).toArray(), QJsonArray({QStringLiteral("00ff01")}));
            EXPECT_EQ(after.value(QStringLiteral("aliases")).toArray(), QJsonArray());
            if (ext == QLatin1String("mp3") || ext == QLatin1String("aac")) {
                // An MP3's ID3v1 tag stays, with our fields written in; ffmpeg's AAC reader
                // would take one over the ID3v2 tag.
                EXPECT_TRUE(foreignBefore.value(QStringLiteral("id3v1")).toBool());
                EXPECT_EQ(after.value(QStringLiteral("id3v1")).toBool(), ext == QLatin1String("mp3"));
            } else if (ext.startsWith(QLatin1String("aif"))) {
                // The text chunks other readers show hold the edited fields' new values (and go
                // with a removed value): no stale copy.
                QJsonObject texts;
                // texts lists only the chunks whose field has a value; after the clearing write it
                // stays empty, matching kForeign's missing "texts" key.
                if (m->title)
                    texts.insert(QStringLiteral("NAME"), *m->title);
                if (m->artist)
                    texts.insert(QStringLiteral("AUTH"), *m->artist);
                if (m->copyright)
                    texts.insert(QStringLiteral("(c) "), *m->copyright);
                if (m->comments)
                    texts.insert(QStringLiteral("ANNO"), *m->comments);
                EXPECT_EQ(after.value(QStringLiteral("texts")).toObject(), texts);
                // This is the hex of the APPL body kPreTag appended, so the foreign application
                // chunk must survive byte for byte.
                EXPECT_EQ(after.value(QStringLiteral("APPL")).toString(), QStringLiteral("666f7265010203"));
            } else {
                // The INFO entries of other programs stay byte for byte; the old copies of ours
                // go, and the new values stand beside them for readers that take INFO alone.
                const QJsonObject infoBefore = foreignBefore.value(QStringLiteral("info")).toObject();
                // ISFT and IENG are foreign entries and must equal their hex from before the
                // write.
                QJsonObject expectedInfo{{QStringLiteral("ISFT"), infoBefore.value(QStringLiteral("ISFT"))},
                                         {QStringLiteral("IENG"), infoBefore.value(QStringLiteral("IENG"))}};
                // kForeign reports INFO bodies as hex, so an expected entry is the UTF-8 value
                // plus a terminating NUL in hex: a title "A" gives "4100". An empty field adds no
                // entry.
                auto entry = [&expectedInfo](const char *id, const std::optional<QString> &v) {
                    if (v)
                        expectedInfo.insert(QLatin1String(id), QString::fromLatin1((v->toUtf8() + '\0').toHex()));
                };
                entry("INAM", m->title);
                entry("IART", m->artist);
                entry("IPRD", m->album);
                entry("IGNR", m->genre);
                // Year and track number are numbers in AudioMetadata and appear in INFO as their
                // decimal text.
                entry("ICRD", m->year ? std::optional<QString>(QString::number(*m->year)) : std::nullopt);
                entry("ITRK", m->trackNumber ? std::optional<QString>(QString::number(*m->trackNumber)) : std::nullopt);
                entry("ICMT", m->comments);
                entry("ICOP", m->copyright);
                EXPECT_EQ(after.value(QStringLiteral("info")).toObject(), expectedInfo);
            }
            // Both writes must leave the decoded audio identical to the audio before any write.
            EXPECT_EQ(decodedAudioMd5(file), audio);
        }
    }
}

} // namespace
