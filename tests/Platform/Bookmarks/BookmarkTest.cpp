/*
 * Checks that bookmarks of files give the same bytes while an item is unchanged and resolve back
 * to it after renames, moves, folder renames and moves to the Trash, marking those results stale,
 * while deleted items and items moved into a hidden folder are not found. Each test writes files
 * under a temporary folder in home through the fixture's helpers, makes a bookmark, changes the
 * file system and then resolves the bookmark. Further tests cover namesakes in the Trash, names
 * whose bytes are not UTF-8, and the resolver's walk limits.
 */
#include "Platform/Bookmark.h"
#include "Platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A library folder inside the temporary home, so the walk's upper bound (home) is above it
// and the home Trash is on the same file system.
class BookmarkTest : public ::testing::Test {
public:
    // QTemporaryDir replaces the XXXXXX with a unique name and removes the folder with everything
    // in it when the fixture is destroyed.
    QTemporaryDir dir{QDir::homePath() + QStringLiteral("/Music-XXXXXX")};

    QString path(const QString &relative) const { return dir.path() + u'/' + relative; }
    // Creates any missing parent folders, writes the content and returns the full path; the file
    // is closed when the local QFile goes out of scope, so the bytes are on disk before the caller
    // makes a bookmark.
    QString write(const QString &relative, const QByteArray &content = QByteArray("audio"))
    {
        const QString p = path(relative);
        QDir().mkpath(QFileInfo(p).path());
        QFile file(p);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return p;
    }
};

TEST_F(BookmarkTest, UnchangedItemGivesIdenticalBytesAndMissingItemNone)
{
    const QString file = write(QStringLiteral("Bj\u00f8rk/J\u00f3ga 01.flac"));
    const auto first = qv::makeBookmark(file);
    ASSERT_TRUE(first);
    // Reading the file, touching its times and a new path spelling change nothing.
    QFile(file).open(QIODevice::ReadOnly);
    // Moves the modification time three days back; the bookmark made afterwards must still equal
    // the first, so that time must not enter the bookmark's bytes.
    QFile touched(file);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    touched.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime);
    touched.close();
    // The ./ segment is another spelling of the same path, and the test expects identical bytes
    // for it.
    EXPECT_EQ(qv::makeBookmark(path(QStringLiteral("Bj\u00f8rk/./J\u00f3ga 01.flac"))), first);

    const auto record = qv::BookmarkRecord::decode(*first);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, file);
    EXPECT_EQ(record->kind, qv::BookmarkItemKind::file);
    // Five is the length of the default content "audio" that write puts in the file.
    EXPECT_EQ(record->size, 5);
    EXPECT_FALSE(record->mountPoint.isEmpty());
    // The path inside the file system must be a tail of the full path.
    EXPECT_TRUE(file.endsWith(record->pathInFileSystem)) << record->pathInFileSystem.toStdString();

    EXPECT_FALSE(qv::makeBookmark(path(QStringLiteral("absent.mp3"))));
    EXPECT_FALSE(qv::resolveBookmark(QByteArray("not a bookmark")));
    // Dropping the last byte must make resolution fail, so a cut-off bookmark gives nothing rather
    // than some item.
    EXPECT_FALSE(qv::resolveBookmark(first->left(first->size() - 1)));
}

