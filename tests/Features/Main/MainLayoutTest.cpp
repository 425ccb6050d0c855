/*
 * Tests for MainLayoutView built over qvtest::MainObjects in a 1440×900 window. They cover the
 * panels' geometry and divider colour, when a section gets a fresh screen, the delete-folder alert
 * and the rename sheet, SlotHost sizing, and renaming the shown folder on disk. Dialogs follow the
 * view model: the tests set the folder and the showing flag, let events run, and then read what
 * the layout built through deleteAlert and renameSheet. Replaced screens are deleted later, so
 * helpers flush deferred deletes before QPointers are checked.
 */
#include "MainScreensSupport.h"

#include "Features/Library/LibraryView.h"
#include "Features/Library/RenameFolderSheet.h"
#include "Features/Main/MainLayoutView.h"
#include "Features/Sidebar/Sidebar.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace qv;
using qvtest::fileURL;
using qvtest::searchField;
using Nav = Navigation;

namespace {

class MainLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library must finish restoring before the layout is built, or imports and counts
        // would race with it.
        objects = std::make_unique<qvtest::MainObjects>();
        ASSERT_TRUE(objects->harness->waitRestored());
        window = std::make_unique<QWidget>();
        window->resize(1440, 900);
        // The layout is parented to the window and dies with it; the raw pointer is valid only
        // while the window lives.
        layout = new MainLayoutView(objects->model(), *objects->queue, *objects->player, *objects->loc, window.get());
        layout->resize(window->size());
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The window goes first, because the layout holds references to the model, queue, player
        // and localization owned by objects.
        window.reset();
        objects.reset();
    }

    // Folder One gets two tracks and Two gets one, so removing One leaves 1 of 3.
    void importTracks()
    {
        QList<QUrl> urls;
        for (const char *path : {"/m/One/a1.mp3", "/m/One/a2.mp3", "/m/Two/b1.mp3"})
            urls.append(fileURL(QString::fromUtf8(path)));
        ASSERT_TRUE(objects->harness->importAndWait(urls));
        ASSERT_EQ(objects->model().library().size(), 3);
    }

    // The turn of events runs first, then pending deleteLater calls, so a replaced screen's
    // QPointer is null afterwards.
    void select(const Nav &section)
    {
        objects->model().setSelectedSection(section);
        // A dropped screen goes on a later turn.
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The folder is set before the flag is raised; a flag with no folder shows no alert.
    QMessageBox *openDeleteAlert(const QString &folder)
    {
        objects->model().setFolderToDelete(fileURL(folder));
        objects->model().setShowingDeleteAlert(true);
        QApplication::processEvents();
        return layout->deleteAlert();
    }

    // The folder, the name and then the flag, so the sheet opens already filled in.
    RenameFolderSheet *openRenameSheet(const QUrl &folder, const QString &name)
    {
        objects->model().setFolderToRename(folder);
        objects->model().setNewFolderName(name);
        objects->model().setShowingRenameSheet(true);
        QApplication::processEvents();
        return layout->renameSheet();
    }

    std::unique_ptr<qvtest::MainObjects> objects;
    std::unique_ptr<QWidget> window;
    MainLayoutView *layout = nullptr;
};

