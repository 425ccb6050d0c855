/*
 * Exercises AudioConversionEngine in two ways: the exact ffmpeg argument list it builds, and the
 * whole convert path. The convert tests run against an FFmpegFake that copies a prepared file to
 * its output, or against the real ffmpeg when the engine is built with no arguments. Each fixture
 * test gets its own QTemporaryDir and a TemporaryFolderOverride. The engine's temporary output
 * must appear in that override's folder, and the folder must be empty afterwards. The tests check
 * that results land at the destination, that folders are created, that replaced files keep their
 * permissions, that failures leave nothing behind, that conversions run in parallel, and that tags
 * are kept or dropped per format.
 */
#include "Core/Services/AudioConversionEngine.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/FFmpegFake.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/stat.h>

using namespace qv;

namespace {

using Format = ConversionSettings::OutputFormat;
using Rate = ConversionSettings::SampleRate;
using Layout = ConversionSettings::ChannelLayout;
using B = qvtest::FFmpegFake::Behaviour;

using qvtest::readFile;

// ASSERT_TRUE may only be used in a function returning void, so a failed write ends this helper
// with a fatal failure rather than the calling test.
void writeFile(const QString &path, const QByteArray &data)
{
    ASSERT_TRUE(qvtest::writeFile(path, data));
}

// Lists regular files, hidden ones included, but not folders, so a stray temporary file is caught
// even if its name begins with a dot.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Each job gets a fresh UUID and file URLs built from local paths. When no settings are given, the
// ConversionSettings defaults are used.
ConversionJob job(const QString &source, const QString &destination, ConversionSettings settings = {})
{
    ConversionJob j;
    j.id = QUuid::createUuid();
    j.sourceURL = QUrl::fromLocalFile(source);
    j.destinationURL = QUrl::fromLocalFile(destination);
    j.settings = settings;
    return j;
}

// Decodes each C string as UTF-8, so the expected argument lists below can be written as plain
// literals.
QStringList L(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *i : items)
        out << QString::fromUtf8(i);
    return out;
}

