/*
 * Tests the view model's folder features through the shared Harness and FakeWorld: the folder tree
 * built from imported track paths, the whole-component containment check, removing a folder from
 * the library only, in-memory aliases against renames on disk, and moving folders or single tracks
 * to the trash. Each test restores a library, imports paths, then acts and checks the library, the
 * selection, the save count and the error status. Tests that need real files work inside a
 * QTemporaryDir. The others import paths that need not exist on disk.
 */
#include "support/app/ViewModelFakes.h"

#include "support/AsyncTest.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace qv;

using namespace qvtest;
using Nav = Navigation;
using Severity = AppViewModel::LibraryStatus::Severity;

namespace {

// The tree as text: "name(child,child)" with names as the last component of each node.
QString describe(const QList<LibraryFolderNode> &nodes)
{
    // Builds the text recursively, keeping the order of the list, so the expected strings also
    // check the model's sibling order. Each node gives its last path component, its children
    // follow in parentheses, and siblings are joined by commas. For example, /u/Music with
    // children House (holding Deep) and Techno gives "Music(House(Deep),Techno)".
    QStringList parts;
    for (const LibraryFolderNode &node : nodes) {
        const QString path = pathOf(node.url);
        // The root path itself is kept whole, since its last section after '/' would be empty.
        QString name = path == u"/" ? path : path.section(u'/', -1);
        if (!node.children.isEmpty())
            name += u'(' + describe(node.children) + u')';
        parts.append(name);
    }
    return parts.join(u',');
}

// Turns plain paths into file URLs in the same order.
QList<QUrl> urls(const QStringList &paths)
{
    QList<QUrl> out;
    for (const QString &path : paths)
        out.append(fileURL(path));
    return out;
}

// One tree example: the tracks to import, the expected describe() text, and the path of the single
// root, which is checked only when it is not empty.
struct TreeCase {
    const char *name;
    QStringList tracks;
    QString tree;
    QString rootPath; // of the single root, when there is one
};

class FolderTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(FolderTree, IsDerivedFromTheTrackFolders)
{
    const TreeCase &c = GetParam();
    Harness h;
    ASSERT_TRUE(h.waitRestored());
    // Importing an empty list ends in the error status that ImportTest checks, so the "Empty" case
    // imports nothing and checks the tree of the freshly restored library.
    if (!c.tracks.isEmpty()) {
        ASSERT_TRUE(h.importAndWait(urls(c.tracks)));
    }
    const QList<LibraryFolderNode> tree = h.model->folderTree();
    EXPECT_EQ(describe(tree), c.tree);
    if (!c.rootPath.isEmpty()) {
        ASSERT_EQ(tree.size(), 1);
        EXPECT_EQ(pathOf(tree[0].url), c.rootPath);
    }
}

// In "Nested" the three tracks share /u/Music, which becomes the single root although it holds no
// track itself. Adding /Volumes/Stick in "SecondTopLevelFolder" leaves no common root, and every
// track folder is then expected flat and sorted by name. "NumericOrder" expects Disc 1, 2, 10
// rather than text order. "IntermediateFoldersWithoutTracks" keeps b as the link down to c. A
// track directly in "/" gives a node named "/".
INSTANTIATE_TEST_SUITE_P(
    Examples, FolderTree,
    ::testing::Values(
        TreeCase{"Empty", {}, QString(), QString()},
        TreeCase{"OneFolder", {"/u/Music/House/a.mp3", "/u/Music/House/b.mp3"}, "House", "/u/Music/House"},
        TreeCase{"Nested",
                 {"/u/Music/House/a.mp3", "/u/Music/House/Deep/b.flac", "/u/Music/Techno/c.wav"},
                 "Music(House(Deep),Techno)", "/u/Music"},
        TreeCase{"SecondTopLevelFolder",
                 {"/u/Music/House/a.mp3", "/u/Music/House/Deep/b.flac", "/u/Music/Techno/c.wav", "/Volumes/Stick/d.mp3"},
                 "Deep,House,Stick,Techno", QString()},
        TreeCase{"NumericOrder",
                 {"/m/Album/Disc 10/a.wav", "/m/Album/Disc 2/b.wav", "/m/Album/Disc 1/c.wav"},
                 "Album(Disc 1,Disc 2,Disc 10)", "/m/Album"},
        TreeCase{"IntermediateFoldersWithoutTracks", {"/m/a/b/c/x.wav", "/m/a/y.wav"}, "a(b(c))", "/m/a"},
        TreeCase{"TrackInTheRoot", {"/root.wav", "/m/a/x.wav"}, "/,a", QString()}),
    [](const auto &info) { return std::string(info.param.name); });

// urlIsUnder(a, b) holds when a equals b or lies below it, after "." and ".." are resolved.
// "/a/bc" is not under "/a/b" because only whole path components match, and every path is under
// "/".
TEST(Folders, ContainmentComparesWholeComponents)
{
    const auto under = [](const char *a, const char *b) {
        return qv::urlIsUnder(fileURL(QString::fromUtf8(a)), fileURL(QString::fromUtf8(b)));
    };
    EXPECT_TRUE(under("/a/b", "/a/b"));
    EXPECT_TRUE(under("/a/b/c.mp3", "/a/b"));
    EXPECT_TRUE(under("/a/b/x/../c.mp3", "/a/./b"));
    EXPECT_FALSE(under("/a/bc", "/a/b"));
    EXPECT_FALSE(under("/a", "/a/b"));
    EXPECT_TRUE(under("/a", "/"));
}

// deleteFolder with false removes the folder's tracks from the library, and each removal saves
// once. The selected folder Deep lies inside the removed House and stays selected. Removing the
// selected Techno, which empties the library, sends the selection back to the library section.
TEST(Folders, RemoveFromLibraryKeepsOtherFoldersAndFollowsTheSection)
{
    auto world = std::make_shared<FakeWorld>();
    Harness h(world);
    ASSERT_TRUE(h.waitRestored());
    ASSERT_TRUE(h.importAndWait(urls({"/u/Music/House/a.mp3", "/u/Music/House/Deep/b.flac", "/u/Music/Techno/c.wav"})));
    const QUrl house = fileURL(QStringLiteral("/u/Music/House"));
    const QUrl deep = fileURL(QStringLiteral("/u/Music/House/Deep"));
    // The baseline, so that exactly the one save caused by the removal is counted.
    const int saves = world->saveCalls;

    h.model->setSelectedSection(Nav::folder(deep));
    h.model->deleteFolder(house, false);
    EXPECT_EQ(h.libraryPaths(), QStringList{QStringLiteral("/u/Music/Techno/c.wav")});
    EXPECT_EQ(h.model->selectedSection(), Nav::folder(deep));
    EXPECT_TRUE(waitUntil([&] { return world->saveCalls == saves + 1; }));

    h.model->setSelectedSection(Nav::folder(fileURL(QStringLiteral("/u/Music/Techno"))));
    h.model->deleteFolder(fileURL(QStringLiteral("/u/Music/Techno")), false);
    EXPECT_EQ(h.model->selectedSection(), Nav::library());
    EXPECT_TRUE(h.model->library().isEmpty());
}

// renameFolder with false keeps the name as an alias in memory, exactly as typed, spaces included.
// A rename with true renames the folder on disk, and the alias for the old URL is then gone. No
// track needs to be imported for either call.
TEST(Folders, AliasIsKeptInMemoryAndDroppedByARenameOnDisk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/House"));
    Harness h;
    ASSERT_TRUE(h.waitRestored());
    const QUrl house = fileURL(dir.path() + "/House");
    h.model->renameFolder(house, QStringLiteral("  My House "), false);
    EXPECT_EQ(h.model->folderAlias(house), QStringLiteral("  My House "));
    h.model->renameFolder(house, QStringLiteral("Deep House"), true);
    EXPECT_FALSE(h.model->folderAlias(house).has_value());
}

// Builds Music/House/Deep, Music/Techno and Music/Empty on disk, with one small file in each of
// the first three folders, and imports those files. Empty holds no file, so it is a sibling that
// exists only on disk. The library after the import is kept in `before`, so tests can compare
// records after a rename. The harness is created only once the files exist.
class RenameOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.path();
        ASSERT_TRUE(QDir().mkpath(root + "/Music/House/Deep"));
        ASSERT_TRUE(QDir().mkpath(root + "/Music/Techno"));
        ASSERT_TRUE(QDir().mkpath(root + "/Music/Empty"));
        for (const QString &file : {root + "/Music/House/a.wav", root + "/Music/House/Deep/b.flac",
                                    root + "/Music/Techno/c.wav"})
            ASSERT_TRUE(writeFile(file, "x"));
        h = std::make_unique<Harness>(world);
        ASSERT_TRUE(h->waitRestored());
        ASSERT_TRUE(h->importAndWait(urls({root + "/Music/House/a.wav", root + "/Music/House/Deep/b.flac",
                                           root + "/Music/Techno/c.wav"})));
        before = h->model->library();
    }

    QTemporaryDir dir;
    QString root;
    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
    std::unique_ptr<Harness> h;
    QList<AudioFile> before;
};

