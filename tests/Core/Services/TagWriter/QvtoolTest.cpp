/*
 * Runs the qvtool executable from the test binary's folder as a child process and checks its exit
 * status and standard error for two commands. write-tags takes an audio file and a JSON metadata
 * file, and mutagen reads the result back; bad JSON or an unreadable cover must fail with a known
 * message prefix. convert writes into a given folder and prints ffmpeg's failure for a missing
 * source.
 */
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// status stays -1 unless the child exited normally, so a crash is never mistaken for exit code 0.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

Outcome qvtool(const QStringList &args)
{
    QProcess p;
    // Standard input is the null device, so qvtool gets end of input at once if it reads stdin.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/qvtool"), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

TEST(Qvtool, WriteTagsTakesTheStoredJsonForm)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.flac"));
    const QString cover = dir.filePath(QStringLiteral("c.png"));
    ASSERT_TRUE(qvtest::makeToneFile(file));
    ASSERT_TRUE(qvtest::makeCoverImage(cover));
    const QString json = dir.filePath(QStringLiteral("m.json"));
    // The JSON escapes the slash as \/ and gives bpmTag as 120.0, so the read-back expecting "Т/1"
    // and "120" shows the file is parsed as JSON and the whole number kept.
    writeFile(json, QStringLiteral(R"({"title":"Т\/1","year":1999,"bpmTag":120.0,"artworkLocation":"%1"})")
                        .arg(QUrl::fromLocalFile(cover).toString(QUrl::FullyEncoded))
                        .toUtf8());
    const Outcome ok = qvtool({QStringLiteral("write-tags"), file, json});
    EXPECT_EQ(ok.status, 0) << ok.err.toStdString();
    const QJsonObject read = qvtest::readTagsWithMutagen(file, QStringLiteral("flac"));
    // Mutagen reports each field as text, so year and bpmTag compare as strings, and the exact
    // object match means no other field was written.
    EXPECT_EQ(read.value(QStringLiteral("fields")).toObject(),
              QJsonObject({{QStringLiteral("title"), QStringLiteral("Т/1")}, {QStringLiteral("year"), QStringLiteral("1999")},
                           {QStringLiteral("bpmTag"), QStringLiteral("120")}}));

    // Each bad input must give a nonzero status and an error with the given prefix: a cover that
    // does not exist, a year of 1999.5 that is not whole, and a title given as a number.
    struct Case {
        const char *name;
        QByteArray json;
        const char *errorStart;
    } cases[] = {
        {"missing cover", R"({"artworkLocation":"file:///nonexistent/c.png"})", "Failed to read the artwork file: "},
        {"fractional integer", R"({"year":1999.5})", "Invalid metadata JSON: "},
        {"wrong type", R"({"title":5})", "Invalid metadata JSON: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same JSON file, which still points at the already tagged FLAC.
        writeFile(json, c.json);
        const Outcome bad = qvtool({QStringLiteral("write-tags"), file, json});
        EXPECT_NE(bad.status, 0);
        EXPECT_TRUE(bad.err.startsWith(QLatin1String(c.errorStart))) << bad.err.toStdString();
    }
}

TEST(Qvtool, ConvertWritesIntoTheFolderOrPrintsTheError)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("song.flac"));
    ASSERT_TRUE(qvtest::makeToneFile(source));
    // The out folder does not exist yet; the check for out/song.mp3 shows convert creates it and
    // names the output after the source's base name with the new extension.
    const Outcome ok = qvtool({QStringLiteral("convert"), source, dir.filePath(QStringLiteral("out")), QStringLiteral("mp3"),
                               QStringLiteral("--bitrate"), QStringLiteral("128"), QStringLiteral("--sample-rate"),
                               QStringLiteral("48000"), QStringLiteral("--channels"), QStringLiteral("mono"),
                               QStringLiteral("--no-metadata"), QStringLiteral("--no-artwork")});
    EXPECT_EQ(ok.status, 0) << ok.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("out/song.mp3"))));

    const Outcome bad = qvtool({QStringLiteral("convert"), dir.filePath(QStringLiteral("missing.flac")), dir.path(), QStringLiteral("wav")});
    // A missing source is only found by ffmpeg, so the exit status must be exactly 1 and the error
    // must carry ffmpeg's exit code.
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.startsWith(QStringLiteral("FFmpeg execution failed with code "))) << bad.err.toStdString();
    // For an ogg target only a nonzero status is required; its message is not checked.
    EXPECT_NE(qvtool({QStringLiteral("convert"), source, dir.path(), QStringLiteral("ogg")}).status, 0);
}

} // namespace