TEST_F(MainLayoutTest, PanelsStandInTheirOrderAndThePlayerBarSpansTheWidth)
{
    // Each panel as a rectangle in the layout's own coordinates.
    const QRect sidebar(layout->sidebar()->mapTo(layout, QPoint(0, 0)), layout->sidebar()->size());
    const QRect content(layout->contentArea()->mapTo(layout, QPoint(0, 0)), layout->contentArea()->size());
    const QRect inspector(layout->inspector()->mapTo(layout, QPoint(0, 0)), layout->inspector()->size());
    const QRect player(layout->playerBar()->mapTo(layout, QPoint(0, 0)), layout->playerBar()->size());

    EXPECT_EQ(sidebar.left(), 0);
    EXPECT_EQ(sidebar.width(), int(Theme::Layout::sidebarWidth));
    // QRect::right() is left plus width minus 1, so +2 leaves exactly one pixel column between
    // panels. For example, a sidebar at 0 with width w ends at w−1, and content starts at w+1.
    EXPECT_EQ(content.left(), sidebar.right() + 2) << "one divider between sidebar and content";
    EXPECT_EQ(inspector.left(), content.right() + 2) << "one divider between content and inspector";
    EXPECT_EQ(inspector.right(), layout->width() - 1);
    EXPECT_EQ(inspector.width(), int(Theme::Layout::inspectorWidth));
    EXPECT_EQ(sidebar.top(), 0);
    EXPECT_EQ(content.height(), sidebar.height());
    EXPECT_EQ(inspector.height(), sidebar.height());
    EXPECT_EQ(player.top(), sidebar.bottom() + 2) << "one divider above the player bar";
    EXPECT_EQ(player.left(), 0);
    EXPECT_EQ(player.width(), layout->width());
    EXPECT_EQ(player.bottom(), layout->height() - 1);

    const QImage image = test::grabWidget(*layout, QStringLiteral("main-layout"));
    // The divider's expected colour is the border colour composed over the base background.
    const QColor divider = test::over(Theme::Colors::border(), Theme::Colors::bgBase());
    // Samples one pixel inside each divider: at x = sidebar.right()+1, just left of the inspector,
    // and one row above the player bar.
    EXPECT_TRUE(test::colorNear(image.pixelColor(sidebar.right() + 1, 400), divider));
    EXPECT_TRUE(test::colorNear(image.pixelColor(inspector.left() - 1, 400), divider));
    EXPECT_TRUE(test::colorNear(image.pixelColor(700, player.top() - 1), divider));
    // The library screen's header stands on the content panel's own colour.
    EXPECT_TRUE(test::colorNear(image.pixelColor(content.left() + 5, content.top() + 5), Theme::Colors::bgPrimary()));
}

TEST_F(MainLayoutTest, EachSectionIsItsOwnScreenExceptFolderToFolder)
{
    struct Step {
        Nav section;
        bool freshScreen; // else the same screen, its search text kept
        Navigation::Kind branch;
        const char *what;
    };
    const QUrl one = fileURL(QStringLiteral("/m/One"));
    const QUrl two = fileURL(QStringLiteral("/m/Two"));
    using B = Navigation::Kind;
    // freshScreen false only for moves between folders; every other change must replace the
    // screen.
    const Step steps[] = {
        {Nav::folder(one), true, B::folder, "library to a folder"},
        {Nav::folder(two), false, B::folder, "folder to another folder"},
        {Nav::folder(one), false, B::folder, "and back"},
        {Nav::library(), true, B::library, "folder to the library"},
        {Nav::conversion(), true, B::conversion, "library to conversion"},
        {Nav::library(), true, B::library, "conversion back to the library"},
        {Nav::duplicates(), true, B::duplicates, "to duplicates"},
        {Nav::settings(), true, B::settings, "duplicates to settings"},
        {Nav::folder(two), true, B::folder, "settings to a folder"},
        {Nav::library(), true, B::library, "the library again"},
    };
    // A distinct text per step shows whether a kept field carries over the text typed before this
    // step.
    int typed = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // A QPointer, so that the deletion of the old screen can be seen.
        QPointer<QWidget> before = layout->sectionScreen();
        QLineEdit *field = searchField(before);
        const QString text = QStringLiteral("query %1").arg(++typed);
        if (field)
            field->setText(text);
        select(step.section);
        QWidget *after = layout->sectionScreen();
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(layout->branch(), step.branch);
        EXPECT_TRUE(after->isVisible());
        if (step.freshScreen) {
            EXPECT_NE(after, before.data());
            // select flushed deferred deletes, so a replaced screen is already gone here.
            EXPECT_TRUE(before.isNull()) << "the screen left behind is gone";
            if (QLineEdit *fresh = searchField(after)) {
                EXPECT_TRUE(fresh->text().isEmpty());
            }
        } else {
            EXPECT_EQ(after, before.data());
            ASSERT_NE(searchField(after), nullptr);
            EXPECT_EQ(searchField(after)->text(), text);
            // Where a screen exposes filterFolder, a kept screen must now point at the new folder.
            const QVariant folder = after->property("filterFolder");
            if (folder.isValid()) {
                EXPECT_EQ(folder.toUrl(), step.section.folderURL);
            }
        }
        if (step.branch == B::library || step.branch == B::folder) {
            EXPECT_NE(searchField(after), nullptr);
        }
    }
}

