/*
 * Checks that AudioMetadataWriter and the qvtool write-tags command refuse unusable or unsafe
 * input and leave the target file's bytes as they were. The input covers non-audio content,
 * read-only and other users' files, FIFOs, devices, oversized covers, a killed replacement, a full
 * file system and a missing cached cover. Small helpers block on the writer's asynchronous write,
 * turn a thrown exception into its message, and list leftover ".qvtmp" files so tests can require
 * that nothing is left behind. Each test gets its own QTemporaryDir, and the parts needing root or
 * a tmpfs mount skip when those rights are missing.
 */
#include "Core/Services/AudioMetadataWriter.h"
#include "Core/Services/Metadata/TaggerError.h"
#include "Platform/FileReplace.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;

namespace {

using qvtest::readFile;
using Writer = AudioMetadataWriter;

// Gives the bytes Qt would use for this path on disk, so the raw POSIX calls (chmod, mkfifo, stat,
// mount) reach the same file the writer opens.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Hidden files are listed too, and the filter is a case-sensitive substring match, so any name
// containing ".qvtmp" counts as a leftover temporary.
QStringList temporaries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(QStringLiteral(".qvtmp"));
}

void write(Writer &writer, const AudioMetadata &m, const QString &file,
           Writer::ArtworkIntent intent = Writer::ArtworkIntent::write)
{
    // Blocks for up to 60 seconds; failure() relies on an error thrown by the task coming back out
    // of this call.
    qvtest::awaitTask(writer.write(m, QUrl::fromLocalFile(file), {}, intent), std::chrono::seconds(60));
}

// The error text of a write that must fail; empty when it succeeded.
QString failure(Writer &writer, const AudioMetadata &m, const QString &file)
{
    try {
        write(writer, m, file);
    } catch (const std::exception &e) {
        // Only errors derived from std::exception become a message; any other thrown type escapes
        // the test.
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Only the title is set, so every write asks for a single visible change against default metadata.
AudioMetadata titled(const QString &title)
{
    AudioMetadata m;
    m.title = title;
    return m;
}

class UnsafeInputTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp;
    // Joins with a plain '/' and does no normalising, so names with spaces or apostrophes reach
    // the writer exactly as written.
    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
};

TEST_F(UnsafeInputTest, ContentThatIsNotTheNamedFormatIsRefusedAndKept)
{
    Writer writer;
    const QByteArray text = "These are my notes, not music.\n";
    // The extension picks the format the writer expects, and the content never matches it: plain
    // text, nothing at all, a FORM or RIFF header without the chunk the format needs, or an ID3
    // header in front of text.
    struct Case {
        const char *name;
        QByteArray content;
        // Only the tail of the message; for "notes.wav" the whole expected text is "The audio file
        // structure could not be parsed: not a RIFF WAVE file."
        const char *reason;
    } cases[] = {
        {"notes.mp3", text, "not an MPEG or ADTS audio file"},
        {"empty.mp3", {}, "not an MPEG or ADTS audio file"},
        {"notes.aac", text, "not an MPEG or ADTS audio file"},
        {"empty.aac", {}, "not an MPEG or ADTS audio file"},
        {"notes.aif", text, "not an AIFF file"},
        {"empty.aiff", {}, "not an AIFF file"},
        {"notes.aifc", text, "not an AIFF file"},
        {"notes.wav", text, "not a RIFF WAVE file"},
        {"empty.wave", {}, "not a RIFF WAVE file"},
        {"form without COMM.aif", QByteArray("FORM\0\0\0\x04" "AIFF", 12), "not an AIFF file"},
        {"other form.aiff", QByteArray("FORM\0\0\0\x0C" "8SVXBODY\0\0\0\0", 20), "not an AIFF file"},
        {"riff without fmt.wav", QByteArray("RIFF\x0C\0\0\0WAVEdata\0\0\0\0", 20), "not a RIFF WAVE file"},
        // A tag in front of text is still not audio.
        {"tagged notes.mp3", QByteArray("ID3\x03\0\0\0\0\0\0", 10) + text, "not an MPEG or ADTS audio file"},
    };
    // One writer serves every case, so a refused write must leave nothing behind that affects the
    // next one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromUtf8(c.name));
        ASSERT_TRUE(qvtest::writeFile(file, c.content));
        EXPECT_EQ(failure(writer, titled(QStringLiteral("x")), file),
                  QStringLiteral("The audio file structure could not be parsed: ") + QLatin1String(c.reason)
                      + QLatin1Char('.'));
        // A refused file must keep its exact bytes, including the empty ones.
        EXPECT_EQ(readFile(file), c.content);
    }
    // Checked once after all cases: none of the refusals may leave a temporary in the folder.
    EXPECT_EQ(temporaries(dir.path()), QStringList());
}

