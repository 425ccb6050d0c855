/*
 * Tests the main window and the file choosers it opens. WindowTest builds MainObjects and a
 * MainWindow whose choosers are FakeImporters. It drives the window through the model's flags, key
 * shortcuts and the splash, checking sizes, menus, appearance and what survives the splash. The
 * WindowSizeTest and WindowImporterTest cases use no MainWindow instance: they call
 * MainWindow::openingSize, the name filters and the real DialogImporterPanels directly, typing or
 * setting names in the file dialog's fileNameEdit and checking the URLs passed to the callback.
 * The last test holds the library save at a gate and checks that closing waits for it.
 */
#include "MainScreensSupport.h"

#include "Core/Audio/SupportedAudioFormat.h"
#include "Features/Main/ContentView.h"
#include "Features/Main/MainLayoutView.h"
#include "Features/Main/MainWindow.h"
#include "Features/Splash/SplashView.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImage>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

using namespace qv;
using qvtest::fileURL;
using qvtest::searchField;
using Nav = Navigation;

namespace {

class WindowTest : public ::testing::Test {
protected:
    // The window is built but not shown, so a test can observe what happens before and at the
    // first show; a stored appearance is written before the settings exist.
    void open(std::optional<AppearanceMode> stored = std::nullopt)
    {
        objects = std::make_unique<qvtest::MainObjects>(stored);
        ASSERT_TRUE(objects->harness->waitRestored());
        window = std::make_unique<MainWindow>(objects->model(), *objects->queue, *objects->player, *objects->loc,
                                              *objects->settings, importers);
    }
    void showActive()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        // Waits for activation, not just exposure, because several tests send key clicks that need
        // the window active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override
    {
        // Window first, since it holds references into objects.
        window.reset();
        objects.reset();
    }

    qvtest::FakeImporters importers;
    std::unique_ptr<qvtest::MainObjects> objects;
    std::unique_ptr<MainWindow> window;
};

// Each case pairs available space with the expected opening size. 1920x1080 is capped at 1440x900,
// and 1600x700 keeps the capped width 1440 with the available height 700. 800x600 is raised to the
// 980x620 minimum even though that exceeds the space.
TEST(WindowSizeTest, OpensAtThePreferredSizeOrTheAvailableOne)
{
    const struct {
        QSize available, expected;
    } cases[] = {
        {{1920, 1080}, {1440, 900}},
        {{1440, 900}, {1440, 900}},
        {{1280, 800}, {1280, 800}},
        {{1600, 700}, {1440, 700}},
        {{800, 600}, {980, 620}}, // never below the minimum
    };
    for (const auto &c : cases)
        EXPECT_EQ(MainWindow::openingSize(c.available), c.expected) << c.available.width() << "x" << c.available.height();
}

TEST_F(WindowTest, TitleAndMinimumThatNoScreenRaises)
{
    open();
    showActive();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quorvel"));
    EXPECT_EQ(window->minimumSize(), QSize(980, 620));
    const QWidgetList tops = QApplication::topLevelWidgets();
    // Exactly one QMainWindow among the top-level widgets.
    EXPECT_EQ(std::count_if(tops.begin(), tops.end(), [](QWidget *w) { return qobject_cast<QMainWindow *>(w) != nullptr; }),
              1);
    // For each section, including a folder, the screen shown must not push the window's minimum
    // above 980x620.
    for (const Nav &section : {Nav::library(), Nav::conversion(), Nav::duplicates(), Nav::settings(),
                               Nav::folder(fileURL(QStringLiteral("/m/One")))}) {
        objects->model().setSelectedSection(section);
        // Events are processed after the switch and after the resize, so the new screen is laid
        // out before sizes are read.
        QApplication::processEvents();
        window->resize(980, 620);
        QApplication::processEvents();
        EXPECT_EQ(window->minimumSize(), QSize(980, 620));
        EXPECT_EQ(window->size(), QSize(980, 620));
        // The layout's total minimum fits inside the minimum window, so no section can force the
        // window larger.
        EXPECT_LE(window->layout()->totalMinimumSize().width(), 980);
        EXPECT_LE(window->layout()->totalMinimumSize().height(), 620);
        // The root view fills the window below the menu bar, the layout the root view.
        ContentView *content = window->contentView();
        EXPECT_EQ(content->mainLayout()->size(), content->size());
    }
    // 500x300 is clamped up to the minimum, while 2400x1500 is taken as asked.
    window->resize(500, 300);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(980, 620)) << "no smaller than the minimum";
    window->resize(2400, 1500);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(2400, 1500)) << "no upper bound";
}