TEST_F(MainLayoutTest, DeleteAlertButtonsInOrderWithCancelAsEscape)
{
    importTracks();
    // Each appearance mode with each language, since both change the alert's texts and colours.
    for (AppearanceMode mode : {AppearanceMode::dark, AppearanceMode::light})
    for (AppLanguage lang : allAppLanguages()) {
        SCOPED_TRACE(rawValue(lang).toStdString() + (mode == AppearanceMode::dark ? " dark" : " light"));
        Appearance::shared().setMode(mode);
        objects->loc->setLang(lang);
        QMessageBox *alert = openDeleteAlert(QStringLiteral("/m/One"));
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        // The title, the text and the informative text all equal the localized text of one key.
        const QString title = objects->loc->text(QStringLiteral("Удалить папку"));
        EXPECT_EQ(alert->windowTitle(), title);
        EXPECT_EQ(alert->text(), title);
        EXPECT_EQ(alert->informativeText(), title) << "the message repeats the title";
        // Every label and button is read whole: the alert is as large as its texts need.
        test::grabWidget(*alert, QStringLiteral("delete-folder-alert-") + rawValue(lang) +
                                     (mode == AppearanceMode::dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        EXPECT_TRUE(test::textsWhole(*alert));
        auto *remove = alert->findChild<QPushButton *>(QStringLiteral("deleteFolderRemoveButton"));
        auto *trash = alert->findChild<QPushButton *>(QStringLiteral("deleteFolderTrashButton"));
        auto *cancel = alert->findChild<QPushButton *>(QStringLiteral("deleteFolderCancelButton"));
        ASSERT_TRUE(remove && trash && cancel);
        EXPECT_EQ(remove->text(), objects->loc->text(QStringLiteral("Убрать только из приложения")));
        EXPECT_EQ(trash->text(), objects->loc->text(QStringLiteral("Переместить в Корзину")));
        EXPECT_EQ(cancel->text(), objects->loc->text(QStringLiteral("Отмена")));
        // Left-to-right order in global coordinates: remove, then trash, then cancel.
        EXPECT_LT(remove->mapToGlobal(QPoint(0, 0)).x(), trash->mapToGlobal(QPoint(0, 0)).x());
        EXPECT_LT(trash->mapToGlobal(QPoint(0, 0)).x(), cancel->mapToGlobal(QPoint(0, 0)).x());
        // The design system's look: the application's icon, the Trash button in the destructive
        // colour, the others not.
        EXPECT_EQ(alert->icon(), QMessageBox::NoIcon);
        EXPECT_FALSE(alert->iconPixmap().isNull());
        const QColor red = Theme::Colors::destructive();
        // Only the trash button has pixels within 40 of the destructive colour.
        EXPECT_GT(test::pixelsNear(test::grabWidget(*trash, QStringLiteral("delete-folder-trash")), red, 40), 0);
        EXPECT_EQ(test::pixelsNear(test::grabWidget(*remove, QString()), red, 40), 0);
        EXPECT_EQ(test::pixelsNear(test::grabWidget(*cancel, QString()), red, 40), 0);
        EXPECT_EQ(alert->escapeButton(), cancel);
        // Cancel is both the escape and the default button, so neither Escape nor Return can
        // delete.
        EXPECT_EQ(alert->defaultButton(), cancel);
        QTest::keyClick(alert, Qt::Key_Escape);
        QApplication::processEvents();
        // Escape lowers the model's flag and the layout drops its alert.
        EXPECT_FALSE(objects->model().showingDeleteAlert());
        EXPECT_EQ(layout->deleteAlert(), nullptr);
    }
    // No iteration deleted anything.
    EXPECT_EQ(objects->model().library().size(), 3);
}

TEST_F(MainLayoutTest, EachWayOfClosingTheDeleteAlert)
{
    enum class How { remove, trash, cancel, escape, returnKey, returnOnTrash };
    struct Case {
        How how;
        int tracksLeft;
        int trashed;
        const char *what;
    };
    const Case cases[] = {
        {How::cancel, 3, 0, "cancel changes nothing"},
        {How::escape, 3, 0, "Escape is cancel"},
        {How::returnKey, 3, 0, "Return is cancel"},
        {How::returnOnTrash, 3, 0, "Return never moves to the Trash, even from its button"},
        {How::remove, 1, 0, "removed from the library only"},
        {How::trash, 1, 1, "moved to the Trash, then removed"},
    };
    // Each case rebuilds the objects and the window, so one case's deletion never carries into the
    // next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The window is dropped before objects is replaced, because the layout refers to the old
        // objects.
        window.reset();
        objects = std::make_unique<qvtest::MainObjects>();
        ASSERT_TRUE(objects->harness->waitRestored());
        window = std::make_unique<QWidget>();
        window->resize(1440, 900);
        layout = new MainLayoutView(objects->model(), *objects->queue, *objects->player, *objects->loc, window.get());
        layout->resize(window->size());
        window->show();
        importTracks();
        // Showing the folder about to be deleted tests whether its screen survives each outcome.
        select(Nav::folder(fileURL(QStringLiteral("/m/One"))));
        QPointer<QWidget> folderScreen = layout->sectionScreen();

        QMessageBox *alert = openDeleteAlert(QStringLiteral("/m/One"));
        ASSERT_NE(alert, nullptr);
        auto *trash = alert->findChild<QPushButton *>(QStringLiteral("deleteFolderTrashButton"));
        switch (c.how) {
        case How::remove:
            QTest::mouseClick(alert->findChild<QPushButton *>(QStringLiteral("deleteFolderRemoveButton")), Qt::LeftButton);
            break;
        case How::trash:
            QTest::mouseClick(trash, Qt::LeftButton);
            break;
        case How::cancel:
            QTest::mouseClick(alert->findChild<QPushButton *>(QStringLiteral("deleteFolderCancelButton")), Qt::LeftButton);
            break;
        case How::escape:
            QTest::keyClick(alert, Qt::Key_Escape);
            break;
        case How::returnKey:
            QTest::keyClick(alert, Qt::Key_Return);
            break;
        case How::returnOnTrash:
            trash->setFocus();
            // Return is sent to the focused trash button; the expected outcome is that nothing
            // changes.
            QTest::keyClick(trash, Qt::Key_Return);
            break;
        }
        EXPECT_FALSE(objects->model().showingDeleteAlert());
        // Closing the alert leaves folderToDelete as it was.
        EXPECT_EQ(objects->model().folderToDelete(), fileURL(QStringLiteral("/m/One"))) << "the alert leaves the folder";
        // The Trash's outcome is handled on a later turn.
        ASSERT_TRUE(qvtest::waitUntil([&] { return objects->model().library().size() == c.tracksLeft; },
                                      std::chrono::seconds(2)));
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // world->trashed is how many items were moved to the Trash, and only the trash case moves
        // one.
        EXPECT_EQ(objects->world->trashed.size(), c.trashed);
        // Fewer than 3 tracks means folder One was removed, so the layout falls back to a new
        // library screen.
        if (c.tracksLeft < 3) {
            EXPECT_EQ(layout->branch(), Navigation::Kind::library) << "the shown folder is gone";
            EXPECT_TRUE(folderScreen.isNull()) << "the library screen is built afresh";
        } else {
            EXPECT_EQ(layout->branch(), Navigation::Kind::folder);
            EXPECT_EQ(layout->sectionScreen(), folderScreen.data());
        }
        EXPECT_EQ(layout->deleteAlert(), nullptr);
    }
}

TEST_F(MainLayoutTest, DeleteAlertNeedsAFolderAndFollowsItsFlag)
{
    importTracks();
    objects->model().setShowingDeleteAlert(true);
    QApplication::processEvents();
    // The flag alone, with no folder set, builds no alert and leaves no message box visible.
    EXPECT_EQ(layout->deleteAlert(), nullptr) << "no folder, no alert";
    EXPECT_TRUE(QApplication::topLevelWidgets().size() >= 1);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox *>(w) && w->isVisible());

    objects->model().setFolderToDelete(fileURL(QStringLiteral("/m/Two")));
    QApplication::processEvents();
    QPointer<QMessageBox> alert = layout->deleteAlert();
    // Setting the folder while the flag is up opens the alert.
    ASSERT_FALSE(alert.isNull()) << "the folder arrives while the flag is up";

    // Lowered elsewhere: the alert closes, nothing is run.
    objects->model().setShowingDeleteAlert(false);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alert.isNull() || !alert->isVisible());
    EXPECT_EQ(layout->deleteAlert(), nullptr);
    // Closing the alert this way removes no track.
    EXPECT_EQ(objects->model().library().size(), 3);
}

