/*
 * Tests qv::renameWithoutReplacing, which moves a folder to a new name only when nothing stands at
 * the target. It returns an empty optional on success and the system's error text otherwise. The
 * table-driven test gives each case a fresh temporary folder holding House/a.mp3. It may place an
 * empty folder or a file at the target first, then checks which side ends up holding a.mp3. The
 * second test checks the text for a missing source and that a target holding a NUL renames
 * nothing.
 */
#include "Platform/FolderRename.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat does not follow a symlink, so a link at the path counts as present even when it dangles;
// any kind of entry gives true.
bool existsAt(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

void touch(const QByteArray &path)
{
    // O_CREAT without O_TRUNC makes an empty file or leaves an existing one as it is. A failing
    // ASSERT returns from touch only, not from the calling test.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
}

} // namespace

TEST(FolderRename, RenamesOnlyWhenNothingStandsAtTheTarget)
{
    struct Case {
        const char *name;
        QByteArray target;                             // below the temporary folder
        std::function<void(const QByteArray &)> block; // puts something at the target
        bool renamed;
    };
    // Targets are raw bytes appended to the root, so a name that is not UTF-8 reaches the
    // filesystem unchanged.
    const Case cases[] = {
        {"a free name", "/Deep House", [](const QByteArray &) {}, true},
        {"a name that is not UTF-8", "/\xff\xfe", [](const QByteArray &) {}, true},
        // A plain rename() would replace the empty folder.
        {"an empty folder of that name", "/Taken", [](const QByteArray &p) { ::mkdir(p.constData(), 0755); }, false},
        {"a file of that name", "/Taken.txt", [](const QByteArray &p) { touch(p); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray root = QFile::encodeName(dir.path());
        const QByteArray from = root + "/House";
        ASSERT_EQ(::mkdir(from.constData(), 0755), 0);
        touch(from + "/a.mp3");
        const QByteArray to = root + c.target;
        c.block(to);

        const auto error = qv::renameWithoutReplacing(from, to);
        EXPECT_EQ(!error.has_value(), c.renamed);
        EXPECT_EQ(existsAt(from + "/a.mp3"), !c.renamed);
        EXPECT_EQ(existsAt(to + "/a.mp3"), c.renamed);
        if (!c.renamed) {
            // A taken target gives the text of EEXIST, whether a file or an empty folder stands
            // there.
            EXPECT_EQ(error->toStdString(), std::strerror(EEXIST));
            EXPECT_TRUE(existsAt(to));
        }
        // The temporary folder cannot remove names that are not UTF-8.
        ::unlink((to + "/a.mp3").constData());
        ::rmdir(to.constData());
    }
}

TEST(FolderRename, ErrorsCarryTheSystemText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    EXPECT_EQ(qv::renameWithoutReplacing(root + "/missing", root + "/other"),
              std::optional<QString>(QString::fromLocal8Bit(std::strerror(ENOENT))));
    // A NUL would name another item; nothing is renamed.
    ASSERT_EQ(::mkdir((root + "/a").constData(), 0755), 0);
    // The four-byte array keeps its NUL, so the path is refused and neither "b" nor "a" changes.
    EXPECT_TRUE(qv::renameWithoutReplacing(root + "/a", root + QByteArray("/b\0c", 4)).has_value());
    EXPECT_TRUE(existsAt(root + "/a"));
    EXPECT_FALSE(existsAt(root + "/b"));
}
