#include "Platform/WorkFiles.h"

#include "Core/Services/AudioMetadataWriter.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entries(const QString &folder)
{
    QStringList out = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    out.sort();
    return out;
}

TEST(WorkFiles, NamedAsOursHeldWhileAliveAndGoneAfterwards)
{
    qvtest::TemporaryFolderOverride tmp;
    QString name;
    {
        qv::WorkFile file(QStringLiteral("flac"));
        name = file.path();
        EXPECT_TRUE(name.startsWith(tmp.path() + QStringLiteral("/quorvel-"))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QStringLiteral(".flac")));
        EXPECT_TRUE(QFile::exists(name));
        // A child rewrites it through its name; it stays ours and held.
        ASSERT_TRUE(qvtest::writeFile(name, "rewritten"));
        EXPECT_EQ(qv::removeStaleWorkFiles(), 0);
        EXPECT_TRUE(QFile::exists(name));
    }
    EXPECT_FALSE(QFile::exists(name));
    EXPECT_EQ(entries(tmp.path()), QStringList());
}

TEST(WorkFiles, StaleOnesGoAtStartHeldOnesAndOthersStay)
{
    qvtest::TemporaryFolderOverride tmp;
    const QString t = tmp.path() + QLatin1Char('/');
    // One of this process (a writer that is still at work), made first: a new work file
    // sweeps the folder itself.
    qv::WorkFile mine(QStringLiteral("mp3"));
    // Left by killed runs: a result, a cover, a link folder.
    ASSERT_TRUE(qvtest::writeFile(t + QStringLiteral("quorvel-6F1C0D5E-0000-4000-8000-000000000001.flac"), "stale"));
    ASSERT_TRUE(qvtest::writeFile(t + QStringLiteral("quorvel-6F1C0D5E-0000-4000-8000-000000000002.png"), "stale"));
    ASSERT_TRUE(QDir().mkpath(t + QStringLiteral("quorvel-6F1C0D5E-0000-4000-8000-000000000003")));
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(t + QStringLiteral("quorvel-6F1C0D5E-0000-4000-8000-000000000003/input-1.mp3")).constData()), 0);
    // Not ours: other programs' files, a link with our prefix (never followed or removed).
    ASSERT_TRUE(qvtest::writeFile(t + QStringLiteral("6F1C0D5E-0000-4000-8000-000000000004.flac"), "someone else's"));
    ASSERT_TRUE(qvtest::writeFile(t + QStringLiteral("other.png"), "someone else's"));
    const QString outside = t + QStringLiteral("target-of-link");
    ASSERT_TRUE(qvtest::writeFile(outside, "keep"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(t + QStringLiteral("quorvel-link")).constData()), 0);

    // One held by a running process of its own (a writer that is still at work).
    const QString held = t + QStringLiteral("quorvel-6F1C0D5E-0000-4000-8000-000000000005.m4a");
    QProcess holder;
    holder.setStandardInputFile(QProcess::nullDevice());
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import fcntl, os, sys, time\nfd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
                                 "fcntl.flock(fd, fcntl.LOCK_EX)\nprint('locked', flush=True)\ntime.sleep(60)\n"),
                  held});
    ASSERT_TRUE(holder.waitForReadyRead(10000));

    EXPECT_EQ(qv::removeStaleWorkFiles(), 3);
    QStringList expected{QStringLiteral("6F1C0D5E-0000-4000-8000-000000000004.flac"), QStringLiteral("other.png"),
                         QStringLiteral("quorvel-6F1C0D5E-0000-4000-8000-000000000005.m4a"), QStringLiteral("quorvel-link"),
                         QStringLiteral("target-of-link"), QFileInfo(mine.path()).fileName()};
    expected.sort();
    EXPECT_EQ(entries(tmp.path()), expected);
    EXPECT_EQ(qvtest::readFile(outside), QByteArray("keep"));

    // Killed, its file is stale at the next start.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(qv::removeStaleWorkFiles(), 1);
    EXPECT_FALSE(QFile::exists(held));
    EXPECT_TRUE(QFile::exists(mine.path()));
}

