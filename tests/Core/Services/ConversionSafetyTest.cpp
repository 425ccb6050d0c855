/*
 * Tests the guards around a conversion. A destination that is the source is refused. A failing or
 * cancelled WAV tag run never loses finished audio, and a full temporary folder never replaces the
 * destination. Path bytes that are not UTF-8 are handled, non-regular sources are refused before
 * ffmpeg starts, and new or replaced files get the right mode and owner. ffmpeg failures produce
 * trimmed error text. Some cases drive an FFmpegFake through shell-script behaviours; others use
 * the real ffmpeg. Most tests install a TemporaryFolderOverride and end by requiring that folder
 * to hold no entries of any kind.
 */
#include "Core/Services/AudioConversionEngine.h"
#include "Platform/AudioResultCheck.h"
#include "Platform/FileReplace.h"
#include "Platform/FileUrl.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/FFmpegFake.h"
#include "tests/support/Fifo.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FullTemporaryFolder.h"
#include "tests/support/TagWriterFixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;

namespace {

using Format = ConversionSettings::OutputFormat;
using B = qvtest::FFmpegFake::Behaviour;
using qvtest::readFile;

// Takes URLs rather than paths, so a test can pass a hand-written or byte-built file URL
// unchanged. keepTags sets the metadata and artwork flags together.
ConversionJob job(const QUrl &source, const QUrl &destination, Format format = Format::mp3, bool keepTags = true)
{
    ConversionJob j;
    j.id = QUuid::createUuid();
    j.sourceURL = source;
    j.destinationURL = destination;
    j.settings.outputFormat = format;
    j.settings.preserveMetadata = keepTags;
    j.settings.preserveArtwork = keepTags;
    return j;
}

// Counts folders, hidden and system entries as well as files, so a leftover folder also fails the
// check.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Opens the path by its raw bytes with POSIX calls, because a name that is not UTF-8 cannot
// round-trip through QString. A failed open returns an empty array.
QByteArray readBytes(const QByteArray &path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[65536];
    // The loop stops at end of file (0) or on an error (-1), keeping whatever was read before it.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    ::close(fd);
    return out;
}

class ConversionSafetyTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    void convert(AudioConversionEngine &engine, const ConversionJob &j, qv::CancellationToken token = {})
    {
        qvtest::awaitTask(engine.convert(j, token), std::chrono::seconds(60));
    }
};

TEST_F(ConversionSafetyTest, ADestinationThatIsTheSourceIsRefusedHoweverSpelled)
{
    qvtest::TemporaryFolderOverride tmp;
    const QString source = path(QStringLiteral("song.mp3"));
    ASSERT_TRUE(qvtest::makeToneFile(source));
    const QByteArray before = readFile(source);
    // A symbolic link and a hard link are different names for the same file as the source.
    ASSERT_EQ(::symlink(QFile::encodeName(source).constData(), QFile::encodeName(path(QStringLiteral("link.mp3"))).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(path(QStringLiteral("hard.mp3"))).constData()), 0);
    QDir().mkpath(path(QStringLiteral("sub")));
    // A successful run copies the source itself, which is why the same-name conversion at the end
    // can be compared with the source's bytes.
    qvtest::FFmpegFake fake(path(QStringLiteral("fake")), B().copyOutput(source));
    AudioConversionEngine engine({{fake.program(), true}});
    // The "./ .." and doubled-slash URLs are built as raw strings, so QUrl::fromLocalFile does not
    // get a chance to clean them first.
    const struct Case {
        const char *name;
        QUrl destination;
    } cases[] = {
        {"the same path", QUrl::fromLocalFile(source)},
        {"with ./ and ..", QUrl(QStringLiteral("file://") + dir.path() + QStringLiteral("/./sub/../song.mp3"))},
        {"a doubled slash", QUrl(QStringLiteral("file://") + dir.path() + QStringLiteral("//song.mp3"))},
        {"a symbolic link to it", QUrl::fromLocalFile(path(QStringLiteral("link.mp3")))},
        {"a hard link to it", QUrl::fromLocalFile(path(QStringLiteral("hard.mp3")))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            convert(engine, job(QUrl::fromLocalFile(source), c.destination));
            ADD_FAILURE() << "no error";
        } catch (const AudioConversionEngine::ConversionError &e) {
            EXPECT_EQ(e.kind(), AudioConversionEngine::ConversionError::Kind::destinationIsSource);
            EXPECT_TRUE(e.errorDescription().contains(QStringLiteral("is the source file itself"))) << e.what();
        }
        // The source must survive each refused job unchanged.
        EXPECT_EQ(readFile(source), before);
    }
    // Every refusal happened before any ffmpeg run was started.
    EXPECT_EQ(fake.startedCount(), 0);
    EXPECT_EQ(leftovers(tmp.path()), QStringList());

    // A different file of the same name elsewhere is converted as usual.
    convert(engine, job(QUrl::fromLocalFile(source), QUrl::fromLocalFile(path(QStringLiteral("sub/song.mp3")))));
    // A file named song.mp3 in "sub" is a different file, so the job succeeds. Its content equals
    // the source because the fake copies it.
    EXPECT_EQ(readFile(path(QStringLiteral("sub/song.mp3"))), before);
}

