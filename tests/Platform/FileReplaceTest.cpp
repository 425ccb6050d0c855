/*
 * Checks the file-replacement helpers only from outside: after each write, move, copy or read it
 * looks at the folder's names, the files' bytes, their stat fields and their extended attributes.
 * Anything that could crash, hang, kill itself or needs another user's identity runs in a forked
 * child through inChild, so the test process keeps its own state and never waits forever.
 * Temporary siblings are expected to be named as staleName makes them, and only such names may be
 * swept. Cases needing root, a mountable tmpfs, or a file system with user attributes and ACLs are
 * skipped elsewhere.
 */
#include "Platform/FileReplace.h"

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <map>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using qvtest::readFile;

// POSIX calls need the path in the local 8-bit encoding, which QFile::encodeName gives.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QStringList entries(const QString &folder)
{
    // Hidden entries are included because temporary siblings start with a dot; the sort makes
    // comparisons with expected lists independent of directory order.
    QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    list.sort();
    return list;
}

QString staleName()
{
    // The shape the tests treat as a temporary sibling: a dot, an upper-case UUID without braces,
    // then ".qvtmp", e.g. ".0123ABCD-…-….qvtmp". The look-alike names in the first test differ
    // from it in one part each and must survive.
    return QStringLiteral(".") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".qvtmp");
}

// Runs f in a forked child and gives its exit status (or -1 when it did not exit in time).
template <typename F>
int inChild(F f, int timeoutSeconds = 30)
{
    // _exit in the child skips static destructors and gtest's teardown, so only the parent reports
    // results; 99 means f threw.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = f();
        } catch (...) {
        }
        ::_exit(code);
    }
    // Polls with WNOHANG every 10 ms, so 30 seconds give 3000 polls and the parent never blocks on
    // a hung child. A child ended by a signal also gives -1, the same as a timeout; a timed-out
    // child is killed and then reaped so no zombie stays.
    for (int waited = 0; waited < timeoutSeconds * 100; ++waited) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// One leftover sibling without a lock is swept by the next write into the folder. One that another
// process holds with flock stays, as do names outside the pattern.
TEST(FileReplace, StaleTemporaryFilesGoOnTheNextWriteAndHeldOnesStay)
{
    QTemporaryDir dir;
    const QString stale = staleName();
    const QString held = staleName();
    ASSERT_TRUE(qvtest::writeFile(dir.filePath(stale), "left by a killed write"));
    ASSERT_TRUE(qvtest::writeFile(dir.filePath(held), "being written"));
    // Names that are not ours stay whatever their state.
    for (const char *other : {".qvtmp", ".abc.qvtmp", "A.qvtmp", ".0123ABCD-0000-0000-0000-00000000000G.qvtmp"})
        ASSERT_TRUE(qvtest::writeFile(dir.filePath(QLatin1String(other)), "x"));

    // Another process holds the lock of one file, as a running write does.
    int toParent[2], toChild[2];
    // toParent carries the child's "locked" answer and toChild its release; the child keeps its
    // lock until it reads from toChild.
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The child takes an exclusive flock and answers 'y' only if both open and lock worked.
        const int fd = ::open(native(dir.filePath(held)).constData(), O_RDONLY);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        const char ready = locked ? 'y' : 'n';
        (void)!::write(toParent[1], &ready, 1);
        char done;
        (void)!::read(toChild[0], &done, 1);
        ::_exit(0);
    }
    // Waiting for 'y' makes sure the lock is held before the write below, not merely likely.
    char ready = 0;
    ASSERT_EQ(::read(toParent[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'y');

    // target.bin does not exist yet, so this write creates it; the sweep of the folder is expected
    // to happen on the way.
    qv::replaceFileContents(dir.filePath(QStringLiteral("target.bin")), "new");

    (void)!::write(toChild[1], "x", 1);
    ::waitpid(holder, nullptr, 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);

    // Everything except the unlocked stale file is expected.
    QStringList expected{held, QStringLiteral(".qvtmp"), QStringLiteral(".abc.qvtmp"), QStringLiteral("A.qvtmp"),
                         QStringLiteral(".0123ABCD-0000-0000-0000-00000000000G.qvtmp"), QStringLiteral("target.bin")};
    expected.sort();
    EXPECT_EQ(entries(dir.path()), expected);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("target.bin"))), "new");
}

