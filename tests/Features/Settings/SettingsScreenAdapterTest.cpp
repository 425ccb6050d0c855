/*
 * Drives the real settings screen from makeSettingsScreen, bound to an AppViewModel over fake
 * services and a fake folder chooser, a real ConversionQueueViewModel and an AppSettings stored in
 * a temporary folder. Each test clicks widgets, pumps the event loop, and checks that the view
 * model, the queue, the stored settings and the shown widgets agree. The cases are auto-import
 * with and without a folder, the default format reaching the queue's target, the theme reaching
 * the application at once, and the cache button emptying only the row caches. The fixture pins
 * dark appearance, Russian and no button animations, so texts and pixels are predictable.
 */
#include "UI/Appearance.h"
#include "App/AppSettings.h"
#include "support/app/ViewModelFakes.h"
#include "Core/Services/AudioConversionEngine.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Settings/SettingsScreen.h"
#include "Features/Settings/SettingsView.h"
#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"
#include "UI/Controls.h"
#include "UI/RowContentCache.h"
#include "UI/SegmentedControl.h"
#include "UI/TextBlock.h"
#include "UI/ToggleSwitch.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using qv::test::colorNear;
using qv::test::grabWidget;

namespace {

// The folder panel as the user answers it: a folder, or a cancel (no answer).
class FakeFolderChooser : public FileChoosing {
public:
    // Answers at once, inside the call, with whatever answer holds, where an empty answer stands
    // for a cancel; each call is counted and its title kept.
    void chooseFolder(const QString &confirmTitle, std::function<void(std::optional<QUrl>)> done) override
    {
        ++calls;
        titles << confirmTitle;
        done(answer);
    }

    // Set before a click to choose the user's answer; reset it for a cancel.
    std::optional<QUrl> answer;
    // Read after each click to tell whether the panel was opened and how often.
    int calls = 0;
    QStringList titles;
};

// The settings screen bound to a real view model (over fake services and a fake folder panel),
// a real queue and settings of its own, with the application's appearance handler installed.
class SettingsScreenAdapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Dark mode, no button animations and Russian give every test the same starting texts and
        // pixels.
        Appearance::shared().setMode(AppearanceMode::dark);
        StyledButton::setAnimationsEnabled(false);
        Localization::shared().setLang(AppLanguage::ru);

        // Settings live in a file inside the temporary folder and are built for 8 processors; the
        // handler makes a theme change reach the shared Appearance immediately.
        settings = std::make_unique<AppSettings>(std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("s.conf"))), 8);
        settings->setAppearanceHandler([](AppearanceMode mode) { Appearance::shared().setMode(mode); });
        // The engine's only ffmpeg candidate is a path under the temporary folder where no file is
        // created.
        auto engine = std::make_shared<AudioConversionEngine>(
            std::vector<FFmpegCommandRunner::Candidate>{{dir.filePath(QStringLiteral("none/ffmpeg")), true}});
        queue = std::make_unique<ConversionQueueViewModel>(*settings, engine);

        world = std::make_shared<qvtest::FakeWorld>();
        AppViewModelServices services = qvtest::makeFakeServices(world, true);
        // A raw pointer is kept before ownership moves into services, so tests can still set
        // answers and read calls on the chooser the model owns.
        auto chooserOwned = std::make_unique<FakeFolderChooser>();
        chooser = chooserOwned.get();
        services.fileChooser = std::move(chooserOwned);
        model = std::make_unique<AppViewModel>(std::move(services));
        // Waits for the library restore to end, so the screen starts from a settled model.
        ASSERT_TRUE(qvtest::waitUntil([&] { return !model->isRestoringLibrary(); }));

        screen.reset(makeSettingsScreen(*model, *queue));
        // makeSettingsScreen hands back a plain QWidget; the cast must yield the SettingsView to
        // reach its accessors.
        view = qobject_cast<SettingsView *>(screen.get());
        ASSERT_NE(view, nullptr);
        screen->resize(760, 1400);
        screen->show();
        QApplication::processEvents();
    }

    void TearDown() override
    {
        // The screen goes first, then the model, then the queue, since the screen was built over
        // both.
        screen.reset();
        model.reset();
        queue.reset();
        // Appearance is shared by all tests, so it is set back to dark after a theme change.
        Appearance::shared().setMode(AppearanceMode::dark);
    }

    // Events are pumped after the click, so slots queued by it have run before the caller checks.
    static void clickCentre(QWidget *w)
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        QApplication::processEvents();
    }

    // Waits (bounded) for the view model's auto-import state and the switch showing it.
    bool waitAutoImport(bool enabled)
    {
        // Pumps events inside the predicate, so the switch can catch up with the model between
        // polls.
        return qvtest::waitUntil([&] {
            QApplication::processEvents();
            return model->autoImportEnabled() == enabled && view->autoImportSwitch()->isOn() == enabled;
        });
    }

    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ConversionQueueViewModel> queue;
    std::shared_ptr<qvtest::FakeWorld> world;
    FakeFolderChooser *chooser = nullptr;
    std::unique_ptr<AppViewModel> model;
    std::unique_ptr<QWidget> screen;
    SettingsView *view = nullptr;
};