TEST_F(UnsafeInputTest, FilesWeMayNotWriteAreLeftAsTheyAre)
{
    // The C library's text for EACCES, in the local encoding; the writer's messages are expected
    // to end with it.
    const QString permissionDenied = QString::fromLocal8Bit(std::strerror(EACCES));
    // An open folder means the files' own 0444 mode is the only thing each write runs into.
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0777), 0);
    for (const char *ext : {"mp3", "wav", "flac"}) {
        SCOPED_TRACE(ext);
        const QString file = path(QStringLiteral("ro.") + QLatin1String(ext));
        ASSERT_TRUE(qvtest::makeToneFile(file));
        // Read-only for everyone; the test expects the failure at the replace step, with the
        // original untouched.
        ASSERT_EQ(::chmod(native(file).constData(), 0444), 0);
        const QByteArray before = readFile(file);
        Writer writer;
        const QString error = failure(writer, titled(QStringLiteral("x")), file);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to replace the original file with the updated one: ")))
            << error.toStdString();
        EXPECT_TRUE(error.endsWith(permissionDenied)) << error.toStdString();
        EXPECT_EQ(readFile(file), before);
    }

    // Everything above has already been checked when this skips; only the other-user part needs
    // root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Created by root, so its owner is uid 0, which is checked again at the end.
    const QString others = path(QStringLiteral("root's.mp3"));
    ASSERT_TRUE(qvtest::makeToneFile(others));
    const QByteArray before = readFile(others);
    // qvtool as nobody: a write into a folder nobody may write, of a file nobody may not.
    QProcess tool;
    // The tool gets no terminal input, so it cannot wait on stdin.
    tool.setStandardInputFile(QProcess::nullDevice());
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Runs in the child between fork and exec; the group must be dropped before the user, because
    // once the user is nobody, setgid is no longer allowed. Exit code 98 keeps a failed drop apart
    // from the tool's own failure code 1.
    tool.setChildProcessModifier([uid, gid] {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(98);
    });
    const QString json = path(QStringLiteral("m.json"));
    // The tool runs as nobody and must still be able to read this file, hence mode 0644 on the
    // next line.
    ASSERT_TRUE(qvtest::writeFile(json, R"({"title":"nobody's"})"));
    ::chmod(native(json).constData(), 0644);
    // qvtool is looked up next to the test binary.
    tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/qvtool"),
               {QStringLiteral("write-tags"), others, json});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 1);
    const QString err = QString::fromUtf8(tool.readAllStandardError()).trimmed();
    EXPECT_TRUE(err.endsWith(permissionDenied)) << err.toStdString();
    EXPECT_EQ(readFile(others), before);
    struct stat st {};
    ASSERT_EQ(::stat(native(others).constData(), &st), 0);
    // The owner is still root, so the file was not swapped for a copy owned by nobody.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(temporaries(dir.path()), QStringList());
}

// Through qvtool, so a read that blocks or never ends fails the test within its wait instead of
// hanging it.
struct ToolOutcome {
    int status = -1; // -1: killed after the wait
    QString err;
};

// The default ToolOutcome is status -1 with empty stderr, so a tool that hangs fails the status
// check instead of stalling the suite.
ToolOutcome qvtool(const QStringList &args, int waitMs = 30000)
{
    QProcess tool;
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/qvtool"), args);
    if (!tool.waitForFinished(waitMs)) {
        tool.kill();
        // Reaps the killed process for up to 5 seconds before returning.
        tool.waitForFinished(5000);
        return {};
    }
    // A crash also gives -1. Stderr is trimmed so the prefix and suffix checks ignore a trailing
    // newline.
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromUtf8(tool.readAllStandardError()).trimmed()};
}