// Renaming House on disk rebases both tracks below it, including the one in the nested Deep
// folder. The comparison by index relies on the library keeping its order, which the path list
// checked just above confirms. The selected section moves to the renamed folder.
TEST_F(RenameOnDisk, RebasesTheTracksAndKeepsTheirRecords)
{
    const QUrl house = fileURL(root + "/Music/House");
    h->model->setSelectedSection(Nav::folder(house));
    h->model->renameFolder(house, QStringLiteral("Deep House"), true);
    EXPECT_FALSE(h->model->isLibraryErrorPresented());
    EXPECT_TRUE(QFileInfo::exists(root + "/Music/Deep House/Deep/b.flac"));
    EXPECT_EQ(h->libraryPaths(), (QStringList{root + "/Music/Deep House/a.wav", root + "/Music/Deep House/Deep/b.flac",
                                              root + "/Music/Techno/c.wav"}));
    const QList<AudioFile> after = h->model->library();
    for (qsizetype i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].metadata, before[i].metadata);
        EXPECT_EQ(after[i].analysis, before[i].analysis);
    }
    EXPECT_EQ(h->model->selectedSection(), Nav::folder(fileURL(root + "/Music/Deep House")));
    // The search follows the new path at once.
    EXPECT_EQ(h->model->filteredLibrary(QStringLiteral("deep house"), std::nullopt).size(), 2);
}