TEST_F(WindowTest, CommandTextIsTheSameInEveryLanguage)
{
    open();
    const struct {
        AppLanguage lang;
        const char16_t *menuTitle;
    } cases[] = {{AppLanguage::ru, u"Файл"}, {AppLanguage::en, u"File"}, {AppLanguage::es, u"Archivo"}};
    for (const auto &c : cases) {
        // After each language change, both a freshly built menu and the window's existing one are
        // checked, so the window's menu must follow the change.
        objects->loc->setLang(c.lang);
        // Built afresh, and the window's own menu after the change.
        for (QMenu *menu : {buildFileMenu(objects->model(), *objects->loc, window.get()), window->fileMenu()}) {
            EXPECT_EQ(menu->title(), QString::fromUtf16(c.menuTitle));
            ASSERT_EQ(menu->actions().size(), 1);
            QAction *add = menu->actions().first();
            // The menu title follows the language, but the command's text and its Ctrl+O shortcut
            // stay the same in ru, en and es.
            EXPECT_EQ(add->text(), QString::fromUtf16(u"Add Audio Files\u2026"));
            EXPECT_EQ(add->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        }
    }
    // The bar holds a single menu, and it is the window's fileMenu.
    ASSERT_EQ(window->menuBar()->actions().size(), 1) << "one menu, with no command for another window";
    EXPECT_EQ(window->menuBar()->actions().first()->menu(), window->fileMenu());
}

TEST_F(WindowTest, CtrlOWhileTheSplashIsUpOpensTheAudioImporter)
{
    open();
    showActive();
    // The splash is up right after the first show, and the menu bar is hidden under it.
    ASSERT_NE(window->contentView()->splash(), nullptr);
    EXPECT_TRUE(window->contentView()->splash()->isVisible());
    EXPECT_FALSE(window->menuBar()->isVisible()) << "its command works with the menu bar hidden";

    // Ctrl+O reaches the window even with the menu bar hidden; it raises the model's importer flag
    // and opens one fake audio chooser.
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(objects->model().isImporterPresented());
    EXPECT_EQ(importers.count(false), 1);
    // Cancelled: the flag drops, nothing is imported.
    importers.answer(false, std::nullopt);
    EXPECT_FALSE(objects->model().isImporterPresented());
    // Queued work gets a turn before the counts are read, so zero means nothing was started, not
    // that it was still pending.
    QApplication::processEvents();
    EXPECT_EQ(objects->world->scanCalls, 0);
    EXPECT_EQ(objects->harness->finishedRuns(), 0);

    // The same command opens it again; a choice is passed on as it is.
    QApplication::setActiveWindow(window.get());
    // The window is reactivated first because the first chooser may have taken activation; the new
    // chooser is the second audio entry.
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(importers.count(false), 2);
    // One file and one folder: the fake answers with these URLs, and the run that follows adds
    // exactly these two paths.
    const QList<QUrl> chosen = {fileURL(QStringLiteral("/m/New/x.mp3")), fileURL(QStringLiteral("/m/New/Sub"))};
    importers.answer(false, chosen);
    EXPECT_FALSE(objects->model().isImporterPresented());
    // One finished run and one scan show that the choice was passed on unchanged; paths are sorted
    // because their order is not checked.
    ASSERT_TRUE(qvtest::waitUntil([&] { return objects->harness->finishedRuns() == 1; }));
    EXPECT_EQ(objects->world->scanCalls, 1);
    QStringList paths = objects->harness->libraryPaths();
    paths.sort();
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/m/New/Sub"), QStringLiteral("/m/New/x.mp3")}));
}

TEST_F(WindowTest, ImporterFlagsOpenAndCloseTheirChoosers)
{
    open();
    showActive();
    AppViewModel &model = objects->model();
    // The artwork flag opens an artwork chooser only; the audio count stays 0.
    model.setArtworkImporterPresented(true);
    EXPECT_EQ(importers.count(true), 1);
    EXPECT_EQ(importers.count(false), 0);
    // Raising the flag again while its chooser is open does not open another.
    model.setArtworkImporterPresented(true);
    EXPECT_EQ(importers.count(true), 1) << "raised again while open: still one";
    importers.answer(true, std::nullopt);
    // A cancel answered through the fake lowers the flag again.
    EXPECT_FALSE(model.isArtworkImporterPresented());

    // Lowered elsewhere while open: the chooser closes as cancelled.
    model.setImporterPresented(true);
    ASSERT_EQ(importers.count(false), 1);
    QPointer<QDialog> dialog = importers.opened.back().dialog;
    // Lowering the flag from the model closes the open chooser; FakeImporters deletes it with
    // deleteLater, so deferred deletes are flushed before the QPointer is checked.
    model.setImporterPresented(false);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(window->contentView()->audioImporter(), nullptr);
    // Closing this way counts as a cancel, so no scan starts.
    EXPECT_EQ(objects->world->scanCalls, 0);
    model.setImporterPresented(true);
    // count() includes the closed chooser, so 2 means a new one opened.
    EXPECT_EQ(importers.count(false), 2) << "and opens again";
}

TEST_F(WindowTest, LayoutAndItsSearchTextSurviveTheSplash)
{
    open();
    showActive();
    ContentView *content = window->contentView();
    // Guarded pointers let the test tell whether the layout, the screen and the splash are the
    // same objects after the splash, or deleted.
    QPointer<MainLayoutView> layout = content->mainLayout();
    QPointer<QWidget> screen = layout->sectionScreen();
    ASSERT_NE(searchField(screen), nullptr);
    // Text typed while the splash covers the layout.
    searchField(screen)->setText(QStringLiteral("under the splash"));
    QPointer<SplashView> splash = content->splash();
    ASSERT_FALSE(splash.isNull());
    EXPECT_TRUE(content->showSplash());
    EXPECT_EQ(splash->geometry(), content->rect()) << "the splash covers the whole content";
    EXPECT_FALSE(window->menuBar()->isVisible()) << "no menu strip above the splash";

    QSignalSpy finished(content, &ContentView::splashFinished);
    // Allows up to 6 seconds for the splash to end by itself.
    ASSERT_TRUE(finished.wait(6000));
    // The splash is removed with a deferred delete, so those deletes are flushed before its
    // QPointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(window->menuBar()->isVisible()) << "the menu comes with the working window";
    EXPECT_FALSE(content->showSplash());
    EXPECT_TRUE(splash.isNull()) << "removed";
    EXPECT_EQ(content->splash(), nullptr);
    EXPECT_EQ(content->findChildren<SplashView *>().size(), 0);
    // The same layout and screen objects remain and the search text is kept, so the splash's end
    // did not rebuild the content.
    EXPECT_EQ(content->mainLayout(), layout.data());
    EXPECT_EQ(layout->sectionScreen(), screen.data());
    EXPECT_EQ(searchField(screen)->text(), QStringLiteral("under the splash"));
}

TEST_F(WindowTest, StoredAppearanceIsAppliedWhenTheWindowFirstShows)
{
    // MainObjects sets dark first, so light here can only come from the stored value.
    open(AppearanceMode::light);
    // Building the window calls no appearance handler.
    EXPECT_TRUE(objects->appearanceCalls.empty()) << "nothing before the window shows";
    window->show();
    // The first show applies the stored mode once, through the settings' handler.
    QApplication::processEvents();
    ASSERT_EQ(objects->appearanceCalls.size(), 1u);
    EXPECT_EQ(objects->appearanceCalls[0], AppearanceMode::light);
    EXPECT_FALSE(Appearance::shared().isDark());
    window->hide();
    // A second show after hiding calls the handler no more.
    window->show();
    EXPECT_EQ(objects->appearanceCalls.size(), 1u) << "once, at the first show";
}

TEST(WindowImporterTest, AudioFilterTakesTheNineExtensionsInAnyCaseOrEverything)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf")));
    Localization loc(defaults);
    loc.setLang(AppLanguage::en);
    // Filters are read with English localization: an audio filter and a catch-all.
    const QStringList filters = audioImporterNameFilters(loc);
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("Audio Files (")));
    EXPECT_EQ(filters[1], QStringLiteral("All Files (*)"));
    // Takes the text between the first ( and the final ), so Audio Files (x y) gives x y, then
    // turns each space-separated pattern into a regex.
    const QString inside = filters[0].section(u'(', 1).chopped(1);
    QList<QRegularExpression> patterns;
    for (const QString &p : inside.split(u' '))
        patterns << QRegularExpression(QRegularExpression::wildcardToRegularExpression(p));
    auto matches = [&](const QString &name) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const QRegularExpression &r) { return r.match(name).hasMatch(); });
    };
    for (const char *name : {"a.wav", "a.wave", "a.aif", "a.aiff", "a.flac", "a.alac", "a.mp3", "a.aac", "a.m4a",
                             "B.WAV", "c.Mp3", "d.FlAc"}) {
        EXPECT_TRUE(matches(QString::fromLatin1(name))) << name;
        // The same names pass the app's own supported-path check, so the filter and that check
        // agree.
        EXPECT_TRUE(SupportedAudioFormat::isSupportedPath(QString::fromLatin1(name))) << name;
    }
    for (const char *name : {"a.ogg", "a.txt", "wav", "a.wav.part", "a.mp4"})
        EXPECT_FALSE(matches(QString::fromLatin1(name))) << name;
    // Nine patterns, one per extension.
    EXPECT_EQ(patterns.size(), 9);

    const QStringList images = artworkImporterNameFilters(loc);
    ASSERT_EQ(images.size(), 1) << "images only";
    EXPECT_TRUE(images[0].startsWith(QStringLiteral("Images (")));
    // The image filter uses the same any-case pattern helper, and no pattern ends in * before the
    // closing parenthesis, so there is no catch-all.
    EXPECT_TRUE(images[0].contains(anyCaseExtensionPattern(QStringLiteral("png"))));
    EXPECT_TRUE(images[0].contains(anyCaseExtensionPattern(QStringLiteral("jpg"))));
    EXPECT_FALSE(images[0].contains(u'*' + QStringLiteral(")")));
}

