/*
 * Tests FreedesktopTrash::moveToTrash against the home Trash, which lives under the writable
 * generic data location. The fixture creates the items in a temporary folder under home and moves
 * the working directory into an empty temporary folder, so any item or folder written relative to
 * the working directory shows up in workingDirIsEmpty. Each test compares the outcome's moved,
 * stillInPlace, itemGone() and errorDescription with what the file system holds afterwards.
 */
#include "Platform/Trash.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Items inside the temporary home (the home Trash's file system), and a working directory of
// its own so a Trash that falls back to "./files" would show up.
class TrashTest : public ::testing::Test {
public:
    // QTemporaryDir replaces the XXXXXX with a unique suffix and deletes the folder and its
    // contents when the fixture goes.
    QTemporaryDir dir{QDir::homePath() + QStringLiteral("/Music-XXXXXX")};
    QTemporaryDir workingDir{QDir::homePath() + QStringLiteral("/cwd-XXXXXX")};
    // Captured at construction, before SetUp changes it, so TearDown can restore it.
    QString previousWorkingDir = QDir::currentPath();

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // If the working directory cannot be moved, the test stops here, because a fallback into
        // "./files" could then land in a real folder.
        ASSERT_TRUE(QDir::setCurrent(workingDir.path()));
    }
    void TearDown() override { QDir::setCurrent(previousWorkingDir); }

    // Both helpers are static, so the case lambdas can reach the paths without a fixture object.
    static QString dataFolder() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }
    static QString trashFolder() { return dataFolder() + QStringLiteral("/Trash"); }

    // Creates any missing parent folders and writes five bytes. A failed open is reported but the
    // path is still returned, so the later checks show the consequence.
    QString write(const QString &relative)
    {
        const QString p = dir.path() + u'/' + relative;
        QDir().mkpath(QFileInfo(p).path());
        QFile file(p);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
        return p;
    }
    // Hidden is included so dot-files left by a fallback are counted too.
    bool workingDirIsEmpty() const { return QDir(workingDir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
};

} // namespace

TEST_F(TrashTest, MovesFilesAndFoldersIntoTheHomeTrash)
{
    struct Case {
        const char *name;
        std::function<QString(TrashTest &)> make; // returns the item's path
        const char *trashedName;
    };
    const Case cases[] = {
        {"a file", [](TrashTest &t) { return t.write(QStringLiteral("House/a.mp3")); }, "a.mp3"},
        {"a folder with a file that is not in any library",
         [](TrashTest &t) {
             t.write(QStringLiteral("Techno/c.wav"));
             t.write(QStringLiteral("Techno/notes.txt"));
             return t.dir.path() + QStringLiteral("/Techno");
         },
         "Techno"},
        {"a file while the data folder is missing (it is made first)",
         [](TrashTest &t) {
             // Deletes the whole data folder, including the Trash filled by the earlier cases, so
             // the move has to create the Trash and its parents itself.
             QDir(TrashTest::dataFolder()).removeRecursively();
             return t.write(QStringLiteral("Late/b.mp3"));
         },
         "b.mp3"},
    };
    // One Trash object serves every case. The trashed names are all different, so no case collides
    // with another's entry in files/.
    qv::FreedesktopTrash trash;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make(*this);
        // encodeName gives the local 8-bit bytes of the path, which is the form moveToTrash takes.
        const auto outcome = trash.moveToTrash(QFile::encodeName(path));
        EXPECT_TRUE(outcome.moved) << outcome.errorDescription.toStdString();
        EXPECT_FALSE(outcome.stillInPlace);
        EXPECT_TRUE(outcome.itemGone());
        EXPECT_TRUE(outcome.errorDescription.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path));
        // The item keeps its name in files/, and its record is that name plus ".trashinfo" in
        // info/.
        EXPECT_TRUE(QFileInfo::exists(trashFolder() + QStringLiteral("/files/") + QLatin1String(c.trashedName)));
        EXPECT_TRUE(QFileInfo::exists(trashFolder() + QStringLiteral("/info/") + QLatin1String(c.trashedName)
                                      + QStringLiteral(".trashinfo")));
        EXPECT_TRUE(workingDirIsEmpty());
    }
}

