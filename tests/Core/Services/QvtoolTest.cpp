/*
 * Runs the qvtool executable built beside the test binary and checks its exit status, its error
 * text and what it does to real audio files. qvtool() starts it through QProcess with text
 * arguments, while qvtoolWithBytes() uses posix_spawn so arguments that are not valid UTF-8 pass
 * as exact bytes, with output captured in files in the test folder. Tags and pictures are read
 * back through mutagen helpers, and pictures are compared as sorted byte lists. The tests cover
 * write-tags JSON parsing and picture handling, convert, and file names that are not UTF-8.
 */
#include "tests/support/Fixtures.h"
#include "tests/support/NonUtf8Name.h"
#include "tests/support/TagWriterFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// status is the child's exit code, or -1 when it was not started or did not exit normally.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

Outcome qvtool(const QStringList &args)
{
    QProcess p;
    // Standard input comes from the null device, so a read from stdin ends at once instead of
    // waiting on the test's input.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/qvtool"), args);
    // Waits at most 120000 ms, two minutes, before collecting whatever the child wrote.
    p.waitForFinished(120000);
    // Both output streams are decoded as UTF-8 only after the wait.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Runs qvtool with words given as exact bytes: QProcess passes its arguments as text, which
// cannot carry a name that is not valid UTF-8.
Outcome qvtoolWithBytes(const QList<QByteArray> &args, const QString &folder)
{
    // QFile::encodeName gives the bytes the file system uses, so the program and the capture files
    // are opened by their exact names.
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/qvtool"));
    const QByteArray out = QFile::encodeName(folder + QStringLiteral("/qvtool.out"));
    const QByteArray err = QFile::encodeName(folder + QStringLiteral("/qvtool.err"));
    // argv holds the program path, then each argument's bytes unchanged, then the null entry that
    // ends the list; the const_cast only matches posix_spawn's char * parameter type, and the
    // QByteArrays outlive the spawn.
    std::vector<char *> argv{const_cast<char *>(program.constData())};
    for (const QByteArray &arg : args)
        argv.push_back(const_cast<char *>(arg.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null and stdout and stderr go to files truncated on each run, so no pipe
    // needs draining and only this run's output is read back.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn returns the default Outcome: status -1 and empty text.
    if (spawned != 0)
        return {};
    int status = 0;
    // The wait is retried while a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports -1, the same as a crash in qvtool().
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, QString::fromUtf8(qvtest::readFile(QFile::decodeName(out))),
            QString::fromUtf8(qvtest::readFile(QFile::decodeName(err)))};
}

// Truncates on each call, because the tests reuse one JSON path for several cases.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The JSON holds an escaped slash, Cyrillic text, an integral year, a BPM written as 120.0 and the
// cover as a fully encoded file URL; all of them must be accepted.
TEST(Qvtool, WriteTagsTakesTheStoredJsonForm)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.flac"));
    const QString cover = dir.filePath(QStringLiteral("c.png"));
    ASSERT_TRUE(qvtest::makeToneFile(file));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    const QString json = dir.filePath(QStringLiteral("m.json"));
    // "\/" must decode to a plain slash and 120.0 must be taken as the whole number 120.
    writeFile(json, QStringLiteral(R"({"title":"Т\/1","year":1999,"bpmTag":120.0,"artworkLocation":"%1"})")
                        .arg(QUrl::fromLocalFile(cover).toString(QUrl::FullyEncoded))
                        .toUtf8());
    const Outcome ok = qvtool({QStringLiteral("write-tags"), file, json});
    EXPECT_EQ(ok.status, 0) << ok.err.toStdString();
    // Mutagen reads the FLAC back on its own; the whole fields object is compared, so any field
    // beyond title, year and bpmTag would fail the check.
    const QJsonObject read = qvtest::readTagsWithMutagen(file, QStringLiteral("flac"));
    EXPECT_EQ(read.value(QStringLiteral("fields")).toObject(),
              QJsonObject({{QStringLiteral("title"), QStringLiteral("Т/1")}, {QStringLiteral("year"), QStringLiteral("1999")},
                           {QStringLiteral("bpmTag"), QStringLiteral("120")}}));

    struct Case {
        const char *name;
        QByteArray json;
        const char *errorStart;
    } cases[] = {
        {"missing cover", R"({"artworkLocation":"file:///nonexistent/c.png"})", "Failed to read the artwork file: "},
        {"fractional integer", R"({"year":1999.5})", "Invalid metadata JSON: "},
        {"wrong type", R"({"title":5})", "Invalid metadata JSON: "},
    };
    // The same json path is overwritten for each case, so a case only sees its own content.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(json, c.json);
        const Outcome bad = qvtool({QStringLiteral("write-tags"), file, json});
        EXPECT_NE(bad.status, 0);
        EXPECT_TRUE(bad.err.startsWith(QLatin1String(c.errorStart))) << bad.err.toStdString();
    }
}

// Adds a second picture (a back cover, "BACK" as its bytes) beside the cover a file has.
const char *const kAddBackCover = R"PY(
import sys
path = sys.argv[1]
if path.endswith(".mp3"):
    from mutagen import id3
    t = id3.ID3(path)
    t.add(id3.APIC(encoding=3, mime="image/jpeg", type=4, desc="back", data=b"BACK"))
    t.save(v2_version=3)
elif path.endswith(".flac"):
    from mutagen.flac import FLAC, Picture
    f = FLAC(path)
    p = Picture(); p.type = 4; p.mime = "image/jpeg"; p.desc = "back"; p.data = b"BACK"
    f.add_picture(p)
    f.save()
else:
    from mutagen.mp4 import MP4, MP4Cover
    f = MP4(path)
    f.tags["covr"] = list(f.tags["covr"]) + [MP4Cover(b"BACK", imageformat=MP4Cover.FORMAT_JPEG)]
    f.save()
)PY";