TEST_F(MainLayoutTest, RenameSheetFollowsItsFlagAndRenamesInTheApp)
{
    importTracks();
    const QUrl one = fileURL(QStringLiteral("/m/One"));
    select(Nav::folder(one));
    QPointer<QWidget> folderScreen = layout->sectionScreen();
    // Search text that must survive an in-app rename.
    searchField(folderScreen)->setText(QStringLiteral("a"));

    AppViewModel &model = objects->model();
    RenameFolderSheet *sheet = openRenameSheet(one, QStringLiteral("One"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->folder(), one);
    EXPECT_EQ(sheet->newName(), QStringLiteral("One"));

    sheet->nameField()->setText(QStringLiteral("Favourites"));
    // The name field writes straight into the view model's newFolderName.
    EXPECT_EQ(model.newFolderName(), QStringLiteral("Favourites")) << "the typed name is the view model's";
    QTest::keyClick(sheet->nameField(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(model.showingRenameSheet());
    EXPECT_EQ(layout->renameSheet(), nullptr);
    // Escape closes the sheet without setting an alias.
    EXPECT_FALSE(model.folderAlias(one).has_value());

    model.setShowingRenameSheet(true);
    QApplication::processEvents();
    sheet = layout->renameSheet();
    ASSERT_NE(sheet, nullptr);
    // The reopened sheet shows the name typed before, since the model kept it.
    EXPECT_EQ(sheet->newName(), QStringLiteral("Favourites"));
    // The in-app button sets an alias and leaves the disk alone.
    QTest::mouseClick(sheet->inAppButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(model.showingRenameSheet());
    EXPECT_EQ(model.folderAlias(one), QStringLiteral("Favourites"));
    EXPECT_EQ(layout->sectionScreen(), folderScreen.data()) << "an alias keeps the folder's screen";
    EXPECT_EQ(searchField(folderScreen)->text(), QStringLiteral("a"));
}

TEST_F(MainLayoutTest, NoScreenRaisesTheLayoutsMinimum)
{
    // followWidth: the minimum hint takes the content's fixed width and a height of 0, ignoring
    // the content's 3000×3000 minimum.
    SlotHost host(SlotHost::followWidth);
    host.show();
    auto *wide = new QWidget;
    wide->setMinimumSize(3000, 3000);
    wide->setFixedWidth(300);
    host.setContent(wide);
    EXPECT_EQ(host.minimumSizeHint(), QSize(300, 0)) << "the width it follows, nothing of the height";
    wide->setFixedWidth(280);
    QApplication::processEvents();
    EXPECT_EQ(host.width(), 280) << "follows a later change";
    // followNone: no minimum at all, and the content is resized to fill the host.
    SlotHost free(SlotHost::followNone);
    free.show();
    // A screen whose own layout asks for far more room than the window has.
    auto *big = new QWidget;
    auto *bigLayout = new QVBoxLayout(big);
    auto *huge = new QWidget(big);
    huge->setFixedSize(3000, 3000);
    bigLayout->addWidget(huge);
    free.setContent(big);
    EXPECT_EQ(free.minimumSizeHint(), QSize(0, 0));
    free.resize(400, 300);
    EXPECT_EQ(big->size(), QSize(400, 300)) << "the content takes the host's rectangle";

    // For every kind of section, the layout's minimum must fit within 980×620.
    for (const Nav &section : {Nav::library(), Nav::conversion(), Nav::duplicates(), Nav::settings(),
                               Nav::folder(fileURL(QStringLiteral("/m/One")))}) {
        select(section);
        const QSize minimum = layout->minimumSizeHint();
        EXPECT_LE(minimum.width(), 980);
        EXPECT_LE(minimum.height(), 620);
    }
}

TEST_F(MainLayoutTest, RenamingTheShownFolderOnDiskKeepsItsScreenAndSearch)
{
    QTemporaryDir disk;
    // A real directory, so the on-disk rename actually moves it.
    ASSERT_TRUE(QDir(disk.path()).mkpath(QStringLiteral("Live")));
    const QString live = disk.filePath(QStringLiteral("Live"));
    ASSERT_TRUE(objects->harness->importAndWait(
        {fileURL(live + QStringLiteral("/a1.mp3")), fileURL(live + QStringLiteral("/a2.mp3"))}));
    AppViewModel &model = objects->model();
    const QUrl folder = fileURL(live);
    select(Nav::folder(folder));
    QPointer<QWidget> folderScreen = layout->sectionScreen();
    ASSERT_NE(searchField(folderScreen), nullptr);
    searchField(folderScreen)->setText(QStringLiteral("a"));

    RenameFolderSheet *sheet = openRenameSheet(folder, QStringLiteral("Live"));
    ASSERT_NE(sheet, nullptr);
    sheet->nameField()->setText(QStringLiteral("Studio"));
    // The on-disk button must be enabled for a folder that exists on disk.
    ASSERT_TRUE(sheet->onDiskButton()->isEnabled());
    QTest::mouseClick(sheet->onDiskButton(), Qt::LeftButton);
    QApplication::processEvents();
    // Deferred deletes are flushed, so a screen replaced by the rename would already be null
    // below.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_FALSE(model.showingRenameSheet());
    EXPECT_EQ(layout->renameSheet(), nullptr);
    const QString studio = disk.filePath(QStringLiteral("Studio"));
    EXPECT_TRUE(QFileInfo(studio).isDir());
    EXPECT_FALSE(QFileInfo::exists(live));
    // The section follows the folder to its new name: the same screen, pointed at it, with its
    // search text.
    ASSERT_EQ(model.selectedSection().kind, Nav::Kind::folder);
    // cleanPath removes path differences such as a trailing slash before comparing.
    EXPECT_EQ(QDir::cleanPath(model.selectedSection().folderURL.toLocalFile()), studio);
    EXPECT_EQ(layout->branch(), Navigation::Kind::folder);
    ASSERT_FALSE(folderScreen.isNull());
    EXPECT_EQ(layout->sectionScreen(), folderScreen.data());
    EXPECT_EQ(searchField(folderScreen)->text(), QStringLiteral("a"));
    auto *library = qobject_cast<LibraryView *>(folderScreen.data());
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->filterFolder().has_value());
    EXPECT_EQ(QDir::cleanPath(library->filterFolder()->toLocalFile()), studio);
    // The library's tracks now point into the renamed folder.
    EXPECT_EQ(objects->harness->libraryPaths(),
              (QStringList{studio + QStringLiteral("/a1.mp3"), studio + QStringLiteral("/a2.mp3")}));
}

} // namespace
