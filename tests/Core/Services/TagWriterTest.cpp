/*
 * Runs AudioMetadataWriter end to end over many formats and checks the result with independent
 * readers: mutagen, ffprobe and the project's own extractor. The fixture gives each test a folder
 * and a redirected temporary folder for the writer. write() waits up to 60 s for one write, and
 * leftovers() lists the files a write may leave behind. Tests cover replacing the whole tag set,
 * keeping other programs' ID3 frames, choosing the native road by content, ffmpeg argument lists,
 * and failure and cancellation leaving files and temporary folders untouched. Further tests cover
 * read-only folders, permissions, option-like names, symbolic links and names that are not UTF-8.
 */
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Core/Services/Metadata/TaggerError.h"
#include "Platform/FileUrl.h"
#include "Platform/TagItems.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/FFmpegFake.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NonUtf8Name.h"
#include "tests/support/TagWriterFixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace qv;

namespace {

using qvtest::readFile;

// An ASSERT inside a void helper only returns from the helper, so the calling test goes on after a
// failed write.
void writeFile(const QString &path, const QByteArray &data)
{
    ASSERT_TRUE(qvtest::writeFile(path, data));
}

// Lists files, hidden ones included, but not folders, so a stray temporary folder would not show
// here.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

class TagWriterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp; // the user's temporary folder during the test
    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
};

// awaitTask passes on the write's exception, which the failure tests catch by type; an empty token
// means the write is never cancelled.
void write(AudioMetadataWriter &writer, const AudioMetadata &m, const QString &file, qv::CancellationToken token = {})
{
    qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file), token), std::chrono::seconds(60));
}