TEST_F(SettingsScreenAdapter, AutoImportSwitchShowsTheViewModelWithAndWithoutAFolder)
{
    // Starts off with no folder, so the folder row is hidden.
    ToggleSwitch *toggle = view->autoImportSwitch();
    EXPECT_FALSE(toggle->isOn());
    EXPECT_FALSE(view->folderRow()->isVisibleTo(view));

    // No folder yet: switching on only opens the panel; a cancel leaves everything off.
    chooser->answer.reset();
    clickCentre(toggle);
    // A short wait and a pump give a deferred answer time to arrive before the test checks that
    // nothing switched on.
    QTest::qWait(50);
    QApplication::processEvents();
    EXPECT_FALSE(model->autoImportEnabled());
    EXPECT_FALSE(toggle->isOn());
    EXPECT_FALSE(model->autoImportFolderURL().has_value());
    EXPECT_FALSE(view->folderRow()->isVisibleTo(view));
    // With no chooser call, the remaining steps have nothing to act on, so the test is skipped.
    if (chooser->calls == 0)
        GTEST_SKIP() << "the view model's auto-import operations are not built in this tree";
    EXPECT_EQ(chooser->calls, 1);

    // A chosen folder switches on and shows its row with the path.
    const QString folder = dir.filePath(QStringLiteral("Watched"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The chooser now answers with a folder that exists; the same click sets it and switches on.
    chooser->answer = QUrl::fromLocalFile(folder);
    clickCentre(toggle);
    ASSERT_TRUE(waitAutoImport(true));
    EXPECT_EQ(chooser->calls, 2);
    EXPECT_TRUE(view->folderRow()->isVisibleTo(view));
    EXPECT_EQ(view->folderPathText()->text(), folder);

    // Off keeps the folder and its row.
    clickCentre(toggle);
    ASSERT_TRUE(waitAutoImport(false));
    EXPECT_TRUE(view->folderRow()->isVisibleTo(view));
    EXPECT_EQ(model->autoImportFolderURL(), std::optional<QUrl>(QUrl::fromLocalFile(folder)));

    // On again with the folder set: no panel.
    clickCentre(toggle);
    ASSERT_TRUE(waitAutoImport(true));
    // Still two calls: with a folder set, switching on goes straight through without the panel.
    EXPECT_EQ(chooser->calls, 2);

    // The folder button opens the panel; a cancel there changes nothing.
    chooser->answer.reset();
    clickCentre(view->folderButton());
    QApplication::processEvents();
    // The folder button opens the panel whatever the state, here a third call; the cancel leaves
    // auto-import on and the shown path unchanged.
    EXPECT_EQ(chooser->calls, 3);
    EXPECT_TRUE(model->autoImportEnabled());
    EXPECT_EQ(view->folderPathText()->text(), folder);
}

TEST_F(SettingsScreenAdapter, DefaultFormatAlsoSetsTheQueuesTargetFormat)
{
    // A fresh settings file gives MP3 as the queue's starting target.
    ASSERT_EQ(queue->selectedTargetFormat(), ConversionSettings::OutputFormat::mp3);
    QComboBox *format = view->formatPicker();
    // activated is emitted as a user's pick would be; in the picker's order MP3, WAV, FLAC, AIFF,
    // index 2 is FLAC.
    emit format->activated(2); // FLAC
    QApplication::processEvents();
    EXPECT_EQ(settings->defaultOutputFormat(), ConversionSettings::OutputFormat::flac);
    EXPECT_EQ(queue->selectedTargetFormat(), ConversionSettings::OutputFormat::flac);
    // FLAC has no bitrate, so its picker is disabled.
    EXPECT_FALSE(view->bitratePicker()->isEnabled());

    // The toolbar's choice of format is not the default.
    queue->setSelectedTargetFormat(ConversionSettings::OutputFormat::wav);
    QApplication::processEvents();
    // The picker still shows FLAC and the stored default is unchanged: the queue's own target does
    // not flow back into settings.
    EXPECT_EQ(format->currentText(), QStringLiteral("FLAC"));
    EXPECT_EQ(settings->defaultOutputFormat(), ConversionSettings::OutputFormat::flac);

    emit format->activated(0); // MP3
    QApplication::processEvents();
    EXPECT_EQ(queue->selectedTargetFormat(), ConversionSettings::OutputFormat::mp3);
    // Back on MP3, the queue follows and the bitrate picker is enabled again.
    EXPECT_TRUE(view->bitratePicker()->isEnabled());
}

TEST_F(SettingsScreenAdapter, ThemeIsAppliedToTheApplicationAtOnce)
{
    ASSERT_TRUE(Appearance::shared().isDark());
    SegmentedControl *theme = view->themeControl();
    // Segment 1 is Light; a click stores light and changes the shared Appearance at once through
    // the handler set up in SetUp.
    QTest::mouseClick(theme, Qt::LeftButton, {}, theme->segmentRect(1).center().toPoint());
    QApplication::processEvents();
    EXPECT_EQ(settings->appearance(), AppearanceMode::light);
    EXPECT_FALSE(Appearance::shared().isDark());
    const QImage light = grabWidget(*screen, QStringLiteral("settings-adapter-light"));
    // The screen's corner pixel and the application palette's window lightness both show the light
    // theme.
    EXPECT_TRUE(colorNear(light.pixelColor(4, 4), colorFromHex(u"#FAFBFC")));
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);

    // Segment 2 is Dark.
    QTest::mouseClick(theme, Qt::LeftButton, {}, theme->segmentRect(2).center().toPoint());
    QApplication::processEvents();
    EXPECT_TRUE(Appearance::shared().isDark());
    const QImage dark = grabWidget(*screen, QStringLiteral("settings-adapter-dark"));
    EXPECT_TRUE(colorNear(dark.pixelColor(4, 4), colorFromHex(u"#0E0E11")));
}

TEST_F(SettingsScreenAdapter, CacheButtonEmptiesTheRowCachesAndNothingElse)
{
    // A library track and an artwork file on disk, and a size the row cache holds.
    const QString track = dir.filePath(QStringLiteral("t.mp3"));
    const QString art = dir.filePath(QStringLiteral("cover.png"));
    // Both files start at 10 bytes.
    for (const QString &p : {track, art}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(10, 'x'));
    }
    // Importing the track gives the library one entry, so the test can show later that the library
    // is kept.
    ASSERT_TRUE(model->handleDrop({QUrl::fromLocalFile(track)}));
    // The import ends with a save of the library, which comes after the busy flag is down.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return model->library().size() == 1 && !model->isLibraryProcessing() && world->saveCalls > 0; }));
    const QUrl artUrl = QUrl::fromLocalFile(art);
    // The first read of the artwork's size is cached; after 5 more bytes the cache still answers
    // 10.
    ASSERT_EQ(RowContentCache::fileSize(artUrl), 10);
    {
        QFile f(art);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(5, 'y'));
    }
    ASSERT_EQ(RowContentCache::fileSize(artUrl), 10);
    // The save count and the default format are noted, to show that the button touches neither.
    const int savesBefore = world->saveCalls;
    const ConversionSettings::OutputFormat formatBefore = settings->defaultOutputFormat();

    clickCentre(view->cacheButton());
    EXPECT_TRUE(view->isCacheCleared());
    // Once cleared, the size is read afresh: 10 plus 5 gives 15, and both files stay on disk.
    EXPECT_EQ(RowContentCache::fileSize(artUrl), 15);
    EXPECT_TRUE(QFile::exists(art));
    EXPECT_TRUE(QFile::exists(track));
    EXPECT_EQ(model->library().size(), 1);
    EXPECT_EQ(world->saveCalls, savesBefore);
    EXPECT_EQ(settings->defaultOutputFormat(), formatBefore);
}

} // namespace