TEST(WindowImporterTest, EveryTypedNameCountsWhetherOrNotItsFolderHasLoaded)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf")));
    Localization loc(defaults);
    // Two folders: Shown holds nothing, and Music holds the files.
    QDir(dir.path()).mkpath(QStringLiteral("Shown"));
    QDir(dir.path()).mkpath(QStringLiteral("Music"));
    QStringList files;
    // Five empty files, track 0.wav to track 4.wav; because the names differ only in a rising
    // digit, creation order is sorted order, so the sorted result can be compared with files
    // directly.
    for (int i = 0; i < 5; ++i) {
        const QString file = dir.filePath(QStringLiteral("Music/track %1.wav").arg(i));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        files << file;
    }
    QWidget parent;
    parent.show();
    DialogImporterPanels panels(loc);
    struct Case {
        QString folder;        // the folder the chooser shows
        bool waitForTheFolder; // the folder's listing has arrived before the confirm
        const char *what;
    };
    // Every pairing of shown folder and timing; the names are full paths, so they must count
    // whether or not the chooser shows their folder or has finished listing it.
    const Case cases[] = {
        {dir.filePath(QStringLiteral("Shown")), false, "another folder, confirmed at once"},
        {dir.filePath(QStringLiteral("Shown")), true, "another folder, after it has loaded"},
        {dir.filePath(QStringLiteral("Music")), false, "their own folder, confirmed at once"},
        {dir.filePath(QStringLiteral("Music")), true, "their own folder, after it has loaded"},
    };
    // Each full path is put in double quotes and the paths are joined with spaces, the form in
    // which the name field takes several names.
    QStringList quoted;
    for (const QString &file : files)
        quoted << u'"' + file + u'"';
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The outer optional says the callback has run; the inner one separates a choice from a
        // cancel.
        std::optional<std::optional<QList<QUrl>>> result;
        QPointer<QDialog> dialog = panels.openAudioImporter(&parent, [&](std::optional<QList<QUrl>> chosen) { result = chosen; });
        auto *chooser = qobject_cast<AudioImporterDialog *>(dialog.data());
        ASSERT_NE(chooser, nullptr);
        auto *model = chooser->findChild<QFileSystemModel *>();
        ASSERT_NE(model, nullptr);
        // The spy is attached before setDirectory, so the listing signal for the shown folder is
        // not missed.
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        chooser->setDirectory(c.folder);
        auto *edit = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        // The chooser has the keyboard, as when a person types into it.
        chooser->activateWindow();
        QApplication::setActiveWindow(chooser);
        ASSERT_TRUE(QTest::qWaitForWindowActive(chooser));
        edit->setFocus();
        ASSERT_TRUE(qvtest::waitUntil([&] { return edit->hasFocus(); }));
        // Typed as a person does, one key at a time: the list follows what is typed.
        QTest::keyClicks(edit, quoted.join(u' '));
        if (c.waitForTheFolder) {
            ASSERT_TRUE(qvtest::waitUntil([&] {
                // Paths are compared after cleanPath, so differences in separators or a trailing
                // slash do not hide the loaded folder.
                for (const QList<QVariant> &args : loaded)
                    if (QDir::cleanPath(args.at(0).toString()) == QDir::cleanPath(c.folder))
                        return true;
                return false;
            }, std::chrono::seconds(30)));
        }
        // What the Open button and Return do.
        const QString typed = edit->text();
        // accept() takes the same path as the Open button and Return.
        chooser->accept();
        QApplication::processEvents();
        // The result is read only after processEvents, since the callback may run on a later turn.
        ASSERT_TRUE(result.has_value()) << "the chooser closed; typed: " << typed.toStdString();
        ASSERT_TRUE(result->has_value()) << "with a choice";
        QStringList paths;
        for (const QUrl &url : **result)
            paths << url.toLocalFile();
        paths.sort();
        EXPECT_EQ(paths, files) << "every typed name, none lost";
    }
}