TEST_F(TagWriterTest, EveryFormatReadsBackWhatWasSavedThenLosesWhatWasDropped)
{
    const QString cover = path(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    const QByteArray coverBytes = readFile(cover);
    AudioMetadataWriter writer;
    for (const char *ext : {"mp3", "aif", "aiff", "flac", "wav", "wave", "m4a", "alac", "aac"}) {
        SCOPED_TRACE(ext);
        const QString file = path(QStringLiteral("tone.") + QLatin1String(ext));
        ASSERT_TRUE(qvtest::makeToneFile(file));
        // mutagenKind picks which of mutagen's readers opens a file with this extension.
        const QString kind = qvtest::mutagenKind(QLatin1String(ext));
        const AudioMetadata full = qvtest::fullTagSet(cover);
        write(writer, full, file);

        const QJsonObject read = qvtest::readTagsWithMutagen(file, kind);
        EXPECT_EQ(read.value(QStringLiteral("fields")).toObject(), qvtest::expectedFields(full));
        const QJsonArray pictures = read.value(QStringLiteral("pictures")).toArray();
        ASSERT_EQ(pictures.size(), 1);
        const QJsonObject picture = pictures[0].toObject();
        EXPECT_EQ(picture.value(QStringLiteral("type")).toInt(), 3);
        EXPECT_EQ(picture.value(QStringLiteral("mime")).toString(), QStringLiteral("image/png"));
        // Only the native road is checked byte for byte; the ffmpeg road passes the cover through
        // -c:v png, as FFmpegPathArguments shows.
        if (AudioMetadataWriter::takesNativePath(file)) { // our own tag stores the bytes unchanged
            EXPECT_EQ(QByteArray::fromHex(picture.value(QStringLiteral("data")).toString().toLatin1()), coverBytes);
        }

        const QJsonObject probe = qvtest::readTagsWithFfprobe(file);
        const QJsonObject probeTags = probe.value(QStringLiteral("tags")).toObject();
        EXPECT_EQ(probeTags.value(QStringLiteral("title")).toString(), *full.title);
        EXPECT_EQ(probeTags.value(QStringLiteral("artist")).toString(), *full.artist);
        EXPECT_EQ(probeTags.value(QStringLiteral("album")).toString(), *full.album);
        // ffmpeg reads a WAV's RIFF INFO list instead of its ID3 chunk when there is one (the
        // tone file's "ISFT" entry is kept), and INFO has no composer that ffmpeg knows.
        const bool infoOnly = QLatin1String(ext).startsWith(QLatin1String("wav"));
        if (!infoOnly) {
            EXPECT_EQ(probeTags.value(QStringLiteral("composer")).toString(), *full.composer);
        }
        EXPECT_EQ(probe.value(QStringLiteral("attachedPictures")).toInt(), 1);

        // A complete replacement: what the new set lacks is gone, the cover too.
        AudioMetadata small;
        small.title = QStringLiteral("Only");
        write(writer, small, file);
        const QJsonObject again = qvtest::readTagsWithMutagen(file, kind);
        EXPECT_EQ(again.value(QStringLiteral("fields")).toObject(), qvtest::expectedFields(small));
        EXPECT_TRUE(again.value(QStringLiteral("pictures")).toArray().isEmpty());
        const QJsonObject probeAgain = qvtest::readTagsWithFfprobe(file);
        EXPECT_EQ(probeAgain.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString(),
                  QStringLiteral("Only"));
        EXPECT_FALSE(probeAgain.value(QStringLiteral("tags")).toObject().contains(QStringLiteral("artist")));
        EXPECT_EQ(probeAgain.value(QStringLiteral("attachedPictures")).toInt(), 0);
    }
    // No file may remain in the redirected temporary folder, and no "qvtmp" file beside the tested
    // files.
    EXPECT_EQ(leftovers(tmp.path()), QStringList());
    EXPECT_EQ(leftovers(dir.path()).filter(QStringLiteral("qvtmp")), QStringList());
}

// Seeds an MP3 with an ID3v2.3 and then an ID3v2.4 tag holding our fields and foreign frames, then
// writes only a title. Mutagen must show the same tag version, every foreign frame with its data,
// no old artist, comment or picture, and the new title.
TEST_F(TagWriterTest, OtherProgramsFramesSurviveAndOldCopiesOfOurFieldsGo)
{
    const QString file = path(QStringLiteral("frames.mp3"));
    ASSERT_TRUE(qvtest::makeToneFile(file));
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const QString snippet = QStringLiteral(R"PY(
import sys
from mutagen.id3 import ID3, GEOB, POPM, TXXX, PRIV, USLT, UFID, TIT2, TPE1, COMM, APIC
path = sys.argv[1]
t = ID3()
t.add(TIT2(encoding=3, text="old title"))
t.add(TPE1(encoding=3, text="old artist"))
t.add(COMM(encoding=3, lang="eng", desc="", text="old comment"))
t.add(APIC(encoding=3, mime="image/png", type=3, desc="", data=b"\x89PNGold"))
t.add(GEOB(encoding=3, mime="application/octet-stream", filename="cues.bin", desc="Serato Markers_", data=b"\x01\x02\x03\xff\x00"))
t.add(POPM(email="user@example.org", rating=196, count=5))
t.add(TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text="-6.50 dB"))
t.add(PRIV(owner="com.example", data=b"\x00\xff\x00"))
t.add(USLT(encoding=3, lang="rus", desc="", text="Слова песни"))
t.add(UFID(owner="http://musicbrainz.org", data=b"abc-123"))
t.save(path, v2_version=%1)
)PY").arg(version);
        ASSERT_TRUE(qvtest::runMutagen(snippet, file));

        AudioMetadataWriter writer;
        AudioMetadata m;
        m.title = QStringLiteral("Новый");
        write(writer, m, file);

        QString out;
        ASSERT_TRUE(qvtest::runMutagen(QStringLiteral(R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print(t.version[1])
g = t.getall("GEOB")[0]; print(g.desc, g.filename, g.data.hex())
p = t.getall("POPM")[0]; print(p.email, p.rating, p.count)
print(t["TXXX:REPLAYGAIN_TRACK_GAIN"].text[0])
print(t.getall("PRIV")[0].data.hex())
print(t.getall("USLT")[0].text)
print(t.getall("UFID")[0].data.decode())
print(sorted(set(k[:4] for k in t.keys())))
print(t["TIT2"].text[0])
)PY"),
                                       file, &out));
        // The sorted frame IDs hold only the foreign frames plus TIT2; TPE1, COMM and APIC are
        // absent because the new set has no artist, comment or cover.
        EXPECT_EQ(out.trimmed().split(QLatin1Char('\n')),
                  QStringList({QString::number(version), QStringLiteral("Serato Markers_ cues.bin 010203ff00"),
                               QStringLiteral("user@example.org 196 5"), QStringLiteral("-6.50 dB"), QStringLiteral("00ff00"),
                               QStringLiteral("Слова песни"), QStringLiteral("abc-123"),
                               QStringLiteral("['GEOB', 'POPM', 'PRIV', 'TIT2', 'TXXX', 'UFID', 'USLT']"),
                               QStringLiteral("Новый")}));
    }
}

