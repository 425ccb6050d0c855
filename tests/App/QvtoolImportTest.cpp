/*
 * Runs the built qvtool binary as a child process, first to import a folder holding two generated
 * WAV files and one text file, then to list the library. Each run gets a temporary profile through
 * redirected HOME and XDG variables, so the second run reads only the store the first run saved
 * there. The test checks the import's status lines in order, then decodes each listed line as an
 * AudioFile JSON record.
 */
#include "support/Fixtures.h"
#include "support/MediaFixtures.h"

#include "Core/Models/AudioFile.h"
#include "Platform/FileUrl.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

using namespace qv;

namespace {

// exitCode stays -1 when the process fails to start, times out or crashes; lines holds standard
// output split on newlines, with empty lines dropped.
struct ToolRun {
    int exitCode = -1;
    QStringList lines;
};

// Runs the developer tool beside the test executable in a profile of its own.
ToolRun qvtool(const QStringList &arguments, const QString &profile)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Pointing HOME and the XDG folders into the profile keeps the tool's store out of the user's
    // real data.
    environment.insert(QStringLiteral("HOME"), profile);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), profile + "/.local/share");
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), profile + "/.config");
    process.setProcessEnvironment(environment);
    // A null standard input means the tool can never block waiting for input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QCoreApplication::applicationDirPath() + "/qvtool", arguments);
    ToolRun run;
    // Starting may take any time, but finishing is limited to 120 s; on a timeout the child is
    // killed and reaped before the -1 run is returned.
    if (!process.waitForStarted(-1) || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(-1);
        return run;
    }
    // A crash counts as -1 whatever exit code is reported.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

TEST(Qvtool, ImportPrintsEachStatusAndLibraryListsTheStoredTracks)
{
    if (!QFileInfo(QCoreApplication::applicationDirPath() + "/qvtool").isExecutable())
        GTEST_SKIP() << "qvtool is not built";
    QTemporaryDir dir;
    const QString music = dir.path() + "/music";
    const QString profile = dir.path() + "/profile";
    ASSERT_TRUE(QDir().mkpath(music));
    ASSERT_TRUE(QDir().mkpath(profile + "/.local/share"));
    const auto &formats = qvtest::media::supportedFormats();
    const auto wav = std::find_if(formats.begin(), formats.end(),
                                  [](const auto &f) { return std::string(f.name) == "wav"; });
    ASSERT_FALSE(qvtest::media::writeSignal(music, "a", "sin(440*2*PI*t)", 3, 44100, *wav).isEmpty());
    ASSERT_FALSE(qvtest::media::writeSignal(music, "b", "sin(220*2*PI*t)", 3, 44100, *wav).isEmpty());
    // This text file is the one entry the import should skip, which gives the summary's count of 1
    // skipped.
    ASSERT_TRUE(qvtest::writeFile(music + "/readme.txt", "text"));

    const ToolRun import = qvtool({QStringLiteral("import"), music}, profile);
    EXPECT_EQ(import.exitCode, 0);
    EXPECT_EQ(import.lines,
              (QStringList{QStringLiteral("Восстановление сохранённой библиотеки…"),
                           QStringLiteral("Сканирование выбранного (1)…"),
                           QStringLiteral("Чтение технических метаданных (2)…"),
                           QStringLiteral("Чтение тегов и обложек (2)…"),
                           QStringLiteral("Добавлено треков: 2. Технические метаданные прочитаны для всех треков. "
                                          "Теги прочитаны для 2. Пропущено: 1. Библиотека сохранена."),
                           QStringLiteral("tracks: 2")}));

    const ToolRun library = qvtool({QStringLiteral("library")}, profile);
    EXPECT_EQ(library.exitCode, 0);
    // The library command is expected to print one JSON line per stored track.
    ASSERT_EQ(library.lines.size(), 2);
    QStringList paths;
    for (const QString &line : library.lines) {
        const std::optional<AudioFile> track = AudioFile::decodeJson(line.toUtf8());
        ASSERT_TRUE(track.has_value()) << line.toStdString();
        // A present analysis shows the import stored the technical metadata it read.
        EXPECT_TRUE(track->analysis.has_value());
        paths.append(QString::fromUtf8(qv::localPathBytes(track->url)));
    }
    EXPECT_EQ(paths, (QStringList{music + "/a.wav", music + "/b.wav"}));
}

} // namespace