// The WAV muxer keeps few tags, so tags travel through a second one-frame run. Its failure, or a
// cancellation once the audio run has ended, never costs the converted file.
TEST_F(ConversionSafetyTest, TheTagStepOfAWavConversionNeverFailsFinishedAudio)
{
    qvtest::TemporaryFolderOverride tmp;
    const QString source = path(QStringLiteral("in.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(source));
    const QString converted = path(QStringLiteral("converted.wav"));
    ASSERT_TRUE(qvtest::makeToneFile(converted));
    // Sets tag=1 when any argument is exactly "-frames:a". That marks the one-frame tag run, so
    // the lines each case appends act only on that run and never on the audio run.
    const QByteArray isTagRun = "tag=0; for a in \"$@\"; do [ \"$a\" = -frames:a ] && tag=1; done\n";
    const struct Case {
        const char *name;
        QByteArray script; // the tag run's behaviour
        bool cancelDuringTagRun;
    } cases[] = {
        {"the tag run fails", isTagRun + "[ $tag = 1 ] && { echo 'cannot decode the cover' >&2; exit 1; }", false},
        {"the tag run is killed by a signal", isTagRun + "[ $tag = 1 ] && kill -9 $$", false},
        {"cancelled while the tag run works", isTagRun + "[ $tag = 1 ] && while [ ! -e \"$log/release\" ]; do sleep 0.02 & wait $!; done", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // "&c - cases" is the case index (0, 1, 2), giving each case its own fake folder.
        qvtest::FFmpegFake fake(path(QStringLiteral("fake-") + QString::number(&c - cases)), B().script(c.script).copyOutput(converted));
        AudioConversionEngine engine({{fake.program(), true}});
        const QString destination = path(QStringLiteral("out.wav"));
        // Removed first, so a previous case's result cannot satisfy the check below.
        QFile::remove(destination);
        qv::CancellationSource cancel;
        auto task = engine.convert(job(QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), Format::wav),
                                   cancel.get_token());
        if (c.cancelDuringTagRun) {
            // A second start means the audio run has ended and the tag run is under way, which is
            // when the stop is wanted.
            ASSERT_TRUE(qvtest::waitUntil([&] { return fake.startedCount() == 2; }));
            cancel.request_stop();
        }
        // In all three cases the task must finish without an error: a failed, killed or cancelled
        // tag run still yields the converted audio.
        EXPECT_NO_THROW(qvtest::awaitTask(std::move(task), std::chrono::seconds(30)));
        EXPECT_EQ(readFile(destination), readFile(converted));
        EXPECT_EQ(leftovers(tmp.path()), QStringList());
    }

    {
        SCOPED_TRACE("stopped while the audio run's end is on the way: no tag run, nothing lands");
        // The audio run blocks until release(), which lets this case control when it ends.
        qvtest::FFmpegFake fake(path(QStringLiteral("fake-late")), B().copyOutput(converted).block());
        AudioConversionEngine engine({{fake.program(), true}});
        const QString destination = path(QStringLiteral("late.wav"));
        qv::CancellationSource cancel;
        auto task = engine.convert(job(QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), Format::wav),
                                   cancel.get_token());
        ASSERT_TRUE(qvtest::waitUntil([&] { return fake.startedCount() == 1; }));
        // The child ends on its own. The event loop does not turn until the stop is asked for,
        // so the runner learns of the end only after the request, however fast it is. (A stop
        // that comes once the runner has seen the end finds the tag run going: the case above.)
        fake.release();
        // Sleeps this thread in 10 ms steps, for up to 10 seconds, until the fake has logged an
        // end time for its first run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((fake.runs().empty() || fake.runs()[0].end <= 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(!fake.runs().empty() && fake.runs()[0].end > 0);
        // The stop is requested before awaitTask lets the event loop deliver the child's exit.
        cancel.request_stop();
        EXPECT_THROW(qvtest::awaitTask(std::move(task), std::chrono::seconds(30)), qv::CancelledError);
        EXPECT_FALSE(QFile::exists(destination));
        // Only the audio run started: a stop that came first prevents the tag run.
        EXPECT_EQ(fake.startedCount(), 1);
        EXPECT_EQ(leftovers(tmp.path()), QStringList());
    }

    {
        SCOPED_TRACE("real ffmpeg: an MP3 whose cover ffmpeg cannot decode");
        const QString mp3 = path(QStringLiteral("bad cover.mp3"));
        ASSERT_TRUE(qvtest::makeToneFile(mp3));
        // Writes an ID3v2.3 tag with a title and a cover picture whose data ffmpeg cannot decode.
        ASSERT_TRUE(qvtest::runMutagen(QStringLiteral(R"PY(
import sys
from mutagen.id3 import ID3, APIC, TIT2
t = ID3()
t.add(TIT2(encoding=3, text=["Kept title"]))
t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=b"\xff\xd8\xff\xe0" + b"\x00garbage" * 40))
t.save(sys.argv[1], v2_version=3)
)PY"),
                                       mp3));
        AudioConversionEngine engine;
        const QString destination = path(QStringLiteral("bad cover.wav"));
        convert(engine, job(QUrl::fromLocalFile(mp3), QUrl::fromLocalFile(destination), Format::wav));
        const auto seconds = qv::audioDurationSeconds(destination);
        ASSERT_TRUE(seconds.has_value());
        // The tone file lasts about 0.5 seconds, so a duration within 0.06 of that shows the audio
        // arrived whole despite the bad cover.
        EXPECT_NEAR(*seconds, 0.5, 0.06);
        EXPECT_EQ(leftovers(tmp.path()), QStringList());
    }
}

