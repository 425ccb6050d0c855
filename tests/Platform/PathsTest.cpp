/*
 * Checks the path helpers: data locations sit under the test-mode profile, standardizedPath cleans
 * paths lexically and leaves symlinks alone, ensureFolder builds nested folders, and
 * temporaryFolder follows TMPDIR.
 */
#include "Platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

TEST(Paths, DataFilesLiveUnderTheTestProfile)
{
    // Test mode must already be on, so every location below points into a throwaway profile rather
    // than the user's real data.
    ASSERT_TRUE(QStandardPaths::isTestModeEnabled());
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_TRUE(base.contains(".qttest")) << base.toStdString();
    EXPECT_EQ(qv::quorvelDataFolder(), base + "/Quorvel");
    EXPECT_EQ(qv::libraryStorePath(), base + "/Quorvel/library.sqlite");
    EXPECT_EQ(qv::artworkFolder(), base + "/Quorvel/Artwork");
}

TEST(Paths, StandardizedPaths)
{
    struct Case { QString in; QString out; };
    // Trailing slashes go except on the root, repeated slashes and dot segments collapse, an empty
    // path stays empty, and a relative path gains the current directory in front.
    const Case cases[] = {
        {"/a/b/", "/a/b"}, {"/", "/"}, {"//a//b", "/a/b"}, {"/a/./b/../c", "/a/c"},
        {"/a b/#1%/", "/a b/#1%"}, {"", ""},
        {"rel/x", QDir::currentPath() + "/rel/x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(qv::standardizedPath(c.in), c.out);
    }
}

TEST(Paths, SymlinksAreNotResolvedAndFoldersAreCreated)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("real/deep/er");
    ASSERT_TRUE(qv::ensureFolder(target));
    EXPECT_TRUE(QDir(target).exists());
    EXPECT_TRUE(qv::ensureFolder(target)); // already there
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(dir.filePath("real"), link));
    // The link's name survives: "link/deep/" becomes "link/deep", not a path through "real".
    EXPECT_EQ(qv::standardizedPath(link + "/deep/"), link + "/deep");
}

TEST(Paths, TemporaryFolderFollowsTmpdir)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", (dir.path() + "/").toUtf8());
    const QString folder = qv::temporaryFolder();
    // TMPDIR is restored before any expectation runs; isNull tells an unset variable from an empty
    // one, so the original state comes back exactly.
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    // The trailing slash put into TMPDIR must be gone from the result.
    EXPECT_EQ(folder, qv::standardizedPath(dir.path()));
}
