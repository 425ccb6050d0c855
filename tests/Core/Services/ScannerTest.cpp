/*
 * Builds a temporary tree with nested, hidden, empty and unsupported entries, two symbolic links
 * and a file whose name is not valid UTF-8, then runs AudioLibraryScanner over various inputs. The
 * tests check which files are listed and in what order, how many inputs count as skipped, that
 * listed URLs are standardized and survive a round trip through urlText and urlFromText, and that
 * an unreadable folder is skipped once. PermissionsHold lowers the calling thread's read-override
 * capabilities, so the unreadable-folder test still holds when run as the superuser.
 */
#include "Core/Services/AudioLibraryScanner.h"
#include "Platform/FileUrl.h"

#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace qv;

namespace {

// While it lives, the calling thread is held to the files' permissions even as the superuser:
// its capabilities that override read and search rights are off (other threads keep theirs).
class PermissionsHold {
public:
    PermissionsHold()
    {
        // If the capabilities cannot be read, nothing changes and held() stays false.
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Version 3 takes two data words; both capabilities are below bit 32, so only the first
        // word is changed.
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // Only the effective set is lowered; the permitted set keeps both, which is what lets the
        // destructor restore the saved sets.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_held = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionsHold()
    {
        // Restores only when the drop succeeded.
        if (m_held)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    PermissionsHold(const PermissionsHold &) = delete;
    PermissionsHold &operator=(const PermissionsHold &) = delete;
    bool held() const { return m_held; }

private:
    // A pid of 0 in the header means the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_held = false;
};

// A tree made with raw byte names, so one of them can be invalid UTF-8.
class Scanner : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = QFile::encodeName(m_dir.path());
        // A nested folder, a hidden folder and an empty folder.
        for (const char *folder : {"sub", "sub/deep", ".hiddenDir", "Empty"})
            ASSERT_EQ(::mkdir(path(folder).constData(), 0755), 0) << folder;
        // Supported extensions in mixed case, unsupported and extensionless files, hidden files,
        // and the name with a Latin-1 byte.
        for (const char *file : {"a.mp3", "B.mp3", "Track 2.mp3", "Track 10.mp3", "Intro.Wave",
                                 "song.FLAC", "noext", "cover.jpg", ".DS_Store", ".hidden.mp3",
                                 "sub/c.m4a", "sub/notes.txt", "sub/deep/d.aiff", ".hiddenDir/e.mp3",
                                 "caf\xE9.mp3"})
            touch(file);
        // A link to a file and a link to a folder; the cases below expect the scanner to skip
        // both.
        ASSERT_EQ(::symlink(path("a.mp3").constData(), path("link.mp3").constData()), 0);
        ASSERT_EQ(::symlink(path("sub").constData(), path("linkdir").constData()), 0);
    }
    void TearDown() override
    {
        ::unlink(path("caf\xE9.mp3").constData()); // QTemporaryDir cannot remove it by name
    }

    // Paths stay as bytes, so the non-UTF-8 name is never decoded.
    QByteArray path(const char *relative) const { return m_root + '/' + relative; }
    QUrl url(const char *relative) const { return qv::fileUrlFromPathBytes(path(relative)); }
    void touch(const char *relative)
    {
        const int fd = ::open(path(relative).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0) << relative;
        ::close(fd);
    }
    // Turns listed URLs back into root-relative paths and checks that each one exists. Everything
    // but '/' and space is percent-encoded, so the Latin-1 name reads as caf%E9.mp3.
    QStringList relative(const QList<QUrl> &urls) const
    {
        QStringList out;
        for (const QUrl &u : urls) {
            const QByteArray bytes = qv::localPathBytes(u);
            EXPECT_TRUE(bytes.startsWith(m_root + '/')) << bytes.toStdString();
            struct stat info {};
            EXPECT_EQ(::lstat(bytes.constData(), &info), 0) << "listed file must exist: " << bytes.toStdString();
            out << QString::fromUtf8(bytes.mid(m_root.size() + 1).toPercentEncoding("/ "));
        }
        return out;
    }