// What killed tag writes and conversions left goes when the next one starts, not only at the
// next start of the application.
TEST(WorkFiles, TheNextTagWriteSweepsWhatKilledWritesLeft)
{
    QTemporaryDir dir;
    for (const char *extension : {"flac", "m4a"}) {
        SCOPED_TRACE(extension);
        qvtest::TemporaryFolderOverride tmp;
        const QString t = tmp.path() + QLatin1Char('/');
        const QString stale = t + QStringLiteral("quorvel-6F1C0D5E-0000-4000-8000-00000000000A.") + QLatin1String(extension);
        const QString staleFolder = t + QStringLiteral("quorvel-6F1C0D5E-0000-4000-8000-00000000000B");
        ASSERT_TRUE(qvtest::writeFile(stale, QByteArray(65536, 's')));
        ASSERT_TRUE(QDir().mkpath(staleFolder));
        const QString song = dir.filePath(QStringLiteral("song.") + QLatin1String(extension));
        ASSERT_TRUE(qvtest::makeToneFile(song));
        qv::AudioMetadata metadata;
        metadata.title = QStringLiteral("Edited");
        qv::AudioMetadataWriter writer;
        qvtest::awaitTask(writer.write(metadata, QUrl::fromLocalFile(song)), std::chrono::seconds(60));
        EXPECT_EQ(entries(tmp.path()), QStringList());
    }
}

// A tag write that a privileged user makes to another user's file leaves the file that user's,
// with its mode: the work file takes them before it is renamed over the file.
TEST(WorkFiles, ATagWriteAsRootKeepsTheFilesOwnerAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to write another user's file";
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    qvtest::TemporaryFolderOverride tmp; // on the files' own file system: the rename road
    QTemporaryDir dir;
    for (const char *extension : {"flac", "m4a"}) {
        SCOPED_TRACE(extension);
        const QString song = dir.filePath(QStringLiteral("theirs.") + QLatin1String(extension));
        ASSERT_TRUE(qvtest::makeToneFile(song));
        ASSERT_EQ(::chown(QFile::encodeName(song).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(song).constData(), 0640), 0);
        const QByteArray before = qvtest::readFile(song);
        qv::AudioMetadata metadata;
        metadata.title = QStringLiteral("Edited by root");
        qv::AudioMetadataWriter writer;
        qvtest::awaitTask(writer.write(metadata, QUrl::fromLocalFile(song)), std::chrono::seconds(60));
        EXPECT_NE(qvtest::readFile(song), before);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(song).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
        EXPECT_EQ(st.st_gid, nobody->pw_gid);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST(WorkFiles, ALinkFolderNamesBytesThatTextCannotCarry)
{
    qvtest::TemporaryFolderOverride tmp;
    const QByteArray odd = QFile::encodeName(tmp.path()) + "/x\xFF\xFE.flac";
    {
        FILE *f = std::fopen(odd.constData(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("odd bytes", f);
        std::fclose(f);
    }
    QString linkFolder;
    {
        qv::WorkFolder folder;
        const QString plain = tmp.path() + QStringLiteral("/plain name.flac");
        EXPECT_EQ(folder.textPathFor(QFile::encodeName(plain), QStringLiteral("flac")), plain);
        const QString named = folder.textPathFor(odd, QStringLiteral("flac"));
        EXPECT_TRUE(named.startsWith(tmp.path() + QStringLiteral("/quorvel-"))) << named.toStdString();
        EXPECT_TRUE(named.endsWith(QStringLiteral(".flac")));
        EXPECT_EQ(qvtest::readFile(named), QByteArray("odd bytes"));
        linkFolder = QFileInfo(named).absolutePath();
        EXPECT_EQ(QFileInfo(linkFolder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
        EXPECT_EQ(qv::removeStaleWorkFiles(), 0); // held while in use
    }
    EXPECT_FALSE(QFileInfo::exists(linkFolder));
    ::unlink(odd.constData()); // QTemporaryDir removes names by text and cannot remove this one
}

} // namespace