TEST_F(UnsafeInputTest, FifosAndDevicesFailAtOnce)
{
    const QString fifo = path(QStringLiteral("pipe.mp3"));
    // Nothing ever opens the write end, so anything that opens this for reading and waits would
    // block until qvtool's timeout.
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0600), 0);
    const QString coverFifo = path(QStringLiteral("cover.png"));
    ASSERT_EQ(::mkfifo(native(coverFifo).constData(), 0600), 0);
    const QString big = path(QStringLiteral("big.png"));
    // The 4-byte PNG signature plus maxArtworkBytes bytes, so the file is 4 bytes over the artwork
    // limit.
    ASSERT_TRUE(qvtest::writeFile(big, QByteArray("\x89PNG") + QByteArray(Writer::maxArtworkBytes, 'p')));
    const QString song = path(QStringLiteral("song.mp3"));
    const QString flac = path(QStringLiteral("song.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(song));
    ASSERT_TRUE(qvtest::makeToneFile(flac));
    const QByteArray songBefore = readFile(song);
    const QByteArray flacBefore = readFile(flac);
    // Each call writes a new JSON file with a UUID name whose artworkLocation is the cover's fully
    // encoded file URL. The result of writeFile is not checked here.
    auto metadataWithCover = [this](const QString &cover) {
        const QString json = path(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json"));
        qvtest::writeFile(json, QStringLiteral(R"({"title":"x","artworkLocation":"%1"})")
                                    .arg(QUrl::fromLocalFile(cover).toString(QUrl::FullyEncoded))
                                    .toUtf8());
        return json;
    };
    const QString plain = path(QStringLiteral("plain.json"));
    ASSERT_TRUE(qvtest::writeFile(plain, R"({"title":"x"})"));

    struct Case {
        const char *name;
        QString audio;
        QString json;
        // Only the start of stderr is compared, since the rest carries paths and system error
        // text.
        const char *errorStart;
    } cases[] = {
        {"fifo as the audio file", fifo, plain, "Failed to read the audio file for tagging: "},
        {"fifo as the metadata JSON", song, coverFifo, "Cannot read "},
        {"fifo as the cover", song, metadataWithCover(coverFifo), "Failed to read the artwork file: "},
        {"fifo as the cover, ffmpeg path", flac, metadataWithCover(coverFifo), "Failed to read the artwork file: "},
        {"a device as the cover", song, metadataWithCover(QStringLiteral("/dev/zero")), "Failed to read the artwork file: "},
        {"a cover over 50 MB", flac, metadataWithCover(big), "Failed to read the artwork file: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in its own process, so a hang is cut off by the wait and cannot stall the
        // others.
        const ToolOutcome outcome = qvtool({QStringLiteral("write-tags"), c.audio, c.json});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.err.startsWith(QLatin1String(c.errorStart))) << outcome.err.toStdString();
    }
    // Checked once after all cases: no failed attempt may have touched either tone file.
    EXPECT_EQ(readFile(song), songBefore);
    EXPECT_EQ(readFile(flac), flacBefore);
}

TEST_F(UnsafeInputTest, AKilledWriteLeavesNothingAfterTheNextWrite)
{
    const QString song = path(QStringLiteral("song.wav"));
    ASSERT_TRUE(qvtest::makeToneFile(song));
    const QByteArray before = readFile(song);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child starts a replacement and writes half the bytes, then kills itself with SIGKILL
        // so no destructor or cleanup runs; _exit is reached only if kill fails.
        qv::ReplacementFile replacement(song);
        replacement.write(before.left(before.size() / 2));
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The killed child must leave exactly one temporary while the original stays whole.
    ASSERT_EQ(temporaries(dir.path()).size(), 1);
    EXPECT_EQ(readFile(song), before);

    Writer writer;
    const QString other = path(QStringLiteral("other.mp3"));
    ASSERT_TRUE(qvtest::makeToneFile(other));
    // The test expects a write to another file in the same folder to remove the stale temporary.
    write(writer, titled(QStringLiteral("next")), other);
    EXPECT_EQ(temporaries(dir.path()), QStringList());
    EXPECT_EQ(readFile(song), before);
}

TEST_F(UnsafeInputTest, AFullFileSystemLeavesTheOriginalByteForByte)
{
    const QString mountPoint = path(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    // Needs mount rights; the 2 MiB limit makes filling the file system quick.
    if (::mount("tmpfs", native(mountPoint).constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        QByteArray path;
        // A lazy detach, so the unmount happens even when an assertion returns early or files are
        // still open.
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{native(mountPoint)};

    Writer writer;
    for (const char *ext : {"mp3", "wav", "aiff"}) {
        SCOPED_TRACE(ext);
        const QString file = mountPoint + QStringLiteral("/song.") + QLatin1String(ext);
        ASSERT_TRUE(qvtest::makeToneFile(file));
        const QByteArray before = readFile(file);
        const QString filler = mountPoint + QStringLiteral("/filler");
        {
            QFile fill(filler);
            ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            // Writes 4 KiB blocks until a write comes up short or a flush fails, which means the
            // file system is full.
            while (fill.write(block) == block.size() && fill.flush()) {
            }
        }
        // A few KB left, but less than the file needs.
        const qint64 left = std::min<qint64>(8 << 10, (before.size() / 2) & ~qint64(4095));
        // Shrinking the filler frees that many bytes, which is still less than a full copy of the
        // file needs.
        QFile::resize(filler, QFileInfo(filler).size() - left);
        const QString error = failure(writer, titled(QStringLiteral("too big to fit")), file);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to replace the original file with the updated one: ")))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << error.toStdString();
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(temporaries(mountPoint), QStringList());
        // Clears the tmpfs so the next format starts empty.
        QFile::remove(filler);
        QFile::remove(file);
    }
}

// A tag edit that leaves the cover alone, on a track whose cached cover file is gone.
TEST_F(UnsafeInputTest, AnUnchangedCoverWhoseCacheIsGoneStaysInTheFile)
{
    const QString cover = path(QStringLiteral("cover.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    const QByteArray coverBytes = readFile(cover);
    Writer writer;
    for (const char *ext : {"mp3", "aiff", "wav", "aac", "flac"}) {
        SCOPED_TRACE(ext);
        const QString file = path(QStringLiteral("track.") + QLatin1String(ext));
        ASSERT_TRUE(qvtest::makeToneFile(file));
        const QString kind = qvtest::mutagenKind(QLatin1String(ext));
        AudioMetadata first = titled(QStringLiteral("first"));
        first.artworkLocation = QUrl::fromLocalFile(cover);
        // The first write embeds the cover so that later edits have a picture to keep or lose.
        write(writer, first, file);

        AudioMetadata edit = titled(QStringLiteral("second"));
        edit.artist = QStringLiteral("new artist");
        // Points into a "cache" subfolder that is never created, so this file does not exist.
        edit.artworkLocation = QUrl::fromLocalFile(path(QStringLiteral("cache/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png")));
        // A picture the user chose must exist.
        EXPECT_TRUE(failure(writer, edit, file).startsWith(QStringLiteral("Failed to read the artwork file: ")));
        // The refused edit must not have changed the tags written first.
        EXPECT_EQ(qvtest::readTagsWithMutagen(file, kind).value(QStringLiteral("fields")).toObject().value(QStringLiteral("title")).toString(),
                  QStringLiteral("first"));

        // With the unchanged intent, the missing artwork location is ignored and the embedded
        // picture must survive byte for byte.
        write(writer, edit, file, Writer::ArtworkIntent::unchanged);
        const QJsonObject read = qvtest::readTagsWithMutagen(file, kind);
        const QJsonObject fields = read.value(QStringLiteral("fields")).toObject();
        EXPECT_EQ(fields.value(QStringLiteral("title")).toString(), QStringLiteral("second"));
        EXPECT_EQ(fields.value(QStringLiteral("artist")).toString(), QStringLiteral("new artist"));
        const QJsonArray pictures = read.value(QStringLiteral("pictures")).toArray();
        ASSERT_EQ(pictures.size(), 1);
        // The reader gives picture data as hex; decoded, it must equal the original cover bytes.
        EXPECT_EQ(QByteArray::fromHex(pictures[0].toObject().value(QStringLiteral("data")).toString().toLatin1()),
                  coverBytes);

        // A record without a cover (its cache write failed at the import) does not take the
        // file's cover away when the cover is left alone.
        AudioMetadata none = titled(QStringLiteral("third"));
        // No artwork location at all, and still exactly one picture, the same bytes, is expected
        // to remain.
        write(writer, none, file, Writer::ArtworkIntent::unchanged);
        const QJsonArray kept = qvtest::readTagsWithMutagen(file, kind).value(QStringLiteral("pictures")).toArray();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(QByteArray::fromHex(kept[0].toObject().value(QStringLiteral("data")).toString().toLatin1()), coverBytes);
    }
}

} // namespace