TEST_F(BookmarkTest, ResolvesMovedItems)
{
    struct Case {
        const char *name;
        // Changes the file system after the bookmark of path("A/song.mp3") was made; returns the
        // path where the item should be found, or an empty text when it must not be found.
        std::function<QString(BookmarkTest &, const QString &)> change;
        // Checked only when the item is found; a case whose change returns an empty text expects
        // no result at all.
        bool stale;
    };
    const Case cases[] = {
        {"unchanged", [](BookmarkTest &, const QString &p) { return p; }, false},
        {"renamed in place",
         [](BookmarkTest &t, const QString &p) {
             const QString to = t.path(QStringLiteral("A/renamed \u266f.mp3"));
             // A failed rename returns a text that is no real path, so the path comparison below
             // fails visibly instead of the case passing as not found.
             return QFile::rename(p, to) ? to : QStringLiteral("rename failed");
         },
         true},
        {"moved to a sibling folder",
         [](BookmarkTest &t, const QString &p) {
             QDir().mkpath(t.path(QStringLiteral("B/deeper")));
             const QString to = t.path(QStringLiteral("B/deeper/song.mp3"));
             return QFile::rename(p, to) ? to : QStringLiteral("rename failed");
         },
         true},
        {"folder renamed",
         [](BookmarkTest &t, const QString &) {
             return QDir().rename(t.path(QStringLiteral("A")), t.path(QStringLiteral("A2")))
                 ? t.path(QStringLiteral("A2/song.mp3"))
                 : QStringLiteral("rename failed");
         },
         true},
        {"moved to the Trash",
         [](BookmarkTest &, const QString &p) {
             QString trashed;
             if (!QFile::moveToTrash(p, &trashed) || !QDir::isAbsolutePath(trashed))
                 return QStringLiteral("trash failed");
             // standardizedPath puts the Trash path in the same form the resolved path is compared
             // in.
             return qv::standardizedPath(trashed);
         },
         true},
        {"its folder moved to the Trash",
         [](BookmarkTest &t, const QString &) {
             QString trashed;
             if (!QFile::moveToTrash(t.path(QStringLiteral("A")), &trashed) || !QDir::isAbsolutePath(trashed))
                 return QStringLiteral("trash failed");
             return qv::standardizedPath(trashed) + QStringLiteral("/song.mp3");
         },
         true},
        {"replaced by another file at the same path",
         [](BookmarkTest &t, const QString &p) {
             // The new file sits at the old path but is a different file, and the test expects it
             // found there yet marked stale.
             QFile::remove(p);
             t.write(QStringLiteral("A/song.mp3"), "other content");
             return p;
         },
         true},
        {"deleted", [](BookmarkTest &, const QString &p) { return QFile::remove(p) ? QString() : p; }, false},
        {"moved into a hidden folder",
         [](BookmarkTest &t, const QString &p) {
             QDir().mkpath(t.path(QStringLiteral(".hidden")));
             // An empty text on success means the item must not be found once it is inside a dot
             // folder.
             return QFile::rename(p, t.path(QStringLiteral(".hidden/song.mp3"))) ? QString() : p;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an emptied folder, so one case's renames do not leave files for
        // the next.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        const QString original = write(QStringLiteral("A/song.mp3"));
        write(QStringLiteral("A/neighbour.mp3"), "audio"); // same size, different inode
        const auto bookmark = qv::makeBookmark(original);
        ASSERT_TRUE(bookmark);
        const QString expected = c.change(*this, original);
        const auto resolved = qv::resolveBookmark(*bookmark);
        if (expected.isEmpty()) {
            EXPECT_FALSE(resolved) << resolved->path.toStdString();
            continue;
        }
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->path, expected);
        EXPECT_EQ(resolved->stale, c.stale);
    }
}

TEST_F(BookmarkTest, TrashedItemIsFoundByItsOriginalPathAmongNamesakes)
{
    // Two files of one name trashed in turn: the info file's path and the inode tell them apart.
    const QString p = write(QStringLiteral("A/song.mp3"), "first");
    const auto firstBookmark = qv::makeBookmark(p);
    QString firstTrashed;
    ASSERT_TRUE(QFile::moveToTrash(p, &firstTrashed));
    write(QStringLiteral("A/song.mp3"), "second");
    const auto secondBookmark = qv::makeBookmark(p);
    QString secondTrashed;
    ASSERT_TRUE(QFile::moveToTrash(p, &secondTrashed));
    ASSERT_TRUE(firstBookmark && secondBookmark);
    ASSERT_NE(firstTrashed, secondTrashed);
    // Each bookmark must lead to its own trashed copy, although both files had the same name and
    // the same original path.
    EXPECT_EQ(qv::resolveBookmark(*firstBookmark)->path, qv::standardizedPath(firstTrashed));
    EXPECT_EQ(qv::resolveBookmark(*secondBookmark)->path, qv::standardizedPath(secondTrashed));
    // The Trash used must lie under the generic data location, the home Trash the fixture's
    // placement under home is for.
    EXPECT_TRUE(firstTrashed.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
}

TEST_F(BookmarkTest, NamesThatAreNotUtf8KeepTheirBytes)
{
    // Such a name decodes to U+FFFD; encoded again that is another name, here taken by a decoy.
    const QByteArray folder = QFile::encodeName(path(QStringLiteral("A")));
    const QByteArray original = folder + "/\xff.mp3";
    // A resolver that went through the decoded text and encoded it again would land on this decoy
    // instead of the original.
    const QByteArray decoy = folder + "/\xef\xbf\xbd.mp3";
    // The Trash folders are built by hand so a case can trash a file the way another program
    // would, without QFile.
    const QByteArray trash = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        + "/Trash";
    auto put = [](const QByteArray &p, const QByteArray &content) {
        // Raw open and write take the name as bytes, so names that are not UTF-8 reach the file
        // system unchanged.
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << p.toStdString();
        EXPECT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    };
    struct Case {
        const char *name;
        // Changes the file system; returns where the item should be found (empty: nowhere).
        std::function<QByteArray()> change;
        bool stale;
    };
    const Case cases[] = {
        {"unchanged", [&] { return original; }, false},
        {"renamed to another such name",
         [&] { return ::rename(original.constData(), (folder + "/\xfe.mp3").constData()) == 0 ? folder + "/\xfe.mp3" : "x"; },
         true},
        {"moved to the Trash by another program",
         [&] {
             ::mkdir(trash.constData(), 0700);
             ::mkdir((trash + "/files").constData(), 0700);
             ::mkdir((trash + "/info").constData(), 0700);
             const QByteArray trashed = trash + "/files/\xff.mp3";
             // The info file's Path line holds the original bytes percent-encoded with slashes
             // kept; the test expects the resolver to match the trashed copy through it.
             put(trash + "/info/\xff.mp3.trashinfo",
                 "[Trash Info]\nPath=" + original.toPercentEncoding("/") + "\nDeletionDate=2024-01-01T00:00:00\n");
             // A failure returns a non-empty wrong path, so it shows as a mismatch rather than as
             // an expected absence.
             return ::rename(original.constData(), trashed.constData()) == 0 ? trashed : "x";
         },
         true},
        {"deleted: the decoy is another item", [&] { return ::unlink(original.constData()) == 0 ? QByteArray() : "x"; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
        put(original, "audio");
        put(decoy, "audio");
        // The ./ in the bytes must be dropped: the unchanged case expects exactly the original
        // bytes back.
        const auto bookmark = qv::makeBookmarkOfPathBytes(folder + "/./" + "\xff.mp3");
        ASSERT_TRUE(bookmark);
        const QByteArray expected = c.change();
        const auto resolved = qv::resolveBookmark(*bookmark);
        if (expected.isEmpty()) {
            EXPECT_FALSE(resolved) << resolved->pathBytes.toStdString();
        } else {
            ASSERT_TRUE(resolved);
            EXPECT_EQ(resolved->pathBytes, expected);
            // pathBytes keeps the exact bytes, and path must be their decoded form.
            EXPECT_EQ(resolved->path, QFile::decodeName(expected));
            EXPECT_EQ(resolved->stale, c.stale);
            ::unlink(expected.constData());
        }
        ::unlink(original.constData());
        ::unlink(decoy.constData());
        ::unlink((trash + "/info/\xff.mp3.trashinfo").constData());
    }
}

TEST_F(BookmarkTest, WalkStaysWithinItsBudget)
{
    const QString original = write(QStringLiteral("A/song.mp3"));
    const auto bookmark = qv::makeBookmark(original);
    // Thirty fillers give the walk more entries to go through before it meets the moved file.
    for (int i = 0; i < 30; ++i)
        write(QStringLiteral("A/filler%1.mp3").arg(i));
    // The zz- prefix puts the moved file after the fillers by name.
    ASSERT_TRUE(QFile::rename(original, path(QStringLiteral("A/zz-moved.mp3"))));

    // Only the first limit differs from the ample resolver below, so this failure comes from that
    // limit alone.
    qv::BookmarkResolver tight(qv::BookmarkResolver::Options{5, 200000, {}});
    EXPECT_FALSE(tight.resolve(*bookmark));
    // Here only the second limit is small and resolution still fails.
    qv::BookmarkResolver spent(qv::BookmarkResolver::Options{1000, 5, {}});
    EXPECT_FALSE(spent.resolve(*bookmark)) << "the resolver's total budget bounds every walk";
    qv::BookmarkResolver ample(qv::BookmarkResolver::Options{1000, 200000, {}});
    // The same resolver resolves twice; the second call must also succeed, so its totals allow
    // more than one walk.
    ASSERT_TRUE(ample.resolve(*bookmark));
    EXPECT_EQ(ample.resolve(*bookmark)->path, path(QStringLiteral("A/zz-moved.mp3")));
}

} // namespace
