/*
 * Checks how a library's track URLs become a tree of folders, and how folder operations treat
 * those URLs. Tracks are made from plain paths by tracksAt and passed to folderTree or the other
 * free functions. render flattens each resulting tree to one string, so a case compares a single
 * line of text. Later tests cover location keys, the FolderTreeCache, containment and common
 * ancestors, then removing and renaming a folder. Renaming is tested first as URL arithmetic and
 * last against real files in a temporary folder. Every test builds its own data, so none depends
 * on another running first.
 */
#include "Core/Library/LibraryFolderTree.h"
#include "Platform/FileUrl.h"
#include "Platform/FolderRename.h"
#include "Platform/Paths.h"

#include "support/LibraryTestTracks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace qv;

using qvtest::libraryTrack;

namespace {

// A node as "Name(Child(Grandchild) Child)"; a list of roots joined by " | ".
QString render(const qv::LibraryFolderNode &node)
{
    // The label is the last path component of the node's URL. The file-system root gives "/",
    // which the root-track case expects to see as a name of its own.
    QString out = qv::lastPathComponent(node.url);
    // A leaf prints as its bare name. A node with children adds them in parentheses, separated by
    // spaces, by recursion, in the order folderTree stored them, e.g. Music(House(Deep) Techno).
    if (!node.children.isEmpty()) {
        QStringList children;
        for (const auto &child : node.children)
            children.push_back(render(child));
        out += u'(' + children.join(u' ') + u')';
    }
    return out;
}

// An empty list gives the empty string, which the empty-library case expects.
QString render(const QList<qv::LibraryFolderNode> &roots)
{
    QStringList parts;
    for (const auto &root : roots)
        parts.push_back(render(root));
    return parts.join(QStringLiteral(" | "));
}

// Passes each path to libraryTrack as both its first argument and its path, and keeps the order of
// the given list.
QList<AudioFile> tracksAt(const QStringList &paths)
{
    QList<AudioFile> tracks;
    for (const QString &path : paths)
        tracks.push_back(libraryTrack(path, path));
    return tracks;
}

// Shorthand for the file URL of a UTF-8 path literal. The cases below use it for both tracks and
// folders.
QUrl url(const char *path) { return qv::fileUrl(QString::fromUtf8(path)); }

} // namespace