QList<QByteArray> pictures(const QString &file)
{
    QList<QByteArray> out;
    // mutagenKind maps the file's suffix to the reader mutagen should use; the picture data
    // arrives as hex text and is turned back into bytes.
    const QJsonObject read = qvtest::readTagsWithMutagen(file, qvtest::mutagenKind(QFileInfo(file).suffix()));
    for (const QJsonValue &p : read.value(QStringLiteral("pictures")).toArray())
        out.append(QByteArray::fromHex(p.toObject().value(QStringLiteral("data")).toString().toLatin1()));
    // Sorting makes the list independent of the order in which the container keeps its pictures.
    std::sort(out.begin(), out.end());
    return out;
}

// A JSON without "artworkLocation" keeps the file's pictures; removing the front cover is an
// option of its own, and it leaves the other pictures.
TEST(Qvtool, WriteTagsKeepsPicturesUnlessTheCoverIsRemoved)
{
    QTemporaryDir dir;
    const QString cover = dir.filePath(QStringLiteral("c.png"));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    const QByteArray coverBytes = qvtest::readFile(cover);
    const QString withCover = dir.filePath(QStringLiteral("cover.json"));
    writeFile(withCover, QStringLiteral(R"({"title":"first","artworkLocation":"%1"})")
                             .arg(QUrl::fromLocalFile(cover).toString(QUrl::FullyEncoded))
                             .toUtf8());
    const QString titleOnly = dir.filePath(QStringLiteral("title.json"));
    writeFile(titleOnly, R"({"title":"second"})");
    // Each container runs the same sequence: write the cover, add a back picture with mutagen,
    // rewrite only the title, remove the cover, then try to remove and supply one at once.
    for (const char *ext : {"mp3", "flac", "m4a"}) {
        SCOPED_TRACE(ext);
        const QString file = dir.filePath(QStringLiteral("a.") + QLatin1String(ext));
        ASSERT_TRUE(qvtest::makeToneFile(file));
        ASSERT_EQ(qvtool({QStringLiteral("write-tags"), file, withCover}).status, 0);
        // The script adds a type-4 picture whose data is "BACK"; in MP4 it is appended to the
        // existing covr list.
        ASSERT_TRUE(qvtest::runMutagen(QString::fromUtf8(kAddBackCover), file));
        const QList<QByteArray> both = pictures(file);
        ASSERT_EQ(both, (QList<QByteArray>{"BACK", coverBytes}));

        // A JSON without artworkLocation must leave both pictures exactly as they were.
        const Outcome kept = qvtool({QStringLiteral("write-tags"), file, titleOnly});
        EXPECT_EQ(kept.status, 0) << kept.err.toStdString();
        EXPECT_EQ(pictures(file), both);

        // The option comes before the file and JSON arguments; afterwards only the "BACK" picture
        // may remain.
        const Outcome removed = qvtool({QStringLiteral("write-tags"), QStringLiteral("--remove-artwork"), file, titleOnly});
        EXPECT_EQ(removed.status, 0) << removed.err.toStdString();
        EXPECT_EQ(pictures(file), QList<QByteArray>{"BACK"});

        // Asking to remove the artwork while the JSON supplies one must be refused with status 2
        // exactly, and it runs last so the earlier checks see an unchanged file.
        EXPECT_EQ(qvtool({QStringLiteral("write-tags"), QStringLiteral("--remove-artwork"), file, withCover}).status, 2);
    }
}

