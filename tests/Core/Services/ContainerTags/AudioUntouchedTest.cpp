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
#include <QTemporaryDir>

#include <functional>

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
};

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

} // namespace