TEST_F(TagWriterTest, NativeRuleFollowsTheContentAndTheExtensionCaseIsIgnored)
{
    AudioMetadata m;
    m.title = QStringLiteral("A");
    // tag is the exact tag expected for the title "A"; each case compares the whole file in hex,
    // so any extra or moved byte shows.
    const QByteArray tag = QByteArray::fromHex("4944330300000000001154495432000000070000" "01FFFE41000000");
    AudioMetadataWriter writer(std::vector<FFmpegCommandRunner::Candidate>{}); // no ffmpeg at all: the native path must not need it
    // Two MPEG-1 layer III frames (128 kbit/s, 44.1 kHz: 417 bytes each).
    const QByteArray frame = QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(413, '\0');
    // Each frame is its 4-byte header plus 413 zero bytes, which gives the stated 417 bytes.
    const QByteArray mpegFrames = frame + frame;
    // Song.MP3 and Song.Aiff hold MPEG frames and get the tag in front despite the letter case or
    // the AIFF name. form.mp3 holds a FORM/AIFF header and gets an "ID3 " chunk appended. Its FORM
    // size becomes 12 content bytes + 8 chunk header + 27 tag bytes + 1 pad byte = 48 = 0x30,
    // counted from the real content rather than the stored 0x10.
    struct Case {
        const char *name;
        QByteArray content;
        QByteArray expected;
    } cases[] = {
        {"Song.MP3", mpegFrames, tag + mpegFrames},
        {"Song.Aiff", mpegFrames, tag + mpegFrames},
        {"form.mp3", QByteArray("FORM\0\0\0\x10" "AIFFCOMM\0\0\0\0", 20),
         QByteArray("FORM\0\0\0\x30" "AIFFCOMM\0\0\0\0ID3 \0\0\0\x1B", 28) + tag + QByteArray(1, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QLatin1String(c.name));
        writeFile(file, c.content);
        write(writer, m, file);
        EXPECT_EQ(readFile(file).toHex(' '), c.expected.toHex(' '));
    }
    // A WAV name on content that is not RIFF WAVE is refused, not given a leading tag.
    const QString rf64 = path(QStringLiteral("big.wav"));
    writeFile(rf64, QByteArray("RF64\xFF\xFF\xFF\xFFWAVEds64", 16));
    try {
        write(writer, m, rf64);
        ADD_FAILURE() << "no error";
    } catch (const TaggerError &e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("The audio file structure could not be parsed: not a RIFF WAVE file."));
    }
    // The refused write must leave the file at its original 16 bytes.
    EXPECT_EQ(readFile(rf64).size(), 16);
}