TEST(FileReplace, AKilledWriterLeavesAFileThatTheNextWriteRemoves)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("song.wav"));
    ASSERT_TRUE(qvtest::writeFile(target, "original"));
    // The child writes 64 KiB into an uncommitted replacement and kills itself with SIGKILL, so no
    // destructor or cleanup runs; the status is -1 because it did not exit.
    const int status = inChild([&] {
        qv::ReplacementFile replacement(target);
        replacement.write(QByteArray(1 << 16, 'p'));
        ::kill(::getpid(), SIGKILL);
        return 0;
    });
    EXPECT_EQ(status, -1);
    // Exactly one sibling is left, the pattern check recognises it, and the target still holds its
    // old bytes.
    QStringList left = entries(dir.path()).filter(QStringLiteral(".qvtmp"));
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(qv::isTemporarySiblingName(left[0]));
    EXPECT_EQ(readFile(target), "original");

    // The next write into the folder removes the leftover, leaving only the target.
    qv::replaceFileContents(target, "next");
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("song.wav")});
    EXPECT_EQ(readFile(target), "next");
}

TEST(FileReplace, OnlyFilesWeCouldWriteInPlaceAreReplaced)
{
    QTemporaryDir dir;
    // 0777 lets "nobody" create files here later, so any refusal comes from the file's rights and
    // not the folder's.
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0777), 0);
    // Errors are matched both by errno and by the end of their text, which must carry the system's
    // message for EACCES.
    const QByteArray permissionDenied = std::strerror(EACCES);

    // A read-only file, whoever we are: a privileged user ignores the mode, we do not.
    const QString readOnly = dir.filePath(QStringLiteral("ro.mp3"));
    ASSERT_TRUE(qvtest::writeFile(readOnly, "kept"));
    ASSERT_EQ(::chmod(native(readOnly).constData(), 0444), 0);
    try {
        qv::replaceFileContents(readOnly, "new");
        ADD_FAILURE() << "no error";
    } catch (const qv::FileOperationError &e) {
        EXPECT_EQ(e.code(), EACCES);
        EXPECT_TRUE(e.errorDescription().endsWith(QString::fromLocal8Bit(permissionDenied)))
            << e.errorDescription().toStdString();
    }
    // Moving a missing source onto the read-only file must also fail and leave the file untouched.
    EXPECT_THROW(qv::moveFileReplacing(dir.filePath(QStringLiteral("none")), readOnly), qv::FileOperationError);
    EXPECT_EQ(readFile(readOnly), "kept");

    // Another user's file in a folder that user may write: the folder's write right is not the
    // file's.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const QString others = dir.filePath(QStringLiteral("root.mp3"));
    ASSERT_TRUE(qvtest::writeFile(others, "root's"));
    ASSERT_EQ(::chmod(native(others).constData(), 0644), 0);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The group is dropped before the user, since once the uid is not root setgid is refused. 98
    // means the drop failed, 0 the expected refusal, 2 a wrong error, 1 no error.
    const int status = inChild([&] {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0)
            return 98;
        try {
            qv::replaceFileContents(others, "nobody's");
        } catch (const qv::FileOperationError &e) {
            return e.code() == EACCES && e.errorDescription().endsWith(QString::fromLocal8Bit(permissionDenied)) ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(others), "root's");
    struct stat st {};
    ASSERT_EQ(::stat(native(others).constData(), &st), 0);
    // The owner is still root, so no replacement owned by nobody took the file's place.
    EXPECT_EQ(st.st_uid, 0u);

    // Root may write nobody's writable file; it stays nobody's.
    const QString theirs = dir.filePath(QStringLiteral("nobody.mp3"));
    ASSERT_TRUE(qvtest::writeFile(theirs, "old"));
    ASSERT_EQ(::chown(native(theirs).constData(), uid, gid), 0);
    ASSERT_EQ(::chmod(native(theirs).constData(), 0640), 0);
    // As root, writing a 0640 file owned by nobody keeps owner, group and mode, and leaves no
    // sibling.
    qv::replaceFileContents(theirs, "new");
    ASSERT_EQ(::stat(native(theirs).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir.path()).filter(QStringLiteral(".qvtmp")), QStringList());
}