TEST(Qvtool, ConvertWritesIntoTheFolderOrPrintsTheError)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("song.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(source));
    // The folder "out" does not exist beforehand; the result is expected at out/song.mp3, named
    // after the source with the target format's extension.
    const Outcome ok = qvtool({QStringLiteral("convert"), source, dir.filePath(QStringLiteral("out")), QStringLiteral("mp3"),
                               QStringLiteral("--bitrate"), QStringLiteral("128"), QStringLiteral("--sample-rate"),
                               QStringLiteral("48000"), QStringLiteral("--channels"), QStringLiteral("mono"),
                               QStringLiteral("--no-metadata"), QStringLiteral("--no-artwork")});
    EXPECT_EQ(ok.status, 0) << ok.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("out/song.mp3"))));

    // A missing source makes FFmpeg fail: qvtool must exit with 1 and put the FFmpeg error message
    // at the start of stderr.
    const Outcome bad = qvtool({QStringLiteral("convert"), dir.filePath(QStringLiteral("missing.flac")), dir.path(), QStringLiteral("wav")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.startsWith(QStringLiteral("FFmpeg execution failed with code "))) << bad.err.toStdString();
    // An ogg target must fail; only a non-zero status is checked, not its value.
    EXPECT_NE(qvtool({QStringLiteral("convert"), source, dir.path(), QStringLiteral("ogg")}).status, 0);
}

// A name holding a byte that is not UTF-8 reaches the file by its exact bytes, as the scanner's
// own names do, in every command that takes files.
TEST(Qvtool, FileNamesThatAreNotUtf8ReachTheirFile)
{
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.mp3"));
    ASSERT_TRUE(qvtest::makeToneFile(tone));
    // NonUtf8Copy copies the tone file under a name made from "song" and a byte that is not valid
    // UTF-8; path() hands that name over as raw bytes.
    const qvtest::NonUtf8Copy song(tone, dir.path(), "song");
    ASSERT_FALSE(song.path().isEmpty());
    const QString json = dir.filePath(QStringLiteral("m.json"));
    writeFile(json, R"({"title":"Ночь"})");

    // outputStart is the expected start of stdout: empty means no check (write-tags), "{" a JSON
    // object (read-tags, analyze), "[" an array (waveform).
    struct Case {
        const char *name;
        QList<QByteArray> args;
        const char *outputStart;
    } cases[] = {
        {"write-tags", {"write-tags", song.path(), QFile::encodeName(json)}, ""},
        {"read-tags", {"read-tags", "--artwork", QFile::encodeName(dir.path()), song.path()}, "{"},
        {"analyze", {"analyze", song.path()}, "{"},
        {"waveform", {"waveform", song.path(), "10"}, "["},
    };
    // write-tags runs first, so the read-tags case and the final read see the title it stored.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = qvtoolWithBytes(c.args, dir.path());
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        if (*c.outputStart) {
            EXPECT_TRUE(run.out.startsWith(QLatin1String(c.outputStart))) << run.out.toStdString();
        }
        // No command may mention "unreadable" in its output for the file reached by its raw name.
        EXPECT_FALSE(run.out.contains(QLatin1String("unreadable"))) << run.out.toStdString();
    }
    // Reading once more after the loop shows that the Cyrillic title written through the raw name
    // is stored in that very file.
    const Outcome read = qvtoolWithBytes({"read-tags", "--artwork", QFile::encodeName(dir.path()), song.path()}, dir.path());
    EXPECT_TRUE(read.out.contains(QStringLiteral("\"title\":\"Ночь\""))) << read.out.toStdString();
}

} // namespace