// The whole list is compared, so any extra, missing or reordered argument fails. A fixed prefix
// and "-i" with the source come first, then the per-case middle, then "-y" and the temporary path
// last.
TEST(ConversionArguments, ListsPerFormatAndSetting)
{
    struct Case {
        const char *name;
        ConversionSettings settings;
        QStringList middle; // between the source and "-y"
    };
    // Always a constant bitrate, so every expected list carries "-b:a" with that number in
    // kilobits and a "k" suffix.
    auto make = [](Format f, qint64 kbps, Rate r, Layout c, bool meta, bool art) {
        ConversionSettings s;
        s.outputFormat = f;
        s.bitrate = ConversionSettings::BitrateMode::constant(kbps);
        s.sampleRate = r;
        s.channels = c;
        s.preserveMetadata = meta;
        s.preserveArtwork = art;
        return s;
    };
    // From these cases: "-ar" appears only when the rate is not original, and "-ac" appears only
    // for stereo (2) or mono (1). "-map_metadata" is "0" to keep and "-1" to drop. "-vn" appears
    // only in the two cases with artwork dropped. Only AIFF with metadata adds the ID3v2 options.
    const Case cases[] = {
        {"mp3 320k 44100, metadata kept, artwork dropped", make(Format::mp3, 320, Rate::hz44100, Layout::original, true, false),
         L({"-codec:a", "libmp3lame", "-b:a", "320k", "-ar", "44100", "-map_metadata", "0", "-vn"})},
        {"wav keeps -b:a, 48000 stereo", make(Format::wav, 128, Rate::hz48000, Layout::stereo, true, true),
         L({"-codec:a", "pcm_s16le", "-b:a", "128k", "-ar", "48000", "-ac", "2", "-map_metadata", "0"})},
        {"flac mono 96000, metadata dropped", make(Format::flac, 256, Rate::hz96000, Layout::mono, false, true),
         L({"-codec:a", "flac", "-b:a", "256k", "-ar", "96000", "-ac", "1", "-map_metadata", "-1"})},
        {"aiff with metadata asks for an ID3v2 chunk", make(Format::aiff, 320, Rate::original, Layout::original, true, true),
         L({"-codec:a", "pcm_s16be", "-b:a", "320k", "-map_metadata", "0", "-write_id3v2", "1", "-id3v2_version", "3"})},
        {"aiff without metadata", make(Format::aiff, 320, Rate::original, Layout::original, false, false),
         L({"-codec:a", "pcm_s16be", "-b:a", "320k", "-map_metadata", "-1", "-vn"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary path is passed separately from the job, and it is the one the list must
        // end with, not the job's destination.
        const QStringList a = AudioConversionEngine::arguments(job(QStringLiteral("/music/a b.flac"), QStringLiteral("/out/x"), c.settings),
                                                               QStringLiteral("/tmp/U.") + rawValue(c.settings.outputFormat));
        EXPECT_EQ(a, L({"-hide_banner", "-loglevel", "level+info", "-i", "/music/a b.flac"}) + c.middle
                         + QStringList({QStringLiteral("-y"), QStringLiteral("/tmp/U.") + rawValue(c.settings.outputFormat)}));
    }
}

// The relative source contains "./" and "x/..", and it begins with "-". Relative to the working
// directory it becomes "<cwd>/-rel/concat:a|b.mp3". The argument then starts with "/", so neither
// "-" nor "concat:" stands at its start.
TEST(ConversionArguments, PathsAreAbsoluteAndClean)
{
    const QStringList a = AudioConversionEngine::arguments(job(QStringLiteral("-rel/./x/../concat:a|b.mp3"), QStringLiteral("/o")),
                                                           QStringLiteral("/tmp//U.mp3"));
    EXPECT_EQ(a[a.indexOf(QStringLiteral("-i")) + 1], QDir::currentPath() + QStringLiteral("/-rel/concat:a|b.mp3"));
    // The doubled slash in "/tmp//U.mp3" is collapsed, giving "/tmp/U.mp3".
    EXPECT_EQ(a.last(), QStringLiteral("/tmp/U.mp3"));
}

class ConversionEngineTest : public ::testing::Test {
protected:
    // Removed with its contents when each test ends, so the tests share no files.
    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp; // the user's temporary folder during the test
    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    // The 60-second limit turns a hung child or coroutine into a test failure instead of a stalled
    // run.
    void convert(AudioConversionEngine &engine, const ConversionJob &j, qv::CancellationToken token = {})
    {
        qvtest::awaitTask(engine.convert(j, token), std::chrono::seconds(60));
    }
};

TEST_F(ConversionEngineTest, ResultMovesToTheDestinationCreatingFoldersAndReplacing)
{
    // The fake's "conversion" is a real file of the source's length, so it passes the check.
    const QString converted = path(QStringLiteral("converted.mp3"));
    // The fake's "conversion" is a copy of this tone file, so the destination can be compared byte
    // for byte.
    ASSERT_TRUE(qvtest::makeToneFile(converted));
    qvtest::FFmpegFake fake(path(QStringLiteral("fake")), B().copyOutput(converted));
    // The engine is given the fake's program in place of the real ffmpeg.
    AudioConversionEngine engine({{fake.program(), true}});
    const QString source = path(QStringLiteral("in.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(source));
    const QByteArray sourceBytes = readFile(source);
    // None of "out/deep/er" exists yet, so convert has to create all three levels.
    const QString destination = path(QStringLiteral("out/deep/er/in.mp3"));
    convert(engine, job(source, destination));
    EXPECT_EQ(readFile(destination), readFile(converted));
    // The fake records each run's arguments. The last one is the temporary output path, which
    // stays inspectable after that file is gone.
    const QString temporary = fake.runs().at(0).arguments.last();
    EXPECT_EQ(QFileInfo(temporary).absolutePath(), tmp.path());
    EXPECT_TRUE(QFileInfo(temporary).completeBaseName().startsWith(QStringLiteral("quorvel-")));
    // The base name is an 8-character prefix followed by a UUID, so mid(8) must parse as a
    // non-null UUID. For example, "<prefix><uuid>" becomes "<uuid>".
    EXPECT_FALSE(QUuid::fromString(QFileInfo(temporary).completeBaseName().mid(8)).isNull());
    EXPECT_EQ(QFileInfo(temporary).suffix(), QStringLiteral("mp3"));

    // An existing destination is replaced and keeps its permissions.
    writeFile(destination, "older");
    // Mode 0604, which includes ReadOther, so the check after the second conversion shows that bit
    // survived the replacement.
    QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    convert(engine, job(source, destination));
    EXPECT_EQ(readFile(destination), readFile(converted));
    EXPECT_TRUE(QFile::permissions(destination) & QFileDevice::ReadOther);
    // The source must come through both conversions unchanged.
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_EQ(leftovers(tmp.path()), QStringList());
    // Only the result sits in the destination folder: nothing temporary is left beside it.
    EXPECT_EQ(leftovers(path(QStringLiteral("out/deep/er"))), QStringList({QStringLiteral("in.mp3")}));
}

// Runs only when /dev/shm is on a different device from the test folder. The temporary output then
// lies on another file system than the destination, where rename(2) fails with EXDEV.
TEST_F(ConversionEngineTest, MovesAcrossFileSystems)
{
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system";
    QTemporaryDir other(QStringLiteral("/dev/shm/qvtest-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    // TMPDIR points the engine's temporary folder at the second file system.
    qputenv("TMPDIR", QFile::encodeName(other.path()));
    const QString converted = path(QStringLiteral("converted.wav"));
    const QString source = path(QStringLiteral("in.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(converted));
    ASSERT_TRUE(qvtest::makeToneFile(source));
    qvtest::FFmpegFake fake(path(QStringLiteral("fake")), B().copyOutput(converted));
    AudioConversionEngine engine({{fake.program(), true}});
    const QString destination = path(QStringLiteral("x.wav"));
    writeFile(destination, "old");
    // A WAV job with metadata switched off.
    convert(engine, job(source, destination, [] {
        ConversionSettings s;
        s.outputFormat = Format::wav;
        s.preserveMetadata = false;
        return s;
    }()));
    EXPECT_EQ(readFile(destination), readFile(converted));
    EXPECT_EQ(leftovers(other.path()), QStringList());
    // Exactly the three files made here: no temporary copy was left beside the destination.
    EXPECT_EQ(leftovers(dir.path()), QStringList({QStringLiteral("converted.wav"), QStringLiteral("in.flac"), QStringLiteral("x.wav")}));
}

// Each block is its own scope, so its fake and engine are destroyed before the next one. Every
// block aims at the same destination, whose absence is checked at the end.
TEST_F(ConversionEngineTest, FailuresLeaveNothingBehind)
{
    const QString destination = path(QStringLiteral("out/a.mp3"));
    {
        SCOPED_TRACE("ffmpeg fails after writing part of its output");
        // The fake writes "partial" to its output, prints an error, then exits with code 1. The
        // partial output must not reach the destination.
        qvtest::FFmpegFake fake(path(QStringLiteral("f1")), B().writeOutput("partial").err(QStringLiteral("bad input")).exit(1));
        AudioConversionEngine engine({{fake.program(), true}});
        try {
            convert(engine, job(path(QStringLiteral("a.flac")), destination));
            ADD_FAILURE() << "no error";
        } catch (const FFmpegError &e) {
            // The description is a heading with the exit code, a newline, and then ffmpeg's error
            // text.
            EXPECT_EQ(e.errorDescription(), QStringLiteral("FFmpeg execution failed with code 1:\nbad input"));
        }
    }
    {
        SCOPED_TRACE("cancelled while converting");
        // block() keeps the fake running until release() is called, which never happens here. The
        // child can therefore only end through the cancellation.
        qvtest::FFmpegFake fake(path(QStringLiteral("f2")), B().writeOutput("partial").block());
        AudioConversionEngine engine({{fake.program(), true}});
        qv::CancellationSource source;
        auto task = engine.convert(job(path(QStringLiteral("a.flac")), destination), source.get_token());
        // Waiting for the start makes the stop hit a running child rather than a job that has not
        // launched yet.
        ASSERT_TRUE(qvtest::waitUntil([&] { return fake.startedCount() == 1; }));
        source.request_stop();
        EXPECT_THROW(qvtest::awaitTask(std::move(task)), qv::CancelledError);
    }
    {
        SCOPED_TRACE("no ffmpeg");
        // A program path that does not exist must surface as FFmpegError.
        AudioConversionEngine engine({{path(QStringLiteral("nothing")), true}});
        EXPECT_THROW(convert(engine, job(path(QStringLiteral("a.flac")), destination)), FFmpegError);
    }
    {
        SCOPED_TRACE("destination folder cannot be made");
        // "blocker" is a file, so creating "blocker/sub" fails after the conversion has succeeded.
        writeFile(path(QStringLiteral("blocker")), "a file, not a folder");
        const QString converted = path(QStringLiteral("c.mp3"));
        ASSERT_TRUE(qvtest::makeToneFile(converted));
        ASSERT_TRUE(qvtest::makeToneFile(path(QStringLiteral("real.flac"))));
        qvtest::FFmpegFake fake(path(QStringLiteral("f3")), B().copyOutput(converted));
        AudioConversionEngine engine({{fake.program(), true}});
        try {
            convert(engine, job(path(QStringLiteral("real.flac")), path(QStringLiteral("blocker/sub/a.mp3"))));
            ADD_FAILURE() << "no error";
        } catch (const AudioConversionEngine::ConversionError &e) {
            EXPECT_TRUE(e.errorDescription().startsWith(QStringLiteral("Failed to save the converted file to the destination: ")));
            // The OS detail in the message names the offending path.
            EXPECT_TRUE(e.errorDescription().contains(QStringLiteral("blocker"))) << e.what();
        }
    }
    // None of the four failures may leave the destination or a temporary file behind.
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_EQ(leftovers(tmp.path()), QStringList());
}

// The fake blocks every run, so three starts can only be counted if the engine runs the jobs at
// the same time. If it ran them one after another, the count would stay at 1 and waitUntil would
// fail.
TEST_F(ConversionEngineTest, SeveralConversionsRunAtOnceThroughOneEngine)
{
    const QString converted = path(QStringLiteral("c.mp3"));
    ASSERT_TRUE(qvtest::makeToneFile(converted));
    ASSERT_TRUE(qvtest::makeToneFile(path(QStringLiteral("in.flac"))));
    qvtest::FFmpegFake fake(path(QStringLiteral("fake")), B().copyOutput(converted).block());
    AudioConversionEngine engine({{fake.program(), true}});
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(engine.convert(job(path(QStringLiteral("in.flac")), path(QStringLiteral("o%1.mp3").arg(i)))));
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake.startedCount() == 3; }));
    // Releasing lets all three blocked runs copy their output and exit.
    fake.release();
    for (auto &t : tasks)
        qvtest::awaitTask(std::move(t));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readFile(path(QStringLiteral("o%1.mp3").arg(i))), readFile(converted));
}

// Uses the real ffmpeg and mutagen. The tags include non-Latin text, an emoji and a combining
// mark, so the round trip checks that text is carried through unchanged.
TEST_F(ConversionEngineTest, RealConversionsKeepOrDropTheSourcesTags)
{
    // A tagged FLAC source with a cover, tagged by mutagen.
    const QString source = path(QStringLiteral("src.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(source));
    const QString cover = path(QStringLiteral("c.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    ASSERT_TRUE(qvtest::runMutagen(QStringLiteral(R"PY(
import sys
from mutagen.flac import FLAC, Picture
f = FLAC(sys.argv[1])
f["title"] = "Песня 🎵 e\u0301"
f["artist"] = "Артист"
f["album"] = "Альбом"
f["genre"] = "Жанр"
f["composer"] = "Автор"
f["date"] = "2021"
f["tracknumber"] = "3"
p = Picture(); p.type = 3; p.mime = "image/png"; p.data = open(sys.argv[1].replace("src.flac", "c.png"), "rb").read()
f.add_picture(p)
f.save()
)PY"),
                                   source));
    AudioConversionEngine engine;
    // Keys are the names readTagsWithMutagen reports, so the FLAC "date" is expected under "year"
    // and "tracknumber" under "trackNumber".
    const QJsonObject expected{{QStringLiteral("title"), QStringLiteral("Песня 🎵 e\u0301")},
                               {QStringLiteral("artist"), QStringLiteral("Артист")},
                               {QStringLiteral("album"), QStringLiteral("Альбом")},
                               {QStringLiteral("genre"), QStringLiteral("Жанр")},
                               {QStringLiteral("composer"), QStringLiteral("Автор")},
                               {QStringLiteral("year"), QStringLiteral("2021")},
                               {QStringLiteral("trackNumber"), QStringLiteral("3")}};
    // Eight conversions: four formats, each once keeping and once dropping tags and artwork
    // together.
    for (Format format : {Format::mp3, Format::aiff, Format::wav, Format::flac}) {
        for (bool keep : {true, false}) {
            SCOPED_TRACE(rawValue(format).toStdString() + (keep ? " keeping tags" : " dropping tags"));
            ConversionSettings s;
            s.outputFormat = format;
            s.preserveMetadata = keep;
            s.preserveArtwork = keep;
            // Keep and drop runs for a format share one destination, so the drop run also replaces
            // the keep run's file.
            const QString destination = path(QStringLiteral("out/song.") + rawValue(format));
            convert(engine, job(source, destination, s));
            const QJsonObject read = qvtest::readTagsWithMutagen(destination, qvtest::mutagenKind(rawValue(format)));
            // An empty object means mutagen could not read the result at all.
            ASSERT_FALSE(read.isEmpty());
            const QJsonObject fields = read.value(QStringLiteral("fields")).toObject();
            if (keep) {
                for (auto it = expected.begin(); it != expected.end(); ++it)
                    EXPECT_EQ(fields.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
                EXPECT_EQ(read.value(QStringLiteral("pictures")).toArray().size(), 1);
            } else {
                // Dropping must leave no field at all, not just blank values.
                EXPECT_EQ(fields, QJsonObject());
                EXPECT_TRUE(read.value(QStringLiteral("pictures")).toArray().isEmpty());
            }
            // ffprobe gives a second reading of the title that does not depend on mutagen.
            const QJsonObject probe = qvtest::readTagsWithFfprobe(destination);
            EXPECT_EQ(probe.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString(),
                      keep ? expected.value(QStringLiteral("title")).toString() : QString());
        }
    }
    EXPECT_EQ(leftovers(tmp.path()), QStringList());
}

} // namespace