TEST_F(TrashTest, FailuresLeaveTheItemAndSayWhetherItIsStillThere)
{
    struct Case {
        const char *name;
        std::function<void()> breakTrash;
        std::function<void()> mendTrash;
        bool present; // whether the item exists before the move
    };
    // Removes whatever is at the path, whether a folder or a file, then leaves an empty file
    // there, so nothing can create a folder of that name.
    const auto replaceByFile = [](const QString &path) {
        QDir(path).removeRecursively();
        QFile(path).remove();
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    };
    const auto removeFile = [](const QString &path) { QFile(path).remove(); };
    const Case cases[] = {
        // Qt would fall back to the current directory here and report success.
        {"the Trash folder is a file", [&] { replaceByFile(trashFolder()); }, [&] { removeFile(trashFolder()); }, true},
        {"the Trash's files folder is a file", [&] { replaceByFile(trashFolder() + QStringLiteral("/files")); },
         [&] { removeFile(trashFolder() + QStringLiteral("/files")); }, true},
        {"the item is already gone", [] {}, [] {}, false},
    };
    qv::FreedesktopTrash trash;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same path serves every case and is removed first, so a file left by one case cannot
        // make the next case's item present.
        const QString path = dir.path() + QStringLiteral("/Set/a.mp3");
        QFile::remove(path);
        if (c.present)
            write(QStringLiteral("Set/a.mp3"));
        c.breakTrash();
        const auto outcome = trash.moveToTrash(QFile::encodeName(path));
        // The Trash is mended straight after the move, before any check, so the next case starts
        // without the broken entry.
        c.mendTrash();
        EXPECT_FALSE(outcome.moved);
        EXPECT_FALSE(outcome.errorDescription.isEmpty());
        // stillInPlace must match whether the item existed before the call, and itemGone() must be
        // its opposite.
        EXPECT_EQ(outcome.stillInPlace, c.present);
        EXPECT_EQ(outcome.itemGone(), !c.present);
        EXPECT_EQ(QFileInfo::exists(path), c.present);
        EXPECT_TRUE(workingDirIsEmpty());
    }
}

// An item on a read-only drive cannot leave it: the reason says so, not the last road the
// move tried (a copy to the home Trash's drive).
TEST_F(TrashTest, AnItemOnAReadOnlyDriveSaysTheDriveIsReadOnly)
{
    const QString mount = dir.path() + QStringLiteral("/drive");
    ASSERT_TRUE(QDir().mkpath(mount));
    // Mounting a tmpfs needs privileges the test may lack; when the command fails, the test is
    // skipped rather than failed.
    if (!qvtest::runProgram(QStringLiteral("/usr/bin/mount"),
                            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=64k"),
                             QStringLiteral("tmpfs"), mount},
                            nullptr, 10000))
        GTEST_SKIP() << "mounting is not permitted here";
    // Unmounts lazily (-l) in its destructor, so the mount goes away even when a later ASSERT
    // leaves the test early.
    struct Unmount {
        QString path;
        ~Unmount() { qvtest::runProgram(QStringLiteral("/usr/bin/umount"), {QStringLiteral("-l"), path}, nullptr, 10000); }
    } unmount{mount};
    const QString path = mount + QStringLiteral("/a.mp3");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
    }
    // The remount comes after the write, so the item exists but can be neither renamed nor deleted
    // on its drive.
    ASSERT_TRUE(qvtest::runProgram(QStringLiteral("/usr/bin/mount"),
                                   {QStringLiteral("-o"), QStringLiteral("remount,ro"), mount}, nullptr, 10000));
    qv::FreedesktopTrash trash;
    const auto outcome = trash.moveToTrash(QFile::encodeName(path));
    EXPECT_FALSE(outcome.moved);
    EXPECT_TRUE(outcome.stillInPlace);
    // The reason is the system's text for EROFS, read in the local 8-bit encoding, and not the
    // error from copying to the home Trash.
    EXPECT_EQ(outcome.errorDescription, QString::fromLocal8Bit(std::strerror(EROFS)));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(workingDirIsEmpty());
}

TEST_F(TrashTest, PathsThatNoTextNamesAreRefusedUntouched)
{
    // The name is made of raw bytes appended to the folder's encoded path, and the file is created
    // with ::open so no QString conversion touches it.
    const QByteArray path = QFile::encodeName(dir.path()) + "/\xff\xfe.mp3";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    qv::FreedesktopTrash trash;
    const auto outcome = trash.moveToTrash(path);
    EXPECT_FALSE(outcome.moved);
    EXPECT_TRUE(outcome.stillInPlace);
    struct stat st;
    // lstat on the same bytes confirms the file is still there under its original name.
    EXPECT_EQ(::lstat(path.constData(), &st), 0);
    // The temporary folder cannot name it either.
    ::unlink(path.constData());
}