    QTemporaryDir m_dir;
    QByteArray m_root;
};

TEST_F(Scanner, SkipsAndOrder)
{
    // The order is by whole relative path, so the sub/ entries sit between song.FLAC and Track
    // 2.mp3.
    const QStringList everything = {
        QStringLiteral("a.mp3"), QStringLiteral("B.mp3"), QStringLiteral("caf%E9.mp3"),
        QStringLiteral("Intro.Wave"), QStringLiteral("song.FLAC"), QStringLiteral("sub/c.m4a"),
        QStringLiteral("sub/deep/d.aiff"), QStringLiteral("Track 2.mp3"), QStringLiteral("Track 10.mp3")};
    const struct {
        const char *name;
        QList<QUrl> inputs;
        QStringList urls;
        qint64 skipped;
    } cases[] = {
        {"nothing", {}, {}, 0},
        // cover.jpg, noext and sub/notes.txt count; hidden entries, folders and links do not.
        {"whole tree", {url("")}, everything, 3},
        {"folder, file inside it and a dotted path are one",
         {url("sub"), url("sub/c.m4a"), url("x/../sub/./c.m4a"), url("sub")},
         {QStringLiteral("sub/c.m4a"), QStringLiteral("sub/deep/d.aiff")}, 2},
        {"unsupported file given directly", {url("sub/notes.txt")}, {}, 1},
        {"file without extension", {url("noext")}, {}, 1},
        {"hidden file given directly", {url(".hidden.mp3")}, {QStringLiteral(".hidden.mp3")}, 0},
        {"missing path", {url("missing.mp3")}, {}, 1},
        {"a link is not a regular file", {url("link.mp3")}, {}, 1},
        {"a link to a folder is not a folder", {url("linkdir")}, {}, 1},
        {"empty folder", {url("Empty")}, {}, 0},
        {"numeric, case-insensitive order",
         {url("Track 10.mp3"), url("Track 2.mp3"), url("B.mp3"), url("a.mp3"), url("Intro.Wave")},
         {QStringLiteral("a.mp3"), QStringLiteral("B.mp3"), QStringLiteral("Intro.Wave"),
          QStringLiteral("Track 2.mp3"), QStringLiteral("Track 10.mp3")}, 0},
        {"not a file URL", {QUrl(QStringLiteral("https://example.com/a.mp3"))}, {}, 1},
    };
    // One scanner runs every case in turn; each case is checked on its own result.
    AudioLibraryScanner scanner;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const AudioLibraryScanResult result = qvtest::awaitTask(scanner.scan(c.inputs));
        // Comparing the joined lists checks order as well as membership.
        EXPECT_EQ(relative(result.urls).join(u'|').toStdString(), c.urls.join(u'|').toStdString());
        EXPECT_EQ(result.skippedCount, c.skipped);
    }
}

TEST_F(Scanner, ListedUrlsAreStandardizedFileUrls)
{
    // scanNow runs synchronously; the dotted input must come out as the plain path to the file.
    const AudioLibraryScanResult result = AudioLibraryScanner::scanNow({url("sub/deep/../../a.mp3")});
    ASSERT_EQ(result.urls.size(), 1);
    EXPECT_EQ(result.urls.first(), QUrl::fromLocalFile(QString::fromUtf8(path("a.mp3"))));
}

TEST_F(Scanner, UrlsKeepTheirBytesThroughTheStoredText)
{
    // Both names hold bytes that must be percent-encoded in the text: the Latin-1 byte and the
    // space.
    const AudioLibraryScanResult result = AudioLibraryScanner::scanNow({url("caf\xE9.mp3"), url("Track 2.mp3")});
    ASSERT_EQ(result.urls.size(), 2);
    for (const QUrl &found : result.urls) {
        const QString text = qv::urlText(found);
        SCOPED_TRACE(text.toStdString());
        const std::optional<QUrl> back = qv::urlFromText(text);
        ASSERT_TRUE(back);
        struct stat info {};
        EXPECT_EQ(::lstat(qv::localPathBytes(*back).constData(), &info), 0);
        EXPECT_EQ(qv::urlText(*back), text);
    }
    // The first result is the Latin-1 name and the last is Track 2.mp3, as the sorted order puts
    // them.
    EXPECT_TRUE(qv::urlText(result.urls.first()).endsWith(QStringLiteral("/caf%E9.mp3")));
    EXPECT_TRUE(qv::urlText(result.urls.last()).endsWith(QStringLiteral("/Track%202.mp3")));
}

TEST_F(Scanner, FolderThatCannotBeEnumeratedCountsOnce)
{
    // A folder without read rights, which the superuser too is held to for the scan. (Taking
    // every descriptor away instead would also starve the sanitizer build's own checks.)
    ASSERT_EQ(::chmod(path("sub").constData(), 0), 0);
    AudioLibraryScanResult result;
    bool held = false;
    {
        const PermissionsHold hold;
        held = hold.held();
        // The scan runs only while the capabilities are lowered, and the hold ends before the
        // rights are put back.
        if (held)
            result = AudioLibraryScanner::scanNow({url("sub"), url("a.mp3")});
    }
    ::chmod(path("sub").constData(), 0755);
    // The rights were put back before this ASSERT can return, so QTemporaryDir can still remove
    // the folder.
    ASSERT_TRUE(held);
    EXPECT_EQ(relative(result.urls).join(u'|').toStdString(), "a.mp3");
    // The unreadable folder counts once as skipped, and a.mp3 is still listed.
    EXPECT_EQ(result.skippedCount, 1);
}

} // namespace
