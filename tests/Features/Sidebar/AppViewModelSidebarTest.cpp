/*
 * Checks that a sidebar view, bound through an adapter to the app view model, mirrors the library
 * and writes user actions back into it. The fixture keeps settings in a temporary directory, sets
 * the Russian language, and uses a fake world whose tags are built from file names. It waits for
 * the harness to restore, then builds the adapter and the view on top of it. Tests import five
 * tracks and wait for two duplicate groups, then inspect the badge, caption and folder rows, or
 * drive clicks and the folder menu.
 */
#include "UI/Appearance.h"
#include "support/app/ViewModelFakes.h"
#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"
#include "Features/Sidebar/ViewModel/AppViewModelSidebarModel.h"
#include "UI/Controls.h"
#include "Features/Sidebar/Sidebar.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using qvtest::fileURL;
using qvtest::Harness;
using Nav = Navigation;

namespace {

// A sidebar bound to a view model over fake services. The library's tracks lie in /m/One and
// /m/Two; titles are the first letter of the file name, so a1, a2 and b1, b2, b3 form two
// duplicate groups of 2 and 3 tracks.
class AppViewModelSidebar : public ::testing::Test {
protected:
    void SetUp() override
    {
        Appearance::shared().setMode(AppearanceMode::dark);
        FolderTreeView::setAnimationsEnabled(false);
        defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        loc = std::make_unique<Localization>(defaults);
        // The "ПАПКИ" caption check below depends on this language choice.
        loc->setLang(AppLanguage::ru);
        auto world = std::make_shared<qvtest::FakeWorld>();
        world->tagsFor = [](const QUrl &url) {
            AudioMetadata tags;
            // a1 and a2 become "Song a" and b1 to b3 become "Song b". With one shared artist, this
            // makes exactly the two groups the fixture expects.
            tags.title = QStringLiteral("Song ") + lastPathComponent(url).left(1);
            tags.artist = QStringLiteral("Artist");
            return tags;
        };
        h = std::make_unique<Harness>(world, true);
        // The adapter and view are only built once the model has finished restoring.
        ASSERT_TRUE(h->waitRestored());
        adapter = std::make_unique<AppViewModelSidebarModel>(*h->model);
        view = std::make_unique<SidebarView>(*adapter, *loc);
        view->resize(232, 720);
        view->show();
        QApplication::processEvents();
    }

    void TearDown() override
    {
        // The view goes first, then the adapter, then the harness, so each object is destroyed
        // before what it was built from.
        view.reset();
        adapter.reset();
        h.reset();
    }

    void importTracks()
    {
        QList<QUrl> urls;
        for (const char *path : {"/m/One/a1.mp3", "/m/One/a2.mp3", "/m/Two/b1.mp3", "/m/Two/b2.mp3", "/m/Two/b3.mp3"})
            urls.append(fileURL(QString::fromUtf8(path)));
        ASSERT_TRUE(h->importAndWait(urls));
        // Grouping finishes after the import returns, so the test polls until both groups exist.
        // processEvents then lets the sidebar refresh.
        ASSERT_TRUE(qvtest::waitUntil([&] { return h->model->duplicateGroups().size() == 2; }));
        QApplication::processEvents();
    }

    // Returns a copy of the first visible row whose node URL matches, or nullopt if no row has it,
    // for example under a collapsed parent.
    std::optional<FolderTreeRow> row(const QString &path) const
    {
        for (const FolderTreeRow &r : view->folderRows())
            if (r.node().url == fileURL(path))
                return r;
        return std::nullopt;
    }