// Each name must fail before anything moves. Techno is a sibling holding tracks, and Empty is a
// sibling that exists only on disk. The empty name, ".", "..", a name with a slash, one that
// climbs out with "../Up", and one holding a NUL character are bad names. After each failure the
// library, the tracks' files and the Empty folder must all be unchanged.
TEST_F(RenameOnDisk, RefusesExistingSiblingsAndBadNamesBeforeTouchingTheDisk)
{
    const QUrl house = fileURL(root + "/Music/House");
    const QStringList names = {QStringLiteral("Techno"), QStringLiteral("Empty"), QString(), QStringLiteral("."),
                               QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("../Up"),
                               QStringLiteral("nul") + QChar(0) + QStringLiteral("x")};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // Clearing the flag first means that each name must raise the alert on its own.
        h->model->setLibraryErrorPresented(false);
        h->model->renameFolder(house, name, true);
        EXPECT_TRUE(h->model->isLibraryErrorPresented());
        EXPECT_TRUE(h->model->libraryErrorMessage().startsWith(QStringLiteral("Не удалось переименовать папку на диске: ")));
        EXPECT_EQ(h->model->libraryStatus()->severity, Severity::error);
        EXPECT_EQ(h->model->library(), before);
        EXPECT_TRUE(QFileInfo::exists(root + "/Music/House/Deep/b.flac"));
        EXPECT_TRUE(QFileInfo::exists(root + "/Music/Empty"));
    }
    // Neither the climbing name nor the name with a slash left a folder behind.
    EXPECT_FALSE(QFileInfo::exists(root + "/Up"));
    EXPECT_FALSE(QFileInfo::exists(root + "/Music/a"));
}

// deleteFolder with true moves the whole folder to the trash, including notes.txt, which is not in
// the library. The test finds it under the GenericDataLocation's Trash/files. Only the track under
// the folder leaves the library. other.wav has no file on disk and stays.
TEST(Trash, FolderGoesToTheTrashOfTheProfileAndItsTracksLeaveAfterwards)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Set";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeFile(folder + "/a.wav", "a"));
    ASSERT_TRUE(writeFile(folder + "/notes.txt", "not in the library"));
    Harness h;
    ASSERT_TRUE(h.waitRestored());
    ASSERT_TRUE(h.importAndWait(urls({folder + "/a.wav", dir.path() + "/other.wav"})));

    h.model->deleteFolder(fileURL(folder), true);
    // The outcome is handled on a later turn.
    EXPECT_EQ(h.model->library().size(), 2);
    ASSERT_TRUE(waitUntil([&] { return h.model->library().size() == 1; }));
    EXPECT_FALSE(QFileInfo::exists(folder));
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    EXPECT_TRUE(QFileInfo::exists(trash + "/Set/notes.txt"));
    EXPECT_FALSE(h.model->isLibraryErrorPresented());
}