TEST(FileReplace, OnlyRegularFilesAreReadAndNeverBlock)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // readRegularFile(path, limit) is expected to refuse a fifo, a device and a folder with
    // EINVAL, a missing file with ENOENT, and a 2048-byte file read with a 1024-byte limit with
    // EFBIG.
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0600), 0);
    const QString big = dir.filePath(QStringLiteral("big"));
    ASSERT_TRUE(qvtest::writeFile(big, QByteArray(2048, 'b')));
    struct Case {
        const char *name;
        QString path;
        int code;
    } cases[] = {
        {"fifo", fifo, EINVAL},
        {"device", QStringLiteral("/dev/zero"), EINVAL},
        {"folder", dir.path(), EINVAL},
        {"missing", dir.filePath(QStringLiteral("none")), ENOENT},
        {"larger than the limit", big, EFBIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // In a child, so a read that blocks fails the test instead of hanging it.
        const QString path = c.path;
        const int code = c.code;
        EXPECT_EQ(inChild([&] {
                      try {
                          qv::readRegularFile(path, 1024);
                      } catch (const qv::FileOperationError &e) {
                          // 0 is the expected code, 2 a wrong one, 1 no error, and 99 any other
                          // exception.
                          return e.code() == code ? 0 : 2;
                      }
                      return 1;
                  }, 10),
                  0);
    }
    // A limit equal to the file's size reads the whole file, so the limit is inclusive.
    EXPECT_EQ(qv::readRegularFile(big, 2048), QByteArray(2048, 'b'));
}