// A person who starts typing the moment the chooser appears types into a window that does not
// have the keyboard focus yet (the window system gives it a moment later, or never without a
// window manager): the keys still reach the name field. Typed, then confirmed with Return, every
// name must count, and the field must still hold what was typed.
TEST(WindowImporterTest, TypedNamesCountWhenTheChooserHasNoFocusYet)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf")));
    Localization loc(defaults);
    QDir(dir.path()).mkpath(QStringLiteral("Shown"));
    QDir(dir.path()).mkpath(QStringLiteral("Music"));
    const QString music = dir.filePath(QStringLiteral("Music"));
    QStringList files;
    // Three empty files, take 0.wav to take 2.wav, already in sorted order.
    for (int i = 0; i < 3; ++i) {
        const QString file = music + QStringLiteral("/take %1.wav").arg(i);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        files << file;
    }
    QWidget parent;
    parent.show();
    DialogImporterPanels panels(loc);
    // Each name is quoted twice over: once as a full path and once as a bare file name relative to
    // the shown folder.
    QStringList absolute, relative;
    for (const QString &file : files) {
        absolute << u'"' + file + u'"';
        relative << u'"' + QFileInfo(file).fileName() + u'"';
    }
    struct Case {
        QString folder; // the folder the chooser shows, still loading when the typing starts
        QString typed;
        const char *what;
    };
    // Full paths must count whatever folder is shown; bare names are tried only with their own
    // folder shown.
    const Case cases[] = {
        {dir.filePath(QStringLiteral("Shown")), absolute.join(u' '), "full paths, another folder shown"},
        {music, absolute.join(u' '), "full paths, their own folder shown"},
        {music, relative.join(u' '), "names in the shown folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::optional<QList<QUrl>>> result;
        QPointer<QDialog> dialog = panels.openAudioImporter(&parent, [&](std::optional<QList<QUrl>> chosen) { result = chosen; });
        auto *chooser = qobject_cast<AudioImporterDialog *>(dialog.data());
        ASSERT_NE(chooser, nullptr);
        chooser->setDirectory(c.folder);
        auto *edit = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        // Shown, but the keyboard focus has not arrived: no events have run since it opened.
        ASSERT_TRUE(chooser->isVisible());
        // No event loop turn has run since the chooser opened, so the field lacks focus; QTest
        // still delivers the keys straight to it.
        ASSERT_FALSE(edit->hasFocus());
        QTest::keyClicks(edit, c.typed);
        // The field must keep every typed character, with none lost for want of focus.
        EXPECT_EQ(edit->text().toStdString(), c.typed.toStdString()) << "the field holds what was typed";
        // Return confirms, closing the chooser as the Open button would.
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_TRUE(qvtest::waitUntil([&] { return result.has_value(); })) << "Return closed the chooser";
        ASSERT_TRUE(result->has_value()) << "with a choice";
        QStringList paths;
        for (const QUrl &url : **result)
            paths << url.toLocalFile();
        paths.sort();
        EXPECT_EQ(paths, files) << "every typed name, none lost";
        // Deletes the closed chooser before the next case opens another.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(WindowImporterTest, AudioChooserTakesFilesAndFoldersInOneChoice)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf")));
    Localization loc(defaults);
    QDir(dir.path()).mkpath(QStringLiteral("Music/Album"));
    const QString music = dir.filePath(QStringLiteral("Music"));
    for (const char *name : {"Music/a.wav", "Music/b.mp3"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QWidget parent;
    parent.show();
    DialogImporterPanels panels(loc);

    struct Case {
        QString typed;
        std::optional<QStringList> chosen; // none: still open afterwards
        const char *what;
    };
    // Each case gives the expected paths, or nullopt when the chooser must stay open after
    // accept().
    const Case cases[] = {
        {QStringLiteral("\"%1/Album\" \"%1/a.wav\"").arg(music),
         QStringList{music + QStringLiteral("/Album"), music + QStringLiteral("/a.wav")}, "a folder and a file"},
        {QStringLiteral("\"a.wav\" \"b.mp3\""), QStringList{music + QStringLiteral("/a.wav"), music + QStringLiteral("/b.mp3")},
         "names in the shown folder"},
        {music + QStringLiteral("/Album"), QStringList{music + QStringLiteral("/Album")}, "one folder"},
        {music + QStringLiteral("/Album/"), std::nullopt, "a path ending in / goes into the folder"},
        {music + QStringLiteral("/missing.wav"), std::nullopt, "a name that does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::optional<QList<QUrl>>> result;
        QPointer<QDialog> dialog = panels.openAudioImporter(&parent, [&](std::optional<QList<QUrl>> chosen) { result = chosen; });
        ASSERT_FALSE(dialog.isNull());
        auto *chooser = qobject_cast<AudioImporterDialog *>(dialog.data());
        ASSERT_NE(chooser, nullptr);
        // Each chooser carries the localized title, accepts several existing entries and uses Qt's
        // own dialog, which the fileNameEdit lookup relies on.
        EXPECT_EQ(chooser->windowTitle(), QString::fromUtf16(u"Add Audio Files\u2026"));
        EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFiles);
        EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
        chooser->setDirectory(music);
        auto *edit = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        // setText rather than typing, since only what is confirmed matters here.
        edit->setText(c.typed);
        // A missing name makes the dialog warn in a box of its own; it is closed right away.
        QTimer::singleShot(300, &parent, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    box->close();
        });
        chooser->accept();
        QApplication::processEvents();
        // For a choice, the callback ran with exactly these paths, in any order.
        if (c.chosen) {
            ASSERT_TRUE(result.has_value());
            ASSERT_TRUE(result->has_value());
            QStringList paths;
            for (const QUrl &url : **result)
                paths << url.toLocalFile();
            QStringList expected = *c.chosen;
            paths.sort();
            expected.sort();
            EXPECT_EQ(paths, expected);
        } else {
            // The chooser is still open and the callback has not run; a reject then reports a
            // cancel, the empty inner optional.
            EXPECT_FALSE(result.has_value());
            ASSERT_FALSE(dialog.isNull());
            EXPECT_TRUE(dialog->isVisible());
            dialog->reject();
            ASSERT_TRUE(result.has_value());
            EXPECT_FALSE(result->has_value()) << "a cancel chooses nothing";
        }
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Once deferred deletes run, each closed chooser is gone.
        EXPECT_TRUE(dialog.isNull()) << "the chooser is deleted after it closed";
    }
}

TEST(WindowImporterTest, ArtworkChooserTakesOneImage)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf")));
    Localization loc(defaults);
    for (const char *name : {"a.png", "b.png"}) {
        // Two real 4x4 PNG files, so the image filter has something to list.
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(dir.filePath(QString::fromLatin1(name))));
    }
    QWidget parent;
    parent.show();
    DialogImporterPanels panels(loc);
    std::optional<std::optional<QList<QUrl>>> result;
    QPointer<QDialog> dialog = panels.openArtworkImporter(&parent, [&](std::optional<QList<QUrl>> chosen) { result = chosen; });
    auto *chooser = qobject_cast<QFileDialog *>(dialog.data());
    ASSERT_NE(chooser, nullptr);
    // Only one existing file may be chosen.
    EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFile);
    chooser->setDirectory(dir.path());
    // Named in the name field (selectFile() leaves the field alone once it has the keyboard focus).
    auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(dir.filePath(QStringLiteral("b.png")));
    dialog->accept(); // the file dialog's own confirm
    QApplication::processEvents();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    // Exactly one URL, the named file.
    EXPECT_EQ(**result, QList<QUrl>{QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.png")))});
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST(WindowImporterTest, ChoosersNeitherCreateNorRenameNorDelete)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf")));
    Localization loc(defaults);
    QWidget parent;
    parent.show();
    DialogImporterPanels panels(loc);
    // A folder chooser set up by the shared helper is checked alongside the two importers.
    QFileDialog folderChooser(&parent);
    configureFolderChooser(folderChooser, QStringLiteral("Выбрать"));
    folderChooser.open();
    EXPECT_EQ(folderChooser.fileMode(), QFileDialog::Directory);
    // The accept label is the one passed in.
    EXPECT_EQ(folderChooser.labelText(QFileDialog::Accept), QStringLiteral("Выбрать"));

    const struct {
        QDialog *dialog;
        const char *what;
    } cases[] = {
        {panels.openAudioImporter(&parent, {}), "audio importer"},
        {panels.openArtworkImporter(&parent, {}), "artwork importer"},
        {&folderChooser, "folder chooser"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.dialog, nullptr);
        EXPECT_TRUE(c.dialog->isVisible());
        // The listing's model refuses renames, deletions and drops; the new-folder button (whose
        // state the context menu's entry copies) and the menu's file actions are off.
        auto *model = c.dialog->findChild<QFileSystemModel *>();
        ASSERT_NE(model, nullptr);
        // The model is read-only, so renames, deletions and drops are refused.
        EXPECT_TRUE(model->isReadOnly());
        auto *newFolder = c.dialog->findChild<QToolButton *>(QStringLiteral("newFolderButton"));
        ASSERT_NE(newFolder, nullptr);
        EXPECT_FALSE(newFolder->isEnabled());
        // These actions are checked only if the dialog has created them.
        for (const char *name : {"qt_rename_action", "qt_delete_action"})
            if (auto *action = c.dialog->findChild<QAction *>(QString::fromLatin1(name))) {
                EXPECT_FALSE(action->isEnabled()) << name;
            }
        c.dialog->reject();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Passes the event on unchanged, so counting does not stop the painting.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Closing the window (its close button, Ctrl+Q) while the library is being saved waits for
// that save: the window stays up and live, says that it is saving, and closes once it is done.
TEST_F(WindowTest, ClosingWhileTheLibraryIsSavedWaitsForTheSave)
{
    // Two ways to close, as captureless lambdas converted to function pointers.
    const struct {
        const char *name;
        void (*close)(MainWindow &);
    } cases[] = {
        {"close", [](MainWindow &w) { w.close(); }},
        {"Ctrl+Q", [](MainWindow &w) { QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh objects and a fresh window; the window goes first since it
        // references objects.
        window.reset();
        objects.reset();
        qv::LibraryPersistenceSnapshot saved;
        saved.tracks = {qvtest::savedTrack(QStringLiteral("/m/a.mp3")), qvtest::savedTrack(QStringLiteral("/m/b.mp3"))};
        objects = std::make_unique<qvtest::MainObjects>();
        // Before the restore, which starts on a later turn.
        objects->world->stored = saved;
        ASSERT_TRUE(objects->harness->waitRestored());
        window = std::make_unique<MainWindow>(objects->model(), *objects->queue, *objects->player, *objects->loc,
                                              *objects->settings, importers);
        showActive();
        // Both saved tracks were restored.
        ASSERT_EQ(objects->model().library().size(), 2);

        // The gate holds any save at its start; removing a track then triggers a save, which waits
        // there.
        objects->world->gate.hold(QStringLiteral("save"));
        objects->model().setSelectedAudioFileIDs({objects->model().library()[0].id});
        objects->model().removeSelectedTracks();
        ASSERT_TRUE(qvtest::waitUntil([&] { return objects->world->gate.waiting(QStringLiteral("save")) == 1; }));

        // The close is held while the save waits: the window stays up, and the library status
        // says, in Russian, that it is saving before quitting.
        c.close(*window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(objects->model().libraryStatus()->message, QStringLiteral("Сохранение библиотеки перед выходом…"));
        PaintCounter counter;
        // Counting paints shows that the window still repaints, so the event loop is not blocked
        // while it waits.
        window->installEventFilter(&counter);
        window->update();
        EXPECT_TRUE(qvtest::waitUntil([&] { return counter.paints > 0; }));
        EXPECT_TRUE(window->isVisible());

        // Releasing the save lets it finish, after which the window closes by itself.
        objects->world->gate.release(QStringLiteral("save"));
        EXPECT_TRUE(qvtest::waitUntil([&] { return !window->isVisible(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(objects->world->stored);
        // The stored snapshot holds the one remaining track, so the held save is the one that
        // completed.
        EXPECT_EQ(objects->world->stored->tracks.size(), 1);
        // Removed before counter goes out of scope at the end of the pass.
        window->removeEventFilter(&counter);
    }
}