// The fake trash fails with the given reason. The alert quotes that reason after a fixed prefix,
// and the folder's track stays in the library.
TEST(Trash, FailingFolderTrashKeepsTheTracksAndAlerts)
{
    auto world = std::make_shared<FakeWorld>();
    world->trashError = QStringLiteral("Permission denied");
    Harness h(world, true);
    ASSERT_TRUE(h.waitRestored());
    ASSERT_TRUE(h.importAndWait(urls({"/m/Set/a.wav"})));
    h.model->deleteFolder(fileURL(QStringLiteral("/m/Set")), true);
    ASSERT_TRUE(waitUntil([&] { return h.model->isLibraryErrorPresented(); }));
    EXPECT_EQ(h.model->libraryErrorMessage(), QStringLiteral("Не удалось переместить папку в Корзину: Permission denied"));
    EXPECT_EQ(h.model->library().size(), 1);
}

// trashFails makes the fake trash fail, fileExists decides whether the track's file is written,
// and trackStays is the expected outcome.
struct TrackTrashCase {
    const char *name;
    bool trashFails;
    bool fileExists;
    bool trackStays;
};

class TrackToTrash : public ::testing::TestWithParam<TrackTrashCase> {};

// A failed move is not a success: the track stays while its file is still there.
TEST_P(TrackToTrash, RemovesTheTrackOnlyWhenTheFileIsGone)
{
    const TrackTrashCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.wav";
    if (c.fileExists) {
        ASSERT_TRUE(writeFile(path, "a"));
    }
    auto world = std::make_shared<FakeWorld>();
    if (c.trashFails)
        world->trashError = QStringLiteral("Operation not permitted");
    Harness h(world, c.trashFails);
    ASSERT_TRUE(h.waitRestored());
    ASSERT_TRUE(h.importAndWait(urls({path, dir.path() + "/b.wav"})));
    // The first imported track is the one at `path`, whose file may or may not exist.
    const QUuid id = h.model->library()[0].id;
    // The selection and the last selected track are set, so the removal can be seen clearing both.
    h.model->setSelectedAudioFileIDs({id});
    h.model->setLastSelectedTrackID(id);
    const int saves = world->saveCalls;

    h.model->moveTrackToTrash(id);
    if (c.trackStays) {
        EXPECT_EQ(h.model->library().size(), 2);
        EXPECT_TRUE(h.model->trackBookmarks().contains(id));
        EXPECT_TRUE(h.model->selectedAudioFileIDs().contains(id));
        // Said with the system's reason, not only on the console.
        EXPECT_TRUE(h.model->isLibraryErrorPresented());
        EXPECT_EQ(h.model->libraryErrorMessage(),
                  QStringLiteral("Не удалось переместить трек в Корзину: Operation not permitted"));
        EXPECT_EQ(h.model->libraryStatus()->severity, AppViewModel::LibraryStatus::Severity::error);
    } else {
        EXPECT_FALSE(h.model->isLibraryErrorPresented());
        EXPECT_EQ(h.libraryPaths(), QStringList{dir.path() + "/b.wav"});
        EXPECT_FALSE(h.model->trackBookmarks().contains(id));
        EXPECT_TRUE(h.model->selectedAudioFileIDs().isEmpty());
        EXPECT_EQ(h.model->lastSelectedTrackID(), std::nullopt);
        EXPECT_TRUE(waitUntil([&] { return world->saveCalls == saves + 1; }));
    }
    // Whenever the track left the library, its file must be gone too.
    EXPECT_FALSE(QFileInfo::exists(path) && !c.trackStays);
    // An unknown identifier does nothing.
    h.model->moveTrackToTrash(QUuid::createUuid());
}

// "FailedFileAlreadyGone" expects the track to leave although the trash failed, because its file
// no longer exists. A missing file goes without an error in the other cases too.
INSTANTIATE_TEST_SUITE_P(Outcomes, TrackToTrash,
                         ::testing::Values(TrackTrashCase{"Moved", false, true, false},
                                           TrackTrashCase{"FailedFileStillThere", true, true, true},
                                           TrackTrashCase{"FailedFileAlreadyGone", true, false, false},
                                           TrackTrashCase{"RealTrashFileAlreadyGone", false, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