TEST(FileReplace, RangesAreCopiedAndAFullFileSystemDestroysNothing)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    QByteArray bytes;
    // 3 MiB of i*7 truncated to a byte, which repeats only every 256 bytes, so a copy from the
    // wrong offset shows in the comparison.
    for (int i = 0; i < 3 << 20; ++i)
        bytes.append(char(i * 7));
    ASSERT_TRUE(qvtest::writeFile(source, bytes));
    const qv::RegularFile in(source);
    const QString target = dir.filePath(QStringLiteral("target"));
    {
        qv::ReplacementFile out(target);
        out.write("head");
        // copyRange appends after what was already written: 2 MiB + 3 bytes from offset 5, then
        // one byte from offset 1, after "head".
        out.copyRange(in.fd(), 5, (2 << 20) + 3, source);
        out.copyRange(in.fd(), 1, 1, source);
        out.commit();
    }
    EXPECT_EQ(readFile(target), "head" + bytes.mid(5, (2 << 20) + 3) + bytes.mid(1, 1));
    {
        qv::ReplacementFile out(target);
        // A range running 10 bytes past the source's end throws. The replacement is then dropped
        // without commit, and only the two real files remain.
        EXPECT_THROW(out.copyRange(in.fd(), bytes.size() - 10, 20, source), qv::FileOperationError);
    }
    EXPECT_EQ(entries(dir.path()), QStringList({QStringLiteral("source"), QStringLiteral("target")}));

    // A small file system with a few KB left.
    const QString mountPoint = dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    // Mounting needs privilege; without it the full-disk half is skipped.
    if (::mount("tmpfs", native(mountPoint).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    // The destructor detaches the mount on any way out of the test, including a failed assertion;
    // MNT_DETACH does not wait for open files.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{native(mountPoint)};
    const QString original = mountPoint + QStringLiteral("/original");
    ASSERT_TRUE(qvtest::writeFile(original, bytes.left(400 << 10)));
    const QString filler = mountPoint + QStringLiteral("/filler");
    {
        QFile fill(filler);
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // Fills the 1 MiB tmpfs until a write or flush falls short; then the filler is shrunk by 8
        // KiB, leaving too little room for 400 KiB + 3 bytes.
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    QFile::resize(filler, QFileInfo(filler).size() - (8 << 10));
    // Write, copy or commit must fail with ENOSPC.
    try {
        qv::ReplacementFile out(original);
        out.write("tag");
        out.copyRange(in.fd(), 0, 400 << 10, source);
        out.commit();
        ADD_FAILURE() << "no error";
    } catch (const qv::FileOperationError &e) {
        EXPECT_EQ(e.code(), ENOSPC) << e.errorDescription().toStdString();
    }
    // The original keeps its 400 KiB, and the folder holds only the filler and the original, so
    // the half-written sibling was removed.
    EXPECT_EQ(readFile(original), bytes.left(400 << 10));
    EXPECT_EQ(entries(mountPoint), QStringList({QStringLiteral("filler"), QStringLiteral("original")}));
}

// A replacement lands with the owner, group and mode of the file it replaces, whichever way it
// is made (written beside the target, or a finished file renamed over it); a new file gets
// the mode the umask leaves. Where the owner cannot be kept (only a privileged user may give
// a file away), nothing is replaced: a write never takes another user's file over.
TEST(FileReplace, ReplacementsKeepOwnerGroupAndModeOrReplaceNothing)
{
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0777), 0);
    // besideTheTarget goes through replaceFileContents; renamedOverIt writes a separate work file
    // and moves it over the target.
    enum class Road { besideTheTarget, renamedOverIt };
    const Road roads[] = {Road::besideTheTarget, Road::renamedOverIt};
    const char *const roadNames[] = {"written beside the target", "renamed over it"};
    // A finished file as the work files are: private to its writer, on the target's file system.
    const auto replace = [&dir](Road road, const QString &target, const QByteArray &bytes) {
        if (road == Road::besideTheTarget) {
            qv::replaceFileContents(target, bytes);
            return;
        }
        // The work file is made 0600, so a target that ends 0644 proves the mode comes from the
        // target or the umask, not the source.
        const QString source = dir.filePath(QStringLiteral("work-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!qvtest::writeFile(source, bytes) || ::chmod(native(source).constData(), 0600) != 0)
            throw std::runtime_error("cannot make the source");
        qv::moveFileReplacing(source, target);
    };
    // A failed stat is ignored and returns a zeroed struct, which then fails the comparisons.
    const auto attributes = [](const QString &path) {
        struct stat st {};
        ::stat(native(path).constData(), &st);
        return st;
    };

    // A new file gets 0666 with the umask's bits cleared: 022 gives 0644, 027 gives 0640, 077
    // gives 0600.
    struct Mask {
        mode_t umask;
        mode_t mode;
    } masks[] = {{022, 0644}, {027, 0640}, {077, 0600}};
    for (const Road road : roads) {
        SCOPED_TRACE(roadNames[int(road)]);
        for (const Mask &m : masks) {
            SCOPED_TRACE(m.umask);
            // The umask goes into the name in decimal (022 becomes 18), so each road and umask
            // makes a file that does not exist yet.
            const QString target = dir.filePath(QStringLiteral("new-%1-%2.mp3").arg(int(road)).arg(m.umask));
            // The umask is per process, so it is set only around the one call and restored right
            // after.
            const mode_t old = ::umask(m.umask);
            replace(road, target, "new");
            ::umask(old);
            EXPECT_EQ(attributes(target).st_mode & 07777, m.mode);
            EXPECT_EQ(readFile(target), "new");
        }
    }
    // Each moved work file is gone after a successful move.
    EXPECT_EQ(entries(dir.path()).filter(QStringLiteral("work-")), QStringList());

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for and as another user";
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const QString notPermitted = QString::fromLocal8Bit(std::strerror(EPERM));
    for (const Road road : roads) {
        SCOPED_TRACE(roadNames[int(road)]);
        // Root writes nobody's file: it stays nobody's, with its mode.
        const QString theirs = dir.filePath(QStringLiteral("nobody-%1.flac").arg(int(road)));
        ASSERT_TRUE(qvtest::writeFile(theirs, "old"));
        ASSERT_EQ(::chown(native(theirs).constData(), uid, gid), 0);
        ASSERT_EQ(::chmod(native(theirs).constData(), 0640), 0);
        replace(road, theirs, "new");
        EXPECT_EQ(readFile(theirs), "new");
        EXPECT_EQ(attributes(theirs).st_uid, uid);
        EXPECT_EQ(attributes(theirs).st_gid, gid);
        EXPECT_EQ(attributes(theirs).st_mode & 07777, 0640u);

        // Nobody may write root's file in place, but cannot give it back to root after a
        // rename: refused, and the file stays as it was.
        const QString roots = dir.filePath(QStringLiteral("root-%1.flac").arg(int(road)));
        ASSERT_TRUE(qvtest::writeFile(roots, "root's"));
        // 0666 lets nobody write the file in place; the refusal expected is EPERM, because a file
        // renamed into place could not be owned by root again.
        ASSERT_EQ(::chmod(native(roots).constData(), 0666), 0);
        const int status = inChild([&] {
            if (::setgid(gid) != 0 || ::setuid(uid) != 0)
                return 98;
            try {
                replace(road, roots, "nobody's");
            } catch (const qv::FileOperationError &e) {
                return e.code() == EPERM && e.errorDescription().endsWith(notPermitted) ? 0 : 2;
            }
            return 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(roots), "root's");
        EXPECT_EQ(attributes(roots).st_uid, 0u);
        EXPECT_EQ(attributes(roots).st_mode & 07777, 0666u);
    }
    // Nothing half-done stays behind; a refused move leaves its source where it was.
    EXPECT_EQ(entries(dir.path()).filter(QStringLiteral(".qvtmp")), QStringList());
    // Exactly one work file stays: the one nobody made on the rename road, whose move was refused;
    // the beside road makes no work file.
    EXPECT_EQ(entries(dir.path()).filter(QStringLiteral("work-")).size(), 1);
}

// A POSIX access ACL in the kernel's extended-attribute form: the owner, the group and the
// others as the mode says, one named user with read access, and the mask.
QByteArray accessAcl(uint32_t namedUser)
{
    // Little-endian layout: a 4-byte version, then 8-byte entries of tag (2 bytes), permission (2)
    // and id (4), so 4 + 5 × 8 = 44 bytes in all. Permission bits are read 4, write 2, execute 1.
    QByteArray acl;
    const auto put16 = [&acl](uint16_t v) { acl.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto put32 = [&acl](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            acl.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        put16(tag);
        put16(perm);
        put32(id);
    };
    put32(2); // version
    entry(0x01, 6, 0xFFFFFFFF); // owner: rw
    entry(0x02, 4, namedUser);  // a named user: r
    entry(0x04, 4, 0xFFFFFFFF); // owning group: r
    entry(0x10, 4, 0xFFFFFFFF); // mask: r
    entry(0x20, 0, 0xFFFFFFFF); // others: nothing
    return acl;
}

// Every extended attribute of a file, by name.
std::map<QByteArray, QByteArray> extendedAttributes(const QString &path)
{
    const QByteArray name = native(path);
    std::map<QByteArray, QByteArray> out;
    QByteArray names(65536, '\0');
    // listxattr returns the names separated by NULs in a 64 KiB buffer; 0 or a failure gives an
    // empty map.
    const ssize_t size = ::listxattr(name.constData(), names.data(), size_t(names.size()));
    if (size <= 0)
        return out;
    names.truncate(size);
    // The list ends with a NUL, so splitting it gives a trailing empty piece, which is skipped.
    for (const QByteArray &attribute : names.split('\0')) {
        if (attribute.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t got = ::getxattr(name.constData(), attribute.constData(), value.data(), size_t(value.size()));
        // A value longer than the 64 KiB buffer fails and is left out. value.left(got) keeps
        // embedded zeros, such as those in the 21-byte comment.
        if (got >= 0)
            out[attribute] = value.left(got);
    }
    return out;
}

bool setAttribute(const QString &path, const char *attribute, const QByteArray &value)
{
    // Flags 0 create the attribute or replace it.
    return ::setxattr(native(path).constData(), attribute, value.constData(), size_t(value.size()), 0) == 0;
}

// Desktop tags, comments and ACLs are the user's: a replacement keeps them, written beside the
// target or moved over it. A file with a second hard link keeps both names on the new content.
TEST(FileReplace, ExtendedAttributesAclsAndHardLinksAreKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString probe = dir.filePath(QStringLiteral("probe"));
    ASSERT_TRUE(qvtest::writeFile(probe, "x"));
    // A probe file checks that the folder's file system keeps both user attributes and ACLs before
    // anything relies on them.
    if (!setAttribute(probe, "user.probe", "1") || !setAttribute(probe, "system.posix_acl_access", accessAcl(65534)))
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes or ACLs: " << std::strerror(errno);
    // New files in the folder get an ACL of their own; a replaced file without one stays without.
    if (::setxattr(native(dir.path()).constData(), "system.posix_acl_default", accessAcl(65533).constData(),
                   size_t(accessAcl(65533).size()), 0) != 0)
        GTEST_FAIL() << "cannot give the folder a default ACL: " << std::strerror(errno);

    enum class Road { besideTheTarget, renamedOverIt };
    const auto replace = [&dir](Road road, const QString &target, const QByteArray &bytes) {
        if (road == Road::besideTheTarget) {
            qv::replaceFileContents(target, bytes);
            return;
        }
        // The work file carries an attribute of its own, which must not reach the target.
        const QString source = dir.filePath(QStringLiteral("work-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!qvtest::writeFile(source, bytes) || !setAttribute(source, "user.work", "the work file's own"))
            throw std::runtime_error("cannot make the source");
        qv::moveFileReplacing(source, target);
    };
    const auto inode = [](const QString &path) {
        struct stat st {};
        ::stat(native(path).constData(), &st);
        return st;
    };
    for (const Road road : {Road::besideTheTarget, Road::renamedOverIt}) {
        SCOPED_TRACE(road == Road::besideTheTarget ? "written beside the target" : "renamed over it");
        const QString tagged = dir.filePath(QStringLiteral("tagged-%1.flac").arg(int(road)));
        ASSERT_TRUE(qvtest::writeFile(tagged, "old"));
        ASSERT_EQ(::chmod(native(tagged).constData(), 0640), 0);
        ASSERT_TRUE(setAttribute(tagged, "user.xdg.tags", "favourite,road trip"));
        // The explicit length 21 keeps the embedded zero and the text after it.
        ASSERT_TRUE(setAttribute(tagged, "user.xdg.comment", QByteArray("a comment\0with a zero", 21)));
        ASSERT_TRUE(setAttribute(tagged, "system.posix_acl_access", accessAcl(65534)));
        // Every attribute, the ACL included, must come back equal after the replacement, on either
        // road.
        const auto before = extendedAttributes(tagged);
        ASSERT_EQ(before.count("system.posix_acl_access"), 1u);
        const mode_t mode = inode(tagged).st_mode & 07777;
        replace(road, tagged, "new");
        EXPECT_EQ(readFile(tagged), "new");
        EXPECT_EQ(extendedAttributes(tagged), before);
        EXPECT_EQ(inode(tagged).st_mode & 07777, mode);

        // No ACL before, none after, though the folder gives new files one.
        const QString plain = dir.filePath(QStringLiteral("plain-%1.flac").arg(int(road)));
        ASSERT_TRUE(qvtest::writeFile(plain, "old"));
        // The file was made under the folder's default ACL, so it has one to remove; the assertion
        // proves that. Afterwards it must stay without one, though new files here inherit it.
        ASSERT_EQ(::removexattr(native(plain).constData(), "system.posix_acl_access"), 0);
        ASSERT_EQ(::chmod(native(plain).constData(), 0644), 0);
        replace(road, plain, "new");
        EXPECT_EQ(readFile(plain), "new");
        EXPECT_EQ(extendedAttributes(plain).count("system.posix_acl_access"), 0u);
        EXPECT_EQ(extendedAttributes(plain).count("user.work"), 0u);
        EXPECT_EQ(inode(plain).st_mode & 07777, 0644u);

        // Two names of one file: both read the new content, still one file with its attributes.
        const QString second = dir.filePath(QStringLiteral("second name-%1.flac").arg(int(road)));
        // With a second hard link, an unchanged inode number afterwards means the content was
        // rewritten in the same file on both roads, so both names see it.
        ASSERT_EQ(::link(native(tagged).constData(), native(second).constData()), 0);
        const ino_t number = inode(tagged).st_ino;
        replace(road, tagged, "newer, and longer than before");
        EXPECT_EQ(readFile(tagged), "newer, and longer than before");
        EXPECT_EQ(readFile(second), "newer, and longer than before");
        EXPECT_EQ(inode(tagged).st_ino, number);
        EXPECT_EQ(inode(second).st_nlink, 2u);
        EXPECT_EQ(extendedAttributes(second), before);
        // Replacing through the other name with shorter content leaves exactly "short", so nothing
        // of the longer content remains.
        replace(road, second, "short");
        EXPECT_EQ(readFile(tagged), "short");
        EXPECT_EQ(inode(tagged).st_ino, number);
    }
    // Nothing half-done stays behind, and every moved source is gone.
    EXPECT_EQ(entries(dir.path()).filter(QStringLiteral(".qvtmp")), QStringList());
    // Each work file of the rename road was consumed by its move.
    EXPECT_EQ(entries(dir.path()).filter(QStringLiteral("work-")), QStringList());
}

} // namespace