TEST(LibraryFolderTree, TreeOfTrackFolders)
{
    // One expected tree per list of track paths. rootPath is checked only when the tree must have
    // exactly one root.
    struct Case {
        const char *name;
        QStringList paths;
        const char *tree;
        const char *rootPath; // of the single root, when there is one
    };
    // With a second top-level folder, only "/" is shared, so no common root forms. Each track
    // folder then becomes its own leaf, sorted by name, Deep included although House holds it.
    // Numbers sort by value (Disc 2 before Disc 10), upper case before lower case (Rock before
    // rock), and Set stays apart from Setlist, so prefixes count only as whole components. Folders
    // that hold no tracks, like b between a and c, are still kept.
    const Case cases[] = {
        {"empty library", {}, "", nullptr},
        {"one folder", {"/Users/u/Music/House/a.mp3", "/Users/u/Music/House/b.mp3"}, "House", "/Users/u/Music/House"},
        {"example",
         {"/Users/u/Music/House/a.mp3", "/Users/u/Music/House/Deep/b.flac", "/Users/u/Music/Techno/c.wav"},
         "Music(House(Deep) Techno)", "/Users/u/Music"},
        {"a second top-level folder leaves only the root in common: flat leaves",
         {"/Users/u/Music/House/a.mp3", "/Users/u/Music/House/Deep/b.flac", "/Users/u/Music/Techno/c.wav",
          "/Volumes/Stick/d.mp3"},
         "Deep | House | Stick | Techno", nullptr},
        {"numbers by value", {"/m/Album/Disc 10/a.mp3", "/m/Album/Disc 2/b.mp3", "/m/Album/Disc 1/c.mp3"},
         "Album(Disc 1 Disc 2 Disc 10)", "/m/Album"},
        {"a track in the file-system root", {"/a.mp3", "/m/x/b.mp3"}, "/ | x", nullptr},
        {"folders between the root and a deep track folder", {"/m/a/b/c/x.mp3", "/m/d/y.mp3"}, "m(a(b(c)) d)", "/m"},
        {"the common ancestor holds tracks itself", {"/m/a.mp3", "/m/s/b.mp3"}, "m(s)", "/m"},
        {"spellings of one folder are one folder", {"/m/./a/../a/x.mp3", "/m//a/y.mp3", "/m/b/z.mp3"}, "m(a b)", "/m"},
        {"names differing in case are two folders", {"/m/rock/a.mp3", "/m/Rock/b.mp3"}, "m(Rock rock)", "/m"},
        {"a name that merely starts like another", {"/m/Set/a.mp3", "/m/Setlist/b.mp3"}, "m(Set Setlist)", "/m"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = qv::folderTree(tracksAt(c.paths));
        EXPECT_EQ(render(tree).toStdString(), c.tree);
        // Cases with several roots or none check the rendering alone.
        if (c.rootPath) {
            ASSERT_EQ(tree.size(), 1);
            // The root is compared as urlText, so it must equal the plain file URL of the path,
            // with no trailing slash or dot segment.
            EXPECT_EQ(qv::urlText(tree.first().url), qv::urlText(qv::fileUrl(QString::fromUtf8(c.rootPath))));
        }
    }
}

TEST(LibraryFolderTree, NodeUrlsAreCleanFoldersAndNodesCompareByValue)
{
    // Node URLs are cleaned folders. Tree equality and qHash follow the folder structure, not the
    // track order or how paths are spelled.
    const auto tracks = tracksAt({"/m/a/x.mp3", "/m/b/y.mp3"});
    const auto tree = qv::folderTree(tracks);
    ASSERT_EQ(tree.size(), 1);
    ASSERT_EQ(tree.first().children.size(), 2);
    // Children are sorted by name, so a comes first, and its text has no trailing slash.
    EXPECT_EQ(qv::urlText(tree.first().children.at(0).url), "file:///m/a");

    // Built again from another spelling of the same tracks: equal, and equal hashes.
    const auto again = qv::folderTree(tracksAt({"/m/b/./y.mp3", "/m/a/x.mp3"}));
    // The list is reversed and spelled with "./", yet the tree is equal, since folderTree cleans
    // and sorts by itself.
    EXPECT_EQ(again, tree);
    // Equal nodes must hash equally, or a QHash or QSet keyed by nodes would keep them apart.
    EXPECT_EQ(qHash(again.first()), qHash(tree.first()));

    // A difference deep down makes the roots differ.
    const auto other = qv::folderTree(tracksAt({"/m/a/x.mp3", "/m/b/c/y.mp3"}));
    // Only the grandchild c under b differs, so the comparison must reach below the roots.
    EXPECT_NE(other, tree);

    // The node builder on its own, with a set that repeats folders in other spellings.
    const auto node = qv::buildFolderNode(url("/m/"), {url("/m"), url("/m/b"), url("/m/a/"), url("/m/./a")});
    EXPECT_EQ(node, tree.first());
}

TEST(LibraryFolderTree, FolderUrlReadsAsTheUrlItWasMadeFrom)
{
    // FolderUrl must give back exactly the QUrl it was made from. This holds even for URLs the
    // tree never makes: trailing slashes, escaped letters, hosts, queries, other schemes, a bare
    // "file:" and an empty URL.
    const QUrl cases[] = {
        url("/m/a"),
        url("/"),
        url("/m/a/"), // trailing slash: not the file URL of a path's bytes, kept as it is
        url("/m/Caf\u00e9 del Mar/Disc 2"),
        QUrl::fromLocalFile(QStringLiteral("/m/a b/#1?x")),
        qv::fileUrlFromPathBytes("/m/\xff\xfe"),
        QUrl(QStringLiteral("file:///m/%61")),
        QUrl(QStringLiteral("file://host/m/a")),
        QUrl(QStringLiteral("file:///m/a?q#f")),
        QUrl(QStringLiteral("https://example.org/m/a")),
        QUrl(QStringLiteral("file:")),
        QUrl(),
    };
    for (const QUrl &original : cases) {
        SCOPED_TRACE(original.toString(QUrl::FullyEncoded).toStdString());
        const qv::FolderUrl folder(original);
        const qv::FolderUrl copy = folder;
        // Both the named conversion and the QUrl conversion of a copy are read, so copying must
        // keep whatever FolderUrl stores.
        for (const QUrl &read : {folder.toUrl(), QUrl(copy)}) {
            EXPECT_EQ(read, original);
            // QUrl equality alone could hide a difference in encoding. So the fully encoded text,
            // urlText, locality, host, encoded path and local bytes are each compared too.
            EXPECT_EQ(read.toString(QUrl::FullyEncoded), original.toString(QUrl::FullyEncoded));
            EXPECT_EQ(qv::urlText(read), qv::urlText(original));
            EXPECT_EQ(read.isLocalFile(), original.isLocalFile());
            EXPECT_EQ(read.host(), original.host());
            EXPECT_EQ(read.path(QUrl::FullyEncoded), original.path(QUrl::FullyEncoded));
            EXPECT_EQ(qv::localPathBytes(read), qv::localPathBytes(original));
        }
        // Comparison with a QUrl works in both orders, as well as with a copy.
        EXPECT_TRUE(folder == original);
        EXPECT_TRUE(original == folder);
        EXPECT_TRUE(folder == copy);
    }
    EXPECT_FALSE(qv::FolderUrl(url("/m/a")) == qv::FolderUrl(url("/m/b")));

    // The tree's nodes read as the compact file URLs of their clean paths, bytes that are not
    // UTF-8 included.
    QList<AudioFile> library = tracksAt({"/m/a/x.mp3"});
    library.push_back(libraryTrack("raw", "/m/raw.mp3"));
    // This track's URL is replaced with one made from path bytes that are not UTF-8, so the tree
    // must carry raw bytes through to its nodes.
    library.back().url = qv::fileUrlFromPathBytes("/m/\xff\xfe/y.mp3");
    const auto tree = qv::folderTree(library);
    ASSERT_EQ(tree.size(), 1);
    ASSERT_EQ(tree.first().children.size(), 2);
    QList<QByteArray> paths;
    for (const QUrl &node : {QUrl(tree.first().url), QUrl(tree.first().children.at(0).url),
                             QUrl(tree.first().children.at(1).url)}) {
        // Each node must already be in compact form: rebuilding its URL from its own bytes and
        // compacting it changes nothing.
        const QUrl expected = qv::compactFileUrl(qv::fileUrlFromPathBytes(qv::localPathBytes(node)));
        EXPECT_EQ(node, expected);
        EXPECT_EQ(qv::urlText(node), qv::urlText(expected));
        paths.push_back(qv::localPathBytes(node));
    }
    // The root's bytes come first. The order of the two children is not asserted, so only
    // membership is checked.
    EXPECT_EQ(paths.first(), QByteArray("/m"));
    EXPECT_TRUE(paths.contains(QByteArray("/m/a")));
    EXPECT_TRUE(paths.contains(QByteArray("/m/\xff\xfe")));
}

// A track's location key is its clean path's bytes: keys are equal exactly when the texts of
// the standardized URLs are, and the URL made again from a local key has that text.
TEST(LibraryFolderTree, LocationKeysMatchWhereStandardizedUrlTextsMatch)
{
    // Covers spellings of one path, spaces, percent and hash signs, bytes that are not UTF-8,
    // precomposed and decomposed accents, case, the root, and URLs that are not local files.
    const QUrl cases[] = {
        url("/m/a.mp3"),
        url("/m/./a.mp3"),
        url("/m//x/../a.mp3"),
        url("/m/Кино/Группа крови (1988)/01 - Группа крови.mp3"),
        url("/m/Кино/Группа крови (1988)/../Группа крови (1988)/01 - Группа крови.mp3"),
        url("/m/a b/100% #1?.mp3"),
        QUrl::fromLocalFile(QStringLiteral("/m/a b/100% #1?.mp3")),
        QUrl(QStringLiteral("file:///m/a%20b/100%25%20%231%3F.mp3")),
        url("/m/a b/100%25 #1?.mp3"),
        qv::fileUrlFromPathBytes("/m/\xff\xfe.mp3"),
        qv::fileUrlFromPathBytes("/m/\xff\xfe.mp3/"),
        qv::fileUrlFromPathBytes("/m/\xc3\xa9.mp3"),
        url("/m/\u00e9.mp3"),
        url("/m/e\u0301.mp3"), // another spelling, another file
        url("/m/A.mp3"),
        url("/"),
        QUrl(QStringLiteral("file://host/m/a.mp3")),
        QUrl(QStringLiteral("file:///m/a.mp3?q#f")),
        QUrl(QStringLiteral("https://example.org/m/a.mp3")),
        QUrl(QStringLiteral("/m/a.mp3")),
        QUrl(QStringLiteral("file:")),
        QUrl(),
    };
    // oldKey is the reference: the text of the standardized URL. locationKey must group the cases
    // exactly as it does.
    const auto oldKey = [](const QUrl &u) { return qv::urlText(qv::standardizedFileUrl(u)); };
    for (const QUrl &a : cases) {
        SCOPED_TRACE(a.toString(QUrl::FullyEncoded).toStdString());
        const QByteArray key = qv::locationKey(a);
        // For a local file, the key is the standardized local path bytes, and a URL rebuilt from
        // the key reads as the reference text.
        if (a.isLocalFile()) {
            EXPECT_EQ(key, qv::standardizedPathBytes(qv::localPathBytes(a)));
            EXPECT_EQ(qv::urlText(qv::fileUrlFromPathBytes(key)), oldKey(a));
        }
        // Every pair is compared, non-local URLs included, so keys for hosts, queries and other
        // schemes must agree with the reference too.
        for (const QUrl &b : cases) {
            SCOPED_TRACE(b.toString(QUrl::FullyEncoded).toStdString());
            EXPECT_EQ(key == qv::locationKey(b), oldKey(a) == oldKey(b));
        }
    }
    // Spellings of one file share a key; a percent sign in a name is no escape.
    EXPECT_EQ(qv::locationKey(cases[0]), qv::locationKey(cases[2]));
    EXPECT_EQ(qv::locationKey(cases[3]), qv::locationKey(cases[4]));
    EXPECT_EQ(qv::locationKey(cases[5]), qv::locationKey(cases[7]));
    // cases[8] has the three characters "%25" in its file name, so it names a different file from
    // cases[5].
    EXPECT_NE(qv::locationKey(cases[5]), qv::locationKey(cases[8]));
    // Standardizing drops the trailing slash after bytes that are not UTF-8, so both cases key
    // alike.
    EXPECT_EQ(qv::locationKey(cases[9]), qv::locationKey(cases[10]));
    // A third of the URL text for a Cyrillic name.
    EXPECT_LT(qv::locationKey(cases[3]).size() * 2, oldKey(cases[3]).size());
}

// A track restored from its record holds its path's bytes once: every read hands out that one
// buffer, and the location key of a clean path is the same buffer, not a second copy. Any
// other URL (a path to clean, a host, a query, another scheme) keys as its QUrl does.
TEST(LibraryFolderTree, ARestoredTracksLocationKeySharesItsPathBytes)
{
    // shared marks URLs whose restored path bytes must be one buffer that the key reuses.
    struct Case {
        QByteArray url;
        bool shared;
    };
    const Case cases[] = {
        {"file:///m/a.mp3", true},
        {"file:///m/%D0%9A%D0%B8%D0%BD%D0%BE/01%20-%20%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0.mp3", true},
        {"file:///m/%FF%FE%20name.mp3", true},
        {"file:///m/./a.mp3", false},
        {"file:///m/dir/", false},
        {"file:///m/caf%c3%a9.mp3", false}, // lower-case hex: not the text a save writes
        {"file://host/m/a.mp3", false},
        {"file:///m/a.mp3?q", false},
        {"https://example.org/m/a.mp3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // A record holding only an id and a URL goes through encodeJson and decodeJson, as a saved
        // library does on restore.
        AudioFile record;
        record.id = QUuid::createUuid();
        record.url = *qv::urlFromText(QString::fromLatin1(c.url));
        const std::optional<QByteArray> json = record.encodeJson();
        ASSERT_TRUE(json.has_value());
        const std::optional<AudioFile> restored = AudioFile::decodeJson(*json);
        ASSERT_TRUE(restored.has_value());
        const QUrl parsed = *qv::urlFromText(QString::fromLatin1(c.url));
        // Whatever the URL, the restored key and bytes must equal those from parsing the same text
        // afresh.
        EXPECT_EQ(qv::locationKey(restored->url), qv::locationKey(parsed));
        EXPECT_EQ(qv::localPathBytes(restored->url), qv::localPathBytes(parsed));
        if (c.shared) {
            const QByteArray held = qv::localPathBytes(restored->url);
            // Pointers are compared, not contents. Two reads hand out the same buffer, and the key
            // points at it too, so neither is a copy.
            EXPECT_EQ(qv::localPathBytes(restored->url).constData(), held.constData());
            EXPECT_EQ(qv::locationKey(restored->url).constData(), held.constData());
        }
    }
}

TEST(LibraryFolderTree, CacheFollowsEveryChangeOfTheLibrary)
{
    // One cache receives a list that changes between calls. Each call must give the tree of the
    // list's current contents.
    qv::FolderTreeCache cache;
    QList<AudioFile> library = tracksAt({"/m/a/x.mp3", "/m/b/y.mp3"});
    EXPECT_EQ(render(cache.tree(library)), "m(a b)");
    // Changed in place after the tree was taken, and grown.
    library[0].url = qv::fileUrl(QStringLiteral("/m/c/x.mp3"));
    EXPECT_EQ(render(cache.tree(library)), "m(b c)");
    // Adding /n leaves only "/" shared, so the tree turns into flat leaves.
    library.push_back(libraryTrack("z", "/n/z.mp3"));
    EXPECT_EQ(render(cache.tree(library)), "b | c | n");
    // An equal list held in another variable gives the same tree.
    const QList<AudioFile> copy = library;
    EXPECT_EQ(render(cache.tree(copy)), "b | c | n");
    // An empty list gives no roots.
    EXPECT_EQ(render(cache.tree({})), "");
}

TEST(LibraryFolderTree, Containment)
{
    struct Case {
        QUrl url;
        QUrl folder;
        bool under;
    };
    // A folder holds itself and everything below it, counted by whole components. A trailing slash
    // on the folder does not matter, and both sides are cleaned first, so /a/b/../x.mp3 lies
    // outside /a/b. Case counts, "/" holds every local path, raw bytes compare as bytes, and a URL
    // that is not a local file lies under no local folder.
    const Case cases[] = {
        {url("/a/b/c.mp3"), url("/a/b"), true},
        {url("/a/b"), url("/a/b"), true},
        {url("/a/b/c/d/e.mp3"), url("/a/b"), true},
        {url("/a/bc"), url("/a/b"), false},
        {url("/a/bc/x.mp3"), url("/a/b"), false},
        {url("/a"), url("/a/b"), false},
        {url("/a/b/c.mp3"), url("/a/b/"), true},
        {url("/a/./b/c.mp3"), url("/a/b"), true},
        {url("/a/b/../x.mp3"), url("/a/b"), false},
        {url("/A/b.mp3"), url("/a"), false},
        {url("/anything/at/all.mp3"), url("/"), true},
        {qv::fileUrlFromPathBytes("/m/\xff/x.mp3"), qv::fileUrlFromPathBytes("/m/\xff"), true},
        {qv::fileUrlFromPathBytes("/m/\xff/x.mp3"), qv::fileUrlFromPathBytes("/m/\xfe"), false},
        {QUrl(QStringLiteral("https://example.org/a/b")), url("/a"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((qv::urlText(c.url) + QStringLiteral(" under ") + qv::urlText(c.folder)).toStdString());
        EXPECT_EQ(qv::urlIsUnder(c.url, c.folder), c.under);
    }
}

TEST(LibraryFolderTree, CommonAncestor)
{
    struct Case {
        QList<QUrl> folders;
        const char *ancestor; // nullptr: none
    };
    // The result is the deepest shared folder. There is none for an empty list, or when only "/"
    // is shared, even for a list holding just "/". A single folder is its own ancestor, /a/bc and
    // /a/b share /a, and spellings are cleaned first.
    const Case cases[] = {
        {{}, nullptr},
        {{url("/a/b")}, "/a/b"},
        {{url("/a/b"), url("/a/c")}, "/a"},
        {{url("/a/b/c"), url("/a/b")}, "/a/b"},
        {{url("/a/bc"), url("/a/b")}, "/a"},
        {{url("/a"), url("/b")}, nullptr},
        {{url("/")}, nullptr},
        {{url("/a/b/"), url("/a/./b/c")}, "/a/b"},
    };
    for (const auto &c : cases) {
        const auto ancestor = qv::commonAncestorDirectory(c.folders);
        if (!c.ancestor) {
            EXPECT_FALSE(ancestor.has_value()) << qv::urlText(*ancestor).toStdString();
        } else {
            ASSERT_TRUE(ancestor.has_value()) << c.ancestor;
            EXPECT_EQ(qv::urlText(*ancestor), qv::urlText(url(c.ancestor)));
        }
    }
}

TEST(LibraryFolderTree, RemovingAFolderTakesOutItsTracksAndSubfolders)
{
    const auto library = tracksAt({"/Users/u/Music/House/a.mp3", "/Users/u/Music/Techno/c.wav",
                                   "/Users/u/Music/House/Deep/b.flac", "/Users/u/Music/Housework/d.mp3"});
    // House goes together with Deep below it. Housework only starts like House, so it stays. Kept
    // tracks keep their order and ids, so kept[0] is the Techno track from position 1.
    const auto kept = qv::libraryWithoutFolder(library, url("/Users/u/Music/House"));
    EXPECT_EQ(qvtest::fileNames(kept), (QStringList{"c.wav", "d.mp3"}));
    EXPECT_EQ(kept.at(0).id, library.at(1).id);
}

TEST(LibraryFolderTree, FolderNamesAreCheckedBeforeTheDisk)
{
    struct Case {
        QString name;
        const char *renamed; // nullptr: refused
    };
    // Names are judged as text before any disk call. Empty, "." and "..", any slash, and an
    // embedded NUL are refused. Spaces at the ends and non-ASCII letters are kept as given.
    // renamedFolderUrl refuses exactly what isAcceptableFolderName refuses.
    const Case cases[] = {
        {"Deep House", "/Users/u/Music/Deep House"},
        {" spaced ", "/Users/u/Music/ spaced "},
        {QStringLiteral("Bj\u00f6rk"), "/Users/u/Music/Bj\u00f6rk"},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"a/b", nullptr},
        {"/", nullptr},
        {QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(qv::isAcceptableFolderName(c.name), c.renamed != nullptr);
        // Despite the trailing slash on House, the new folder is placed in its parent,
        // /Users/u/Music, so the slash adds no level.
        const auto renamed = qv::renamedFolderUrl(url("/Users/u/Music/House/"), c.name);
        if (!c.renamed) {
            EXPECT_FALSE(renamed.has_value());
        } else {
            ASSERT_TRUE(renamed.has_value());
            EXPECT_EQ(qv::localPathBytes(*renamed), QByteArray(c.renamed));
        }
    }
    // The root has no parent to be renamed in.
    EXPECT_FALSE(qv::renamedFolderUrl(url("/"), QStringLiteral("x")).has_value());
    // A folder directly in the root.
    EXPECT_EQ(qv::urlText(*qv::renamedFolderUrl(url("/House"), QStringLiteral("Deep"))), "file:///Deep");
}

TEST(LibraryFolderTree, RenameRebasesTracksKeepingIdsAndTags)
{
    // The second track is spelled with "./", so rebasing must see it as under House. House2 shares
    // a prefix with House but is a different folder.
    QList<AudioFile> library = tracksAt({"/Users/u/Music/House/a.mp3", "/Users/u/Music/House/./Deep/b.flac",
                                         "/Users/u/Music/Techno/c.wav", "/Users/u/Music/House2/d.mp3"});
    library[1].metadata.title = QStringLiteral("B");
    library[1].metadata.artworkLocation = QUrl(QStringLiteral("file:///art/b.jpg"));
    const AudioFile before = library[1];

    const QUrl oldFolder = url("/Users/u/Music/House");
    const QUrl newFolder = *qv::renamedFolderUrl(oldFolder, QStringLiteral("Deep House"));
    QList<QUuid> rebased;
    // rebased receives, in library order, the ids of the tracks whose URLs changed.
    const auto result = qv::rebasedLibrary(library, oldFolder, newFolder, &rebased);

    ASSERT_EQ(result.size(), 4);
    EXPECT_EQ(qv::displayPath(result[0].url), "/Users/u/Music/Deep House/a.mp3");
    EXPECT_EQ(qv::displayPath(result[1].url), "/Users/u/Music/Deep House/Deep/b.flac");
    EXPECT_EQ(qv::urlText(result[2].url), qv::urlText(library[2].url));
    EXPECT_EQ(qv::urlText(result[3].url), qv::urlText(library[3].url));
    EXPECT_EQ(rebased, (QList<QUuid>{library[0].id, library[1].id}));
    // Everything but the URL stays.
    AudioFile expected = before;
    // Only the URL may differ, so the title and artwork location must come through unchanged.
    expected.url = result[1].url;
    EXPECT_EQ(result[1], expected);
    // Ids stay at their positions for moved and unmoved tracks alike.
    for (qsizetype i = 0; i < result.size(); ++i)
        EXPECT_EQ(result[i].id, library[i].id);

    // Bytes that are not UTF-8 survive the rebase.
    const QList<AudioFile> raw{[] {
        // A track made from path bytes that are not UTF-8 under /m/old.
        AudioFile t;
        t.id = QUuid::createUuid();
        t.url = qv::fileUrlFromPathBytes("/m/old/\xff\xfe.mp3");
        return t;
    }()};
    // The raw bytes after the old folder must appear unchanged under the new one.
    const auto rawResult = qv::rebasedLibrary(raw, url("/m/old"), url("/m/new"));
    EXPECT_EQ(qv::localPathBytes(rawResult[0].url), QByteArray("/m/new/\xff\xfe.mp3"));

    // The shown section follows only the renamed folder itself.
    EXPECT_EQ(qv::urlText(qv::shownFolderAfterRename(url("/Users/u/Music/House/"), oldFolder, newFolder)),
              qv::urlText(newFolder));
    // A shown subfolder of the renamed folder is not followed and keeps its old URL.
    EXPECT_EQ(qv::urlText(qv::shownFolderAfterRename(url("/Users/u/Music/House/Deep"), oldFolder, newFolder)),
              "file:///Users/u/Music/House/Deep");
}

TEST(LibraryFolderTree, RenameOnDiskMovesTheFilesTheRebasedUrlsName)
{
    // Works on real files in a temporary folder. First comes a rename onto an existing empty
    // sibling, which must fail and leave both folders as they were. Then comes a rename to a free
    // name, after which each rebased URL must name a file that exists.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Music/House/Deep")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Music/Taken")));
    for (const QString &file : {QStringLiteral("/Music/House/a.mp3"), QStringLiteral("/Music/House/Deep/b.flac")}) {
        QFile f(root + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("audio");
    }
    const QList<AudioFile> library = tracksAt({root + QStringLiteral("/Music/House/a.mp3"),
                                               root + QStringLiteral("/Music/House/Deep/b.flac")});
    const QUrl house = qv::fileUrl(root + QStringLiteral("/Music/House"));

    // An existing sibling, even an empty folder, refuses the rename and changes nothing.
    const QUrl taken = *qv::renamedFolderUrl(house, QStringLiteral("Taken"));
    // renameWithoutReplacing returns an error text when it refuses, and nullopt when it succeeds.
    const auto refused = qv::renameWithoutReplacing(qv::localPathBytes(house), qv::localPathBytes(taken));
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->isEmpty());
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Music/House/Deep/b.flac")));
    EXPECT_TRUE(QDir(root + QStringLiteral("/Music/Taken")).isEmpty());

    // Both renames start from the same House folder, so this step depends on the refused rename
    // above having moved nothing.
    const QUrl renamed = *qv::renamedFolderUrl(house, QStringLiteral("Deep House"));
    ASSERT_EQ(qv::renameWithoutReplacing(qv::localPathBytes(house), qv::localPathBytes(renamed)), std::nullopt);
    const auto result = qv::rebasedLibrary(library, house, renamed);
    // Existence is checked through displayPath, so the rebased URLs must read as the real paths on
    // disk.
    for (const AudioFile &track : result) {
        SCOPED_TRACE(qv::displayPath(track.url).toStdString());
        EXPECT_TRUE(QFileInfo::exists(qv::displayPath(track.url)));
    }
}