TEST_F(ConversionSafetyTest, AFullTemporaryFolderNeverReplacesTheDestination)
{
    const QString source = path(QStringLiteral("long.flac"));
    // Made with the real ffmpeg and longer than the tone files, so each format's output outgrows
    // the small temporary folder.
    ASSERT_TRUE(qvtest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=frequency=440:duration=4"), source}));
    // If the folder cannot be made, the test is skipped rather than failed.
    qvtest::FullTemporaryFolder full(4096);
    if (!full.isValid())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): the full-disk case is not tested";
    AudioConversionEngine engine;
    // Each format must fail in one of the two ways caught below, and never report success.
    for (Format format : {Format::flac, Format::wav, Format::mp3, Format::aiff}) {
        SCOPED_TRACE(rawValue(format).toStdString());
        const QString destination = path(QStringLiteral("existing.") + rawValue(format));
        // This older content must still be there after the failed conversion.
        ASSERT_TRUE(qvtest::writeFile(destination, "the user's older conversion"));
        try {
            convert(engine, job(QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), format));
            ADD_FAILURE() << "a truncated result was reported as a success";
        } catch (const AudioConversionEngine::ConversionError &e) {
            EXPECT_TRUE(e.errorDescription().startsWith(QStringLiteral("Failed to save the converted file to the destination: ")))
                << e.what();
            // ffmpeg ends with status 0 over the short result; its own line about the full disk
            // is the error, not what a check of that result finds.
            EXPECT_TRUE(qvtest::namesSystemError(e.errorDescription(), ENOSPC)) << e.what();
        } catch (const FFmpegError &e) {
            // ffmpeg noticed the full disk itself this time.
            EXPECT_EQ(e.kind(), FFmpegError::Kind::executionFailed);
            EXPECT_TRUE(qvtest::namesSystemError(e.errorDescription(), ENOSPC)) << e.what();
        }
        // Neither kind of failure may touch the existing destination.
        EXPECT_EQ(readFile(destination), QByteArray("the user's older conversion"));
        // The full folder must also be left empty.
        EXPECT_EQ(full.entries(), QStringList());
    }
}