    // A click near the trailing end of a row, on the one folder view.
    static void clickRow(const FolderTreeRow &r)
    {
        const QRect area = r.rect();
        // The click lands 20 pixels inside the row's right edge, at its vertical centre.
        QTest::mouseClick(r.view(), Qt::LeftButton, {}, QPoint(area.right() - 20, area.center().y()));
    }

    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<Localization> loc;
    std::unique_ptr<Harness> h;
    std::unique_ptr<AppViewModelSidebarModel> adapter;
    std::unique_ptr<SidebarView> view;
};

TEST_F(AppViewModelSidebar, BadgeAndFolderTreeFollowTheLibrary)
{
    // Before any import, the badge reads 0, the caption is hidden and there are no folder rows.
    EXPECT_EQ(view->duplicatesItem()->count(), 0);
    EXPECT_FALSE(view->foldersCaption()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->folderRows().isEmpty());

    importTracks();
    QList<qsizetype> sizes;
    for (const DuplicateGroup &group : h->model->duplicateGroups())
        sizes.append(group.tracks.size());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<qsizetype>{2, 3}));
    // The badge counts every track in every group: 2 + 3 = 5.
    EXPECT_EQ(view->duplicatesItem()->count(), 5);
    EXPECT_TRUE(view->foldersCaption()->isVisibleTo(view.get()));
    EXPECT_EQ(view->foldersCaption()->shownText(), QStringLiteral("ПАПКИ"));
    ASSERT_EQ(view->folderRows().size(), 1);
    // Both folders share /m, so the tree has one root row with One and Two as its children.
    EXPECT_EQ(view->folderRows()[0].node().url, fileURL(QStringLiteral("/m")));
    ASSERT_EQ(view->folderRows()[0].node().children.size(), 2);

    // An alias given in the application retitles the row.
    h->model->renameFolder(fileURL(QStringLiteral("/m")), QStringLiteral("Музыка"), false);
    // processEvents lets the rename reach the view before the title is read.
    QApplication::processEvents();
    ASSERT_TRUE(row(QStringLiteral("/m")));
    EXPECT_EQ(row(QStringLiteral("/m"))->title(), QStringLiteral("Музыка"));
}

TEST_F(AppViewModelSidebar, ClicksAndTheFolderMenuWriteTheViewModel)
{
    importTracks();
    QTest::mouseClick(view->duplicatesItem(), Qt::LeftButton);
    EXPECT_EQ(h->model->selectedSection(), Nav::duplicates());
    EXPECT_TRUE(view->duplicatesItem()->isSelected());

    const std::optional<FolderTreeRow> root = row(QStringLiteral("/m"));
    ASSERT_TRUE(root);
    clickRow(*root);
    QApplication::processEvents();
    EXPECT_EQ(h->model->selectedSection(), Nav::folder(fileURL(QStringLiteral("/m"))));
    EXPECT_FALSE(view->duplicatesItem()->isSelected());

    // The click expanded the root; the child row selects its own folder.
    std::optional<FolderTreeRow> two = row(QStringLiteral("/m/Two"));
    ASSERT_TRUE(two);
    clickRow(*two);
    QApplication::processEvents();
    EXPECT_EQ(h->model->selectedSection(), Nav::folder(fileURL(QStringLiteral("/m/Two"))));
    // The row is looked up again so that its selection state is read after the click.
    two = row(QStringLiteral("/m/Two"));
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->isSelected());

    // With a null parent, the unique_ptr alone owns the menu.
    std::unique_ptr<QMenu> menu(two->buildMenu(nullptr));
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    // The fourth action asks to delete the folder; the test only checks that the model raises its
    // alert for /m/Two.
    actions[3]->trigger();
    ASSERT_TRUE(qvtest::waitUntil([&] { return h->model->showingDeleteAlert(); }));
    EXPECT_EQ(h->model->folderToDelete(), std::optional<QUrl>(fileURL(QStringLiteral("/m/Two"))));

    actions[1]->trigger();
    ASSERT_TRUE(qvtest::waitUntil([&] { return h->model->showingRenameSheet(); }));
    EXPECT_EQ(h->model->folderToRename(), std::optional<QUrl>(fileURL(QStringLiteral("/m/Two"))));
    // The rename sheet starts with the folder's own last path component as the new name.
    EXPECT_EQ(h->model->newFolderName(), QStringLiteral("Two"));
}

} // namespace