TEST_F(TagWriterTest, FFmpegPathArguments)
{
    AudioMetadata m;
    // A title containing "=" and a newline must pass through unchanged as one argument.
    m.title = QStringLiteral("T=1\nx");
    const QStringList a = AudioMetadataWriter::ffmpegArguments(m, QStringLiteral("/m/a.flac"), std::nullopt,
                                                               QStringLiteral("/t/U.flac"));
    // Each line of ffmpeg's tagged with its level, so that an error keeps only its cause.
    QStringList expected{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("level+info"),
                         QStringLiteral("-i"), QStringLiteral("/m/a.flac"), QStringLiteral("-map"), QStringLiteral("0:a"),
                         QStringLiteral("-c:a"), QStringLiteral("copy")};
    // Every field appears in a fixed order, and an empty one is given as "key=" so ffmpeg drops
    // any value the input had.
    for (const char *key : {"title=T=1\nx", "artist=", "album=", "album_artist=", "genre=", "date=", "track=", "disc=",
                            "comment=", "composer=", "grouping=", "publisher=", "copyright=", "BPM=", "INITIALKEY=", "isrc="})
        expected << QStringLiteral("-metadata") << QString::fromUtf8(key);
    expected << QStringLiteral("-y") << QStringLiteral("/t/U.flac");
    EXPECT_EQ(a, expected);

    // A relative input path is made absolute against the current folder with ".." resolved, and
    // the cover becomes a second input mapped as an attached picture encoded to PNG.
    const QStringList withCover = AudioMetadataWriter::ffmpegArguments(
        AudioMetadata{}, QStringLiteral("rel/../b.alac"), QStringLiteral("/t/I.jpg"), QStringLiteral("/t/U.alac"));
    // The slice skips the three logging arguments at the front.
    EXPECT_EQ(withCover.mid(3, 14),
              QStringList({QStringLiteral("-i"), QDir::currentPath() + QStringLiteral("/b.alac"), QStringLiteral("-i"),
                           QStringLiteral("/t/I.jpg"), QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-map"),
                           QStringLiteral("1:v"), QStringLiteral("-c:a"), QStringLiteral("copy"), QStringLiteral("-c:v"),
                           QStringLiteral("png"), QStringLiteral("-disposition:v"), QStringLiteral("attached_pic")}));
    // An .alac output is given the ipod format explicitly, followed by -y and the output path.
    EXPECT_EQ(withCover.mid(withCover.size() - 4),
              QStringList({QStringLiteral("-f"), QStringLiteral("ipod"), QStringLiteral("-y"), QStringLiteral("/t/U.alac")}));
    // FLAC needs the picture type spelled out.
    const QStringList flacCover = AudioMetadataWriter::ffmpegArguments(AudioMetadata{}, QStringLiteral("/b.flac"),
                                                                       QStringLiteral("/t/I.png"), QStringLiteral("/t/U.flac"));
    // Index 17 is right after the 3 logging and 14 input and mapping arguments, so the
    // picture-type comment follows the cover's disposition.
    EXPECT_EQ(flacCover.mid(17, 2), QStringList({QStringLiteral("-metadata:s:v"), QStringLiteral("comment=Cover (front)")}));
}

// A new M4A cover is stored as it is, in its own format: ffmpeg never sees (or re-encodes) it,
// and does not run at all: the tag is edited in a copy of the file.
TEST_F(TagWriterTest, AnM4aCoverIsStoredInItsOwnFormat)
{
    const QString converted = path(QStringLiteral("new.m4a"));
    ASSERT_TRUE(qvtest::makeToneFile(converted));
    qvtest::FFmpegFake fake(path(QStringLiteral("fake")), qvtest::FFmpegFake::Behaviour().copyOutput(converted));
    // The writer's only ffmpeg candidate is the fake, so any run would be recorded and counted.
    AudioMetadataWriter writer({{fake.program(), true}});
    const QString file = path(QStringLiteral("a.m4a"));
    ASSERT_TRUE(qvtest::makeToneFile(file));
    const QString jpeg = path(QStringLiteral("c.jpeg"));
    const QByteArray jpegBytes("\xFF\xD8\xFF\xE0jpeg", 8);
    writeFile(jpeg, jpegBytes);
    AudioMetadata m;
    m.artworkLocation = QUrl::fromLocalFile(jpeg);
    write(writer, m, file);
    // Zero recorded runs shows the M4A cover path never started ffmpeg.
    EXPECT_EQ(fake.runs().size(), 0u);
    const QJsonArray pictures = qvtest::readTagsWithMutagen(file, QStringLiteral("mp4")).value(QStringLiteral("pictures")).toArray();
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].toObject().value(QStringLiteral("mime")).toString(), QStringLiteral("image/jpeg"));
    EXPECT_EQ(QByteArray::fromHex(pictures[0].toObject().value(QStringLiteral("data")).toString().toLatin1()), jpegBytes);
    EXPECT_EQ(leftovers(tmp.path()), QStringList());
}