TEST_F(ConversionSafetyTest, ASourceNameThatIsNotUtf8ConvertsToADestinationOfItsOwnBytes)
{
    qvtest::TemporaryFolderOverride tmp;
    const QString plain = path(QStringLiteral("plain.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(plain));
    // The title is written while the file still has a UTF-8 name, which the mutagen helper can
    // take.
    ASSERT_TRUE(qvtest::runMutagen(QStringLiteral("import sys\nfrom mutagen.flac import FLAC\nf = FLAC(sys.argv[1])\n"
                                                  "f['title'] = 'Byte name'\nf.save()\n"),
                                   plain));
    const QByteArray folder = QFile::encodeName(dir.path());
    // The source, the destination folder and the destination all carry bytes that are not UTF-8.
    // The destination folder does not exist yet, so it must be created under its byte name too.
    const QByteArray source = folder + "/a\xFF b.flac";
    const QByteArray destinationFolder = folder + "/out\xFE";
    const QByteArray destination = destinationFolder + "/a\xFF b.mp3";
    // Renamed with rename(2) on raw bytes, since a QString cannot spell this name.
    ASSERT_EQ(::rename(QFile::encodeName(plain).constData(), source.constData()), 0);
    // Another file whose name reads the same as text must stay untouched.
    const QByteArray lookalike = folder + "/a\xEF\xBF\xBD b.flac";
    ASSERT_TRUE(qvtest::writeFile(QString::fromUtf8(lookalike), "not this one"));

    AudioConversionEngine engine;
    // Both URLs are built from the raw path bytes, not from a QString.
    convert(engine, job(qv::fileUrlFromPathBytes(source), qv::fileUrlFromPathBytes(destination), Format::mp3));
    struct stat st {};
    // stat on the exact bytes proves the result landed under the destination's own byte name.
    ASSERT_EQ(::stat(destination.constData(), &st), 0) << "no file at the destination's bytes";
    const QString copy = path(QStringLiteral("check.mp3"));
    // Copied to a plain name, because audioDurationSeconds and the mutagen helper take QString
    // paths.
    ASSERT_TRUE(qvtest::writeFile(copy, readBytes(destination)));
    const auto seconds = qv::audioDurationSeconds(copy);
    ASSERT_TRUE(seconds.has_value());
    EXPECT_NEAR(*seconds, 0.5, 0.06);
    EXPECT_EQ(qvtest::readTagsWithMutagen(copy, QStringLiteral("id3")).value(QStringLiteral("fields")).toObject().value(
                  QStringLiteral("title")),
              QStringLiteral("Byte name"));
    // The file whose name reads the same as text must not have been used as the source or
    // overwritten.
    EXPECT_EQ(readFile(QString::fromUtf8(lookalike)), QByteArray("not this one"));
    EXPECT_EQ(leftovers(tmp.path()), QStringList()); // the private link folder is gone too
    // QTemporaryDir removes names by text and cannot remove these.
    ::unlink(source.constData());
    ::unlink(destination.constData());
    ::rmdir(destinationFolder.constData());
}

} // namespace

namespace {

// Returns the permission bits, including setuid, setgid and sticky, or 0 when stat fails.
mode_t modeOf(const QString &file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// ffmpeg would wait for ever for a writer of a named pipe: such a source, or any that is not a
// regular file, fails at once with the readers' own error and nothing is started.
TEST_F(ConversionSafetyTest, ASourceThatIsNotARegularFileFailsAtOnce)
{
    qvtest::TemporaryFolderOverride tmp;
    // Creates a named pipe that nothing writes to, so a reader would block on it.
    qvtest::ScopedFifo fifo(path(QStringLiteral("pipe.flac")));
    ASSERT_TRUE(fifo.made());
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("folder.flac"))));
    AudioConversionEngine engine; // the real ffmpeg, which blocks on a FIFO
    // Three kinds of non-regular source: a named pipe, a folder and a device. Each must fail
    // before ffmpeg is started.
    const struct Case {
        const char *name;
        QByteArray source;
    } cases[] = {
        {"a named pipe", fifo.path()},
        {"a folder", QFile::encodeName(path(QStringLiteral("folder.flac")))},
        {"a device", QByteArray("/dev/zero")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString destination = path(QStringLiteral("out.mp3"));
        try {
            // awaitTask is called directly with a 30-second limit, so a TimeoutError can be caught
            // and cleaned up.
            qvtest::awaitTask(engine.convert(job(qv::fileUrlFromPathBytes(c.source), QUrl::fromLocalFile(destination))),
                              std::chrono::seconds(30));
            ADD_FAILURE() << "converted";
        } catch (const qv::FileOperationError &e) {
            // The exact text: "Cannot read", then the decoded path in curly quotes, then "not a
            // regular file".
            EXPECT_EQ(e.errorDescription(), QStringLiteral("Cannot read \u201C") + QFile::decodeName(c.source)
                                                + QStringLiteral("\u201D: not a regular file"));
        } catch (const qvtest::TimeoutError &) {
            ADD_FAILURE() << "the conversion waited for the source";
            // Kills the engine's running children and releases the pipe, so a blocked ffmpeg
            // cannot outlive the test.
            engine.runner().killAll();
            fifo.release();
        }
        // No destination and no temporary entry may exist after the refusal.
        EXPECT_FALSE(QFile::exists(destination));
        EXPECT_EQ(leftovers(tmp.path()), QStringList());
    }
}

// A converted file is created as any program creates one: 0666 less the umask. A destination
// it replaces keeps its mode, and as root its owner and group.
TEST_F(ConversionSafetyTest, AConvertedFilesModeFollowsTheUmaskAndAReplacedOneKeepsItsOwn)
{
    qvtest::TemporaryFolderOverride tmp;
    const QString source = path(QStringLiteral("in.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(source));
    AudioConversionEngine engine;
    const struct Case {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0644}, {002, 0664}, {077, 0600}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.umask);
        const QString destination = path(QStringLiteral("new-%1.mp3").arg(c.umask));
        // umask is process-wide, so it is set only around the conversion and restored afterwards.
        const mode_t old = ::umask(c.umask);
        try {
            convert(engine, job(QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination)));
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
        ::umask(old);
        EXPECT_EQ(modeOf(destination), c.mode);
    }

    const QString existing = path(QStringLiteral("existing.mp3"));
    ASSERT_TRUE(qvtest::writeFile(existing, "older"));
    // 0604 cannot come from any of the umasks above, so finding it later shows the old mode was
    // carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0604), 0);
    // Ownership can only be changed as root, and only if a "nobody" account exists. Otherwise the
    // owner checks are skipped.
    const passwd *nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (nobody) {
        ASSERT_EQ(::chown(QFile::encodeName(existing).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    convert(engine, job(QUrl::fromLocalFile(source), QUrl::fromLocalFile(existing)));
    // The content was replaced by the conversion.
    EXPECT_NE(readFile(existing), QByteArray("older"));
    // The mode is unchanged even though the content is new.
    EXPECT_EQ(modeOf(existing), 0604u);
    if (nobody) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(existing).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
        EXPECT_EQ(st.st_gid, nobody->pw_gid);
    }
}

// A failed conversion's error is the heading and the lines of ffmpeg's output that name the
// cause: no version banner, no stream listing, no progress.
TEST_F(ConversionSafetyTest, AFailedConversionsErrorNamesTheCauseWithoutTheBanner)
{
    qvtest::TemporaryFolderOverride tmp;
    const QString corrupt = path(QStringLiteral("corrupt.wav"));
    // 4096 copies of one byte, which ffmpeg cannot read as audio.
    ASSERT_TRUE(qvtest::writeFile(corrupt, QByteArray(4096, '\x5A')));
    const QString noMovie = path(QStringLiteral("corrupt.m4a"));
    // The same bytes under an .m4a name. The expected cause has an extra demuxer line before the
    // generic one.
    ASSERT_TRUE(qvtest::writeFile(noMovie, QByteArray(4096, '\x5A')));
    // Never created, so ffmpeg reports the missing file itself.
    const QString missing = path(QStringLiteral("missing.flac"));
    AudioConversionEngine engine;
    const struct Case {
        const char *name;
        QString source;
        QString cause;
    } cases[] = {
        {"a missing source", missing, missing + QStringLiteral(": No such file or directory")},
        {"a source that is no audio", corrupt, corrupt + QStringLiteral(": Invalid data found when processing input")},
        {"two lines, the demuxer's first", noMovie,
         QStringLiteral("moov atom not found\n") + noMovie + QStringLiteral(": Invalid data found when processing input")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            convert(engine, job(QUrl::fromLocalFile(c.source), QUrl::fromLocalFile(path(QStringLiteral("out.mp3")))));
            ADD_FAILURE() << "converted";
        } catch (const FFmpegError &e) {
            // The description is exactly the heading followed by the cause lines, with nothing
            // else from ffmpeg's output.
            EXPECT_EQ(e.errorDescription(), QStringLiteral("FFmpeg execution failed with code 1:\n") + c.cause);
            // The full error output kept with the error also leaves out the version banner.
            EXPECT_FALSE(e.errorOutput().contains(QStringLiteral("ffmpeg version"))) << e.what();
        }
    }
    EXPECT_EQ(leftovers(tmp.path()), QStringList());
}
