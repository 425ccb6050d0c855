/*
 * Checks that PackedBookmarks hands back each stored bookmark byte for byte, keyed by UUID, and
 * that it holds a large library in under a third of its encoded size. Inputs come from hand-built
 * Records encoded in many edge shapes (odd mounts, extreme numbers, altered or damaged bytes,
 * empty) and from bookmarks that qv::makeBookmark makes for files written to a temporary folder.
 * The first test fills a set, copies it, then replaces and removes entries in the original.
 * expectHolds looks every index up through idOf to check that the copy and the original each hold
 * exactly what they should. The second test builds 2,000 similar records, squeezes the set and
 * compares heldBytes with the encoded total.
 */
#include "Platform/PackedBookmarks.h"

#include "Platform/Bookmark.h"
#include "Platform/BookmarkRecord.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <limits>
#include <string>
#include <vector>

namespace {

using qv::BookmarkItemKind;
using qv::PackedBookmarks;
using qv::bookmark::Record;

// One UUID shared by every record that fileRecord builds; cases that need no UUID clear it
// afterwards.
const QByteArray kUuid = "2f1d7c3e-5b8a-4e0f-9a61-0c4d2b7e9f13";

// Builds a file Record with fixed device, inode and size, so cases differ only in the three paths
// given; callers may change fields before calling encoded themselves.
Record fileRecord(const QByteArray &path, const QByteArray &mountPoint, const QByteArray &inFileSystem)
{
    Record r;
    r.path = path;
    r.kind = BookmarkItemKind::file;
    r.device = 0x803;
    r.inode = 1234567;
    r.size = 4'812'345;
    r.fileSystemUuid = kUuid;
    r.mountPoint = mountPoint;
    r.pathInFileSystem = inFileSystem;
    return r;
}

// The name feeds SCOPED_TRACE; the bytes are what the set must return unchanged for that case's
// id.
struct Case {
    std::string name;
    QByteArray bytes;
};

std::vector<Case> cases()
{
    std::vector<Case> out;
    auto add = [&out](std::string name, const QByteArray &bytes) { out.push_back({std::move(name), bytes}); };
    const QByteArray music = "/media/me/Disk/\xd0\xa4\xd0\xbe\xd0\xbd\xd0\xbe\xd1\x82\xd0\xb5\xd0\xba\xd0\xb0";
    add("ordinary", fileRecord(music + "/Artist/Album (2001)/01 - Song.mp3", "/media/me/Disk",
                               "\xd0\xa4\xd0\xbe\xd0\xbd\xd0\xbe\xd1\x82\xd0\xb5\xd0\xba\xd0\xb0/Artist/Album (2001)/01 - Song.mp3")
                        .encoded());
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so both paths here carry raw bytes.
    add("name that is not UTF-8", fileRecord("/media/me/Disk/a/\xff\xfe.flac", "/media/me/Disk", "a/\xff\xfe.flac").encoded());
    add("file at a mount point's root", fileRecord("/media/me/Disk/one.mp3", "/media/me/Disk", "one.mp3").encoded());
    add("file right below the root file system", fileRecord("/one.mp3", "/", "one.mp3").encoded());
    add("mount point with a slash at its end", fileRecord("/mnt/x/one.mp3", "/mnt/x/", "one.mp3").encoded());
    add("file system's folder mounted", fileRecord("/home/me/a.mp3", "/home", "@home/me/a.mp3").encoded());
    add("path in the file system not derivable", fileRecord("/media/me/Disk/a/b.mp3", "/media/me/Disk", "elsewhere/b.mp3").encoded());
    add("path in the file system a longer tail", fileRecord("/m/b.mp3", "/m", "xb.mp3").encoded());
    add("path not below its mount point", fileRecord("/media/me/Diskette/b.mp3", "/media/me/Disk", "ette/b.mp3").encoded());
    add("path without a slash", fileRecord("b.mp3", "/", "b.mp3").encoded());
    {
        // Starts from a file record and then changes the same object step by step, so each folder
        // encoding differs from the last in one or two fields.
        Record folder = fileRecord("/media/me/Disk/Music", "/media/me/Disk", "Music");
        folder.kind = BookmarkItemKind::folder;
        folder.size = -1;
        add("folder", folder.encoded());
        folder.path = folder.mountPoint;
        folder.pathInFileSystem = {};
        add("folder that is the mount point", folder.encoded());
        folder.path = "/";
        folder.mountPoint = "/";
        add("root folder", folder.encoded());
    }
    {
        // First an empty mount point and in-file-system path, then a mount and path but still no
        // UUID.
        Record bare = fileRecord("/tmp/x/a.mp3", {}, {});
        bare.fileSystemUuid = {};
        add("no mount, no UUID", bare.encoded());
        bare.mountPoint = "/tmp";
        bare.pathInFileSystem = "x/a.mp3";
        add("empty UUID", bare.encoded());
    }
    {
        Record extreme = fileRecord("/m/a.mp3", "/m", "a.mp3");
        // Maximum unsigned device and inode with the minimum signed size, then the reverse, to
        // reach both ends of each field's range.
        extreme.device = std::numeric_limits<quint64>::max();
        extreme.inode = std::numeric_limits<quint64>::max();
        extreme.size = std::numeric_limits<qint64>::min();
        add("extreme numbers", extreme.encoded());
        extreme.size = std::numeric_limits<qint64>::max();
        extreme.device = 0;
        extreme.inode = 0;
        add("other extreme numbers", extreme.encoded());
    }
    QByteArray otherKind = fileRecord("/m/a.mp3", "/m", "a.mp3").encoded();
    // Overwrites byte 5 of a valid encoding with 7; for this and the damaged inputs below, the set
    // only has to return the bytes unchanged.
    otherKind[5] = char(7);
    add("unknown kind", otherKind);
    QByteArray otherVersion = fileRecord("/m/a.mp3", "/m", "a.mp3").encoded();
    otherVersion[4] = char(2);
    add("unknown version", otherVersion);
    // chopped(1) drops the last byte; the next case appends one instead.
    add("truncated", fileRecord("/m/a.mp3", "/m", "a.mp3").encoded().chopped(1));
    add("a byte too many", fileRecord("/m/a.mp3", "/m", "a.mp3").encoded() + 'x');
    add("garbage", QByteArray("not a bookmark"));
    // The explicit length of 10 keeps the embedded zero bytes, which a plain C-string constructor
    // would stop at.
    add("binary garbage", QByteArray("QVBK\x01\x00\xff\xff\xff\xff", 10));
    add("empty", QByteArray());
    return out;
}

QUuid idOf(qsizetype i)
{
    // Index i becomes a UUID whose first field is i+1 and whose other fields are zero, so each
    // test index has its own key; index 0 gives first field 1.
    return QUuid(uint(i + 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The real bookmarks of a few files and a folder, as the library makes them.
std::vector<Case> madeCases(const QString &folder)
{
    std::vector<Case> out;
    const QList<QString> names = {QStringLiteral("Фонотека/Артист/01 - Песня.mp3"), QStringLiteral("plain.mp3"),
                                  QFile::decodeName("odd \xff name.mp3")};
    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        // mkpath creates the nested folders of the first name so the file can be opened for
        // writing.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
        file.close();
        // value_or leaves an empty array when makeBookmark fails, and the test rejects empty made
        // bytes before using them.
        out.push_back({"made: " + name.toStdString(), qv::makeBookmark(path).value_or(QByteArray())});
    }
    out.push_back({"made: folder", qv::makeBookmark(folder).value_or(QByteArray())});
    return out;
}

// Indices in gone must be absent both by contains and by find; every other index must come back
// with exactly its case's bytes.
void expectHolds(const PackedBookmarks &held, const std::vector<Case> &all, const QSet<qsizetype> &gone = {})
{
    EXPECT_EQ(held.size(), qsizetype(all.size()) - gone.size());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        if (gone.contains(qsizetype(i))) {
            EXPECT_FALSE(held.contains(idOf(qsizetype(i))));
            EXPECT_EQ(held.find(idOf(qsizetype(i))), std::nullopt);
            continue;
        }
        const std::optional<QByteArray> back = held.find(idOf(qsizetype(i)));
        ASSERT_TRUE(back.has_value());
        // Comparing hex strings makes a mismatch print as readable hex digits instead of raw
        // bytes.
        EXPECT_EQ(back->toHex().toStdString(), all[i].bytes.toHex().toStdString());
    }
}

TEST(PackedBookmarks, EveryBookmarkComesBackAsItsStoredBytesThroughChanges)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<Case> all = cases();
    for (Case &made : madeCases(dir.path())) {
        ASSERT_FALSE(made.bytes.isEmpty()) << made.name;
        all.push_back(std::move(made));
    }
    // Each case once, then many more of the same shapes, so removals take the one-pass road
    // and the arena is compacted below them.
    const qsizetype shapes = qsizetype(all.size());
    // Adds eleven copies after the originals: 24 cases plus 4 made ones give 28 shapes, so 336
    // entries with keys idOf(0) to idOf(335).
    for (qsizetype copy = 1; copy < 12; ++copy) {
        for (qsizetype i = 0; i < shapes; ++i)
            all.push_back({all[size_t(i)].name + " #" + std::to_string(copy), all[size_t(i)].bytes});
    }
    PackedBookmarks held;
    for (size_t i = 0; i < all.size(); ++i)
        held.insert(idOf(qsizetype(i)), all[i].bytes);
    expectHolds(held, all);

    // A copy keeps what it had while the other changes: a replaced bookmark, removals of a
    // few and of many.
    const PackedBookmarks before = held;
    // The copy starts out sharing storage with the original; the first insert must separate them,
    // as the check after the replacements shows.
    EXPECT_TRUE(before.isSharedWith(held));
    std::swap(all[0].bytes, all[1].bytes);
    // Inserting under an existing id replaces that entry, so ids 0 and 1 now hold each other's
    // former bytes.
    held.insert(idOf(0), all[0].bytes);
    held.insert(idOf(1), all[1].bytes);
    EXPECT_FALSE(before.isSharedWith(held));
    QSet<qsizetype> gone{2, 3};
    held.remove(QSet<QUuid>{idOf(2), idOf(3)});
    expectHolds(held, all, gone);
    QSet<QUuid> many;
    // Removes ids 4 to size−6 in one call (4 to 330 of 336), leaving 0, 1 and the last five; the
    // last of those is then removed on its own.
    for (qsizetype i = 4; i < qsizetype(all.size()) - 5; ++i) {
        gone.insert(i);
        many.insert(idOf(i));
    }
    held.remove(many);
    expectHolds(held, all, gone);
    held.remove(idOf(qsizetype(all.size()) - 1));
    gone.insert(qsizetype(all.size()) - 1);
    expectHolds(held, all, gone);
    EXPECT_EQ(held.toHash().size(), held.size());

    // Undoes the swap so all again describes what before holds, untouched by the replacements.
    std::swap(all[0].bytes, all[1].bytes);
    expectHolds(before, all);
    EXPECT_NE(before, held);
    // A set built afresh from every id and its original bytes must equal the untouched copy, both
    // directly and as a hash.
    PackedBookmarks same;
    for (size_t i = 0; i < all.size(); ++i)
        same.insert(idOf(qsizetype(i)), all[i].bytes);
    EXPECT_EQ(same, before);
    EXPECT_EQ(same.toHash(), before.toHash());
}

// A library of 2,000 tracks, ten to a folder, on one file system: what differs from one
// bookmark to the next is the file's name and numbers.
TEST(PackedBookmarks, ALibrarysBookmarksAreHeldInAFractionOfTheirStoredSize)
{
    // mount and music are fixed non-ASCII byte strings shared by all 2,000 paths.
    const QByteArray mount = "/media/me/\xd0\x94\xd0\xb8\xd1\x81\xd0\xba";
    const QByteArray music = "\xd0\xa4\xd0\xbe\xd0\xbd\xd0\xbe\xd1\x82\xd0\xb5\xd0\xba\xd0\xb0/"
                             "\xd0\x90\xd1\x80\xd1\x85\xd0\xb8\xd0\xb2 \xd0\xba\xd0\xbe\xd0\xbb\xd0\xbb\xd0\xb5\xd0\xba\xd1\x86\xd0\xb8\xd0\xb8";
    PackedBookmarks held;
    QHash<QUuid, QByteArray> stored;
    qsizetype storedBytes = 0;
    for (int i = 0; i < 2000; ++i) {
        // For i = 123 the path gets group 1, album 12, track "03" and name number 123, so folder
        // parts repeat across neighbouring i and mostly the tail changes.
        const QByteArray inFileSystem = music + "/\xd0\x90\xd1\x80\xd1\x82\xd0\xb8\xd1\x81\xd1\x82 " + QByteArray::number(i / 100) +
                                        "/Album " + QByteArray::number(i / 10) + " (2001)/" +
                                        QByteArray::number(i % 10).rightJustified(2, '0') +
                                        " - \xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f " + QByteArray::number(i) + ".mp3";
        Record r = fileRecord(mount + '/' + inFileSystem, mount, inFileSystem);
        // Inode and size step by 17 and 1013 per track; for i = 3 that gives 40,000,051 and
        // 3,003,039.
        r.inode = 40'000'000 + quint64(i) * 17;
        r.size = 3'000'000 + i * 1013;
        const QByteArray bytes = r.encoded();
        held.insert(idOf(i), bytes);
        stored.insert(idOf(i), bytes);
        storedBytes += bytes.size();
    }
    // The set is squeezed before heldBytes is measured, and toHash must still return exactly the
    // inserted bytes.
    held.squeeze();
    EXPECT_EQ(held.toHash(), stored);
    // Held as they are stored, each would take its bytes and more.
    EXPECT_LT(held.heldBytes() * 3, storedBytes) << held.heldBytes() << " held for " << storedBytes << " stored";
}

} // namespace