TEST_F(TagWriterTest, FailuresLeaveTheFileUntouchedAndNoTemporaryFile)
{
    const QString flac = path(QStringLiteral("a.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(flac));
    const QString mp3 = path(QStringLiteral("a.mp3"));
    ASSERT_TRUE(qvtest::makeToneFile(mp3));
    const QString m4a = path(QStringLiteral("a.m4a"));
    ASSERT_TRUE(qvtest::makeToneFile(m4a));
    // A container that is still written through ffmpeg.
    const QString mka = path(QStringLiteral("a.mka"));
    ASSERT_TRUE(qvtest::makeToneFile(mka));
    const QByteArray flacBefore = readFile(flac);
    const QByteArray mp3Before = readFile(mp3);
    const QByteArray m4aBefore = readFile(m4a);
    const QByteArray mkaBefore = readFile(mka);
    AudioMetadata m;
    m.title = QStringLiteral("x");
    // Every failure case must leave all four files byte for byte as they were and no temporary
    // file in either place.
    auto expectUntouched = [&] {
        EXPECT_EQ(readFile(flac), flacBefore);
        EXPECT_EQ(readFile(mp3), mp3Before);
        EXPECT_EQ(readFile(m4a), m4aBefore);
        EXPECT_EQ(readFile(mka), mkaBefore);
        EXPECT_EQ(leftovers(tmp.path()), QStringList());
        EXPECT_EQ(leftovers(dir.path()).filter(QStringLiteral("qvtmp")), QStringList());
    };

    {
        SCOPED_TRACE("unreadable artwork");
        AudioMetadataWriter writer;
        AudioMetadata withMissingCover = m;
        withMissingCover.artworkLocation = QUrl::fromLocalFile(path(QStringLiteral("missing.png")));
        // A missing cover must fail as artworkReadFailed on both FLAC and MP3 before either file
        // is touched.
        for (const QString &file : {flac, mp3}) {
            try {
                write(writer, withMissingCover, file);
                ADD_FAILURE() << "no error";
            } catch (const AudioMetadataWriter::MetadataWriterError &e) {
                EXPECT_EQ(e.kind(), AudioMetadataWriter::MetadataWriterError::Kind::artworkReadFailed);
                EXPECT_TRUE(e.errorDescription().startsWith(QStringLiteral("Failed to read the artwork file: ")));
            }
        }
        expectUntouched();
    }
    {
        SCOPED_TRACE("no ffmpeg");
        // The only candidate program does not exist, so the MKA write, which needs ffmpeg, must
        // throw FFmpegError.
        AudioMetadataWriter writer({{path(QStringLiteral("none")), true}});
        EXPECT_THROW(write(writer, m, mka), FFmpegError);
        expectUntouched();
    }
    {
        SCOPED_TRACE("ffmpeg fails after writing part of its output");
        // The fake writes partial output and exits with 1; the error must carry that code and the
        // partial output must not replace the file.
        qvtest::FFmpegFake fake(path(QStringLiteral("fail")), qvtest::FFmpegFake::Behaviour().writeOutput("part").exit(1));
        AudioMetadataWriter writer({{fake.program(), true}});
        try {
            write(writer, m, mka);
            ADD_FAILURE() << "no error";
        } catch (const FFmpegError &e) {
            EXPECT_EQ(e.exitCode(), 1);
        }
        expectUntouched();
    }
    {
        SCOPED_TRACE("cancelled");
        qvtest::FFmpegFake fake(path(QStringLiteral("block")), qvtest::FFmpegFake::Behaviour().writeOutput("part").block());
        AudioMetadataWriter writer({{fake.program(), true}});
        qv::CancellationSource source;
        auto task = writer.write(m, QUrl::fromLocalFile(mka), source.get_token());
        // Stopping only after the fake has started makes the cancellation hit a running ffmpeg and
        // not a write that has not begun.
        ASSERT_TRUE(qvtest::waitUntil([&] { return fake.startedCount() == 1; }));
        source.request_stop();
        EXPECT_THROW(qvtest::awaitTask(std::move(task)), qv::CancelledError);
        expectUntouched();
    }
    {
        SCOPED_TRACE("full disk");
        // Writes beyond 64 KiB fail with EFBIG, as on a full disk.
        struct rlimit old {};
        getrlimit(RLIMIT_FSIZE, &old);
        // SIGXFSZ would end the test process when the limit is passed; ignoring it makes the write
        // fail with EFBIG instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        AudioMetadataWriter writer;
        AudioMetadata big = m;
        const QString cover = path(QStringLiteral("big.png"));
        big.artworkLocation = QUrl::fromLocalFile(cover);
        // The limit is lifted to create the 100 KiB cover, which alone would pass 64 KiB, and set
        // again so only the writer's output runs into it.
        setrlimit(RLIMIT_FSIZE, &old);
        writeFile(cover, QByteArray("\x89PNG") + QByteArray(100 * 1024, 'p'));
        setrlimit(RLIMIT_FSIZE, &small);
        for (const QString &file : {mp3, flac, m4a}) {
            SCOPED_TRACE(file.toStdString());
            // Any exception type is accepted; the point is that the file and the temporary folders
            // stay untouched.
            EXPECT_ANY_THROW(write(writer, big, file));
        }
        // The old limit and signal handler are restored before the checks, which read the files.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        expectUntouched();
    }
}

TEST_F(TagWriterTest, ReadOnlyFolderLeavesTheFileUntouched)
{
    const QString folder = path(QStringLiteral("ro"));
    QDir().mkpath(folder);
    const QString mp3 = folder + QStringLiteral("/a.mp3");
    const QString flac = folder + QStringLiteral("/a.flac");
    ASSERT_TRUE(qvtest::makeToneFile(mp3));
    ASSERT_TRUE(qvtest::makeToneFile(flac));
    const QByteArray mp3Before = readFile(mp3);
    const QByteArray flacBefore = readFile(flac);
    // The folder becomes readable and searchable but not writable, so no new file can be created
    // beside the originals.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    bool immutable = false;
    // If the folder still counts as writable, the process ignores file modes, and the test falls
    // back to chattr +i or skips.
    if (QFileInfo(folder).isWritable() || ::access(QFile::encodeName(folder).constData(), W_OK) == 0) {
        // Running with privileges that ignore modes: make the folder immutable instead.
        immutable = qvtest::runProgram(QStringLiteral("chattr"), {QStringLiteral("+i"), folder});
        if (!immutable) {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            GTEST_SKIP() << "cannot make a folder read-only here";
        }
    }
    AudioMetadataWriter writer;
    AudioMetadata m;
    m.title = QStringLiteral("x");
    for (const QString &file : {mp3, flac}) {
        SCOPED_TRACE(file.toStdString());
        try {
            write(writer, m, file);
            ADD_FAILURE() << "no error";
        } catch (const AudioMetadataWriter::MetadataWriterError &e) {
            EXPECT_EQ(e.kind(), AudioMetadataWriter::MetadataWriterError::Kind::fileReplaceFailed);
            EXPECT_TRUE(e.errorDescription().startsWith(QStringLiteral("Failed to replace the original file with the updated one: ")));
        }
    }
    if (immutable)
        qvtest::runProgram(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(readFile(mp3), mp3Before);
    EXPECT_EQ(readFile(flac), flacBefore);
    // Exactly the two original files remain, so no partial temporary file was left in the folder.
    EXPECT_EQ(leftovers(folder), QStringList({QStringLiteral("a.flac"), QStringLiteral("a.mp3")}));
    EXPECT_EQ(leftovers(tmp.path()), QStringList());
}

TEST_F(TagWriterTest, KeepsThePermissionsOfTheFile)
{
    const QString mp3 = path(QStringLiteral("p.mp3"));
    ASSERT_TRUE(qvtest::makeToneFile(mp3));
    const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    // The file gets read and write for its owner and read for its group only.
    QFile::setPermissions(mp3, perms);
    AudioMetadataWriter writer;
    AudioMetadata m;
    m.title = QStringLiteral("x");
    write(writer, m, mp3);
    // The current user's access flags depend on who runs the test, so they are masked out before
    // the comparison.
    EXPECT_EQ(QFile::permissions(mp3) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser), perms);
}

} // namespace

namespace {

TEST_F(TagWriterTest, NamesThatLookLikeOptionsOrProtocolsAreJustFiles)
{
    AudioMetadataWriter writer;
    // Names that start with "-" or look like ffmpeg protocol prefixes must be handled as plain
    // files, both for writing and for reading back.
    for (const char *name : {"-y concat:a|b.flac", "file:x.m4a", "pipe:1.mp3"}) {
        SCOPED_TRACE(name);
        const QString file = path(QString::fromUtf8(name));
        ASSERT_TRUE(qvtest::makeToneFile(file));
        AudioMetadata m;
        m.title = QStringLiteral("safe");
        write(writer, m, file);
        const QJsonObject read = qvtest::readTagsWithMutagen(file, qvtest::mutagenKind(QFileInfo(file).suffix()));
        EXPECT_EQ(read.value(QStringLiteral("fields")).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("safe"));
    }
    // Exactly three files remain, so no name was split into another output or left a temporary
    // file behind.
    EXPECT_EQ(leftovers(dir.path()).size(), 3);
}

} // namespace

namespace {

TEST_F(TagWriterTest, ASymbolicLinkStaysALinkAndItsFileGetsTheTags)
{
    const QString real = path(QStringLiteral("real.mp3"));
    ASSERT_TRUE(qvtest::makeToneFile(real));
    const QString link = path(QStringLiteral("link.mp3"));
    ASSERT_TRUE(QFile::link(real, link));
    AudioMetadataWriter writer;
    AudioMetadata m;
    m.title = QStringLiteral("через ссылку");
    write(writer, m, link);
    // The link itself must stay a symbolic link, while the tags land in the file it points to.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(qvtest::readTagsWithMutagen(real, QStringLiteral("id3")).value(QStringLiteral("fields")).toObject(),
              QJsonObject({{QStringLiteral("title"), QStringLiteral("через ссылку")}}));
}

} // namespace

namespace {

// A Linux file name is a byte string. A name holding a byte that is not UTF-8 is written by its
// exact bytes on both roads: first alone (the text form of the name then names no file), then
// beside a file whose name is that text form, which must stay byte for byte as it was.
TEST_F(TagWriterTest, ANameThatIsNotUtf8IsWrittenByItsBytesAndItsLookalikeStaysUntouched)
{
    const QString cover = path(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    AudioMetadataWriter writer;
    for (const char *ext : {"mp3", "wav", "aiff", "aac", "flac"}) {
        SCOPED_TRACE(ext);
        const QString source = path(QStringLiteral("source.") + QLatin1String(ext));
        ASSERT_TRUE(qvtest::makeToneFile(source));
        // The test stops here if the copy under a non-UTF-8 name could not be made.
        const qvtest::NonUtf8Copy odd(source, dir.path(), "odd");
        ASSERT_FALSE(odd.path().isEmpty());
        const QUrl url = qv::fileUrlFromPathBytes(odd.path());
        // The text form of the byte name must name no existing file at first, so a write by text
        // would fail or create it.
        const QString lookalike = QFile::decodeName(odd.path());
        ASSERT_FALSE(QFileInfo::exists(lookalike));

        auto readBack = [&]() -> std::optional<AudioMetadataExtractor::Extraction> {
            const std::optional<qv::MetadataItemList> items = qv::readMetadataItems(odd.path());
            if (!items)
                return std::nullopt;
            return AudioMetadataExtractor::extract(items->ordered());
        };

        AudioMetadata first;
        first.title = QStringLiteral("Erste");
        first.artist = QStringLiteral("Ünïcødé");
        first.artworkLocation = QUrl::fromLocalFile(cover);
        qvtest::awaitTask(writer.write(first, url), std::chrono::seconds(60));
        std::optional<AudioMetadataExtractor::Extraction> read = readBack();
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->metadata.title, first.title);
        EXPECT_EQ(read->metadata.artist, first.artist);
        EXPECT_TRUE(read->artwork.has_value());
        // After the first write the text-form name must still not exist, so the write did not
        // create a file under it.
        EXPECT_FALSE(QFileInfo::exists(lookalike));

        // The lookalike is created now so the second write runs beside a real file that a text
        // path would hit.
        ASSERT_TRUE(QFile::copy(source, lookalike));
        const QByteArray lookalikeBytes = readFile(lookalike);
        AudioMetadata second;
        second.title = QStringLiteral("Zweite");
        qvtest::awaitTask(writer.write(second, url), std::chrono::seconds(60));
        read = readBack();
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->metadata.title, second.title);
        // The second write replaces the whole set, so the artist and the cover from the first
        // write must be gone.
        EXPECT_EQ(read->metadata.artist, std::nullopt);
        EXPECT_FALSE(read->artwork.has_value());
        EXPECT_EQ(readFile(lookalike), lookalikeBytes);
        // Removing the lookalike lets the next format start with only the byte-named file.
        QFile::remove(lookalike);
    }
    EXPECT_EQ(leftovers(dir.path()).filter(QStringLiteral("qvtmp")), QStringList());
    EXPECT_EQ(leftovers(tmp.path()), QStringList());
}

} // namespace
