/*
 * Tests SettingsView alone, against an AppSettings and a Localization over a UserDefaults file in
 * a temporary folder, with a FakeSettingsModel standing for the application state. storeRaw writes
 * a file as an earlier run would, load builds the settings from it, makeView shows a sized view,
 * and storedText reads a key back after a flush. The tests cover option labels per language, the
 * bitrate picker's enabling and opacity, stored values no option offers, the switches, auto-import
 * through a deferred chooser, the cache button's confirmation and cross-fade, retitling on a
 * language switch, long folder paths, the theme segment and line breaks after slashes.
 */
#include "UI/Appearance.h"
#include "Features/Settings/SettingsView.h"
#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"
#include "UI/Controls.h"
#include "UI/FormatLabels.h"
#include "UI/LanguageSwitcher.h"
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
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace qv;
using qv::test::colorNear;
using qv::test::grabWidget;

namespace {

// The application state's side of the screen, following the library view model's rules:
// switching on without a folder only opens the chooser; the chooser answers later (as a
// window-modal dialog does), with a folder (which also switches on) or not at all. Every call
// and every write is logged in order.
class FakeSettingsModel : public SettingsModel {
public:
    bool autoImportEnabled() const override { return enabled; }
    std::optional<QUrl> autoImportFolderURL() const override { return folder; }
    // Logs first, so a switch-on that only opens the chooser still leaves "setAutoImport on"
    // before "chooser"; in that case enabled stays as it is and no change is emitted.
    void setAutoImport(bool on) override
    {
        log << (on ? QStringLiteral("setAutoImport on") : QStringLiteral("setAutoImport off"));
        if (on && !folder) {
            chooseAutoImportFolder();
            return;
        }
        enabled = on;
        emit autoImportChanged();
    }
    void chooseAutoImportFolder() override
    {
        log << QStringLiteral("chooser");
        // The answer comes from a zero-delay single shot, so it lands only on a later event-loop
        // pass; with no chooserAnswer nothing changes and no signal fires, while a chosen folder
        // sets folder and enabled together.
        QTimer::singleShot(0, this, [this] {
            if (!chooserAnswer)
                return;
            folder = *chooserAnswer;
            enabled = true;
            emit autoImportChanged();
        });
    }
    // Only logs, so tests can see that the view forwards the default format as the queue's target,
    // and in which order.
    void setSelectedTargetFormat(ConversionSettings::OutputFormat format) override
    {
        log << QStringLiteral("target ") + rawValue(format);
    }
    // Lets a test change folder or enabled directly and then tell the view, as a real change
    // would.
    void publish() { emit autoImportChanged(); }

    bool enabled = false;
    std::optional<QUrl> folder;
    std::optional<QUrl> chooserAnswer; // none: the user cancels
    // Every call in order; tests compare the whole list, so an extra or reordered call fails.
    QStringList log;
};

class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts dark with animations off, so grabbed pixels and button texts do not
        // depend on an earlier test or a running fade.
        Appearance::shared().setMode(AppearanceMode::dark);
        StyledButton::setAnimationsEnabled(false);
    }
    // Appearance is shared, so dark is restored for the next test.
    void TearDown() override { Appearance::shared().setMode(AppearanceMode::dark); }

    // Each generation names its own file, e.g. defaults3.conf after the third storeRaw; load and
    // storedText use the current one.
    QString iniPath() const { return dir.filePath(QStringLiteral("defaults%1.conf").arg(generation)); }

    // Stored values as an earlier run left them (before the settings are loaded). Each call
    // starts a new file: QSettings caches files by name, size and time.
    void storeRaw(const QByteArray &general)
    {
        ++generation;
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes go under [General], the group in which QSettings keeps keys that have no
        // group.
        f.write("[General]\n" + general);
    }

    // A stored value as the file holds it once the domain has written it out.
    QString storedText(const QString &key) const
    {
        // A flush is needed only once settings exist; it puts values written through UserDefaults
        // into the file before a fresh QSettings reads it.
        if (defaults)
            defaults->flush();
        // A new QSettings for each call reads the file as it is now; a missing key reads as an
        // empty string.
        return QSettings(iniPath(), QSettings::IniFormat).value(key).toString();
    }

    // processors goes to AppSettings; with nothing stored, 6 processors give a parallelism of 5.
    // Defaults, settings and localization are rebuilt over the current file, so storeRaw must come
    // first.
    void load(int processors = 8)
    {
        defaults = std::make_shared<UserDefaults>(iniPath());
        settings = std::make_unique<AppSettings>(defaults, processors);
        settings->setAppearanceHandler([](AppearanceMode mode) { Appearance::shared().setMode(mode); });
        loc = std::make_unique<Localization>(defaults);
    }

    std::unique_ptr<SettingsView> makeView(int width = 760, int height = 1400)
    {
        // A view made without an explicit load uses the current generation's file, which may not
        // exist yet.
        if (!settings)
            load();
        // The fixture's settings, fake model and localization are handed in, and the view is
        // shown, so visibility checks and grabs see laid-out widgets.
        auto view = std::make_unique<SettingsView>(*settings, model, *loc);
        view->resize(width, height);
        view->show();
        QApplication::processEvents();
        return view;
    }

    // Every text the screen shows.
    static QStringList shownTexts(QWidget &view)
    {
        // Text blocks and buttons count only when visible to the view, so a hidden folder row adds
        // nothing; section labels, segment labels and every combo item are always taken.
        QStringList out;
        for (TextBlock *t : view.findChildren<TextBlock *>())
            if (t->isVisibleTo(&view))
                out << t->text();
        for (SectionLabel *s : view.findChildren<SectionLabel *>())
            out << s->text();
        for (StyledButton *b : view.findChildren<StyledButton *>())
            if (b->isVisibleTo(&view))
                out << b->text();
        for (SegmentedControl *c : view.findChildren<SegmentedControl *>())
            out << c->labels();
        for (QComboBox *box : view.findChildren<QComboBox *>())
            for (int i = 0; i < box->count(); ++i)
                out << box->itemText(i);
        return out;
    }

    static QStringList items(QComboBox *box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }

    static void clickCentre(QWidget *w)
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        // Events are pumped after the click, so slots queued by it have run before the test
        // checks.
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    int generation = 0;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<Localization> loc;
    // One fake model serves every view a test makes; tests reset its fields between cases.
    FakeSettingsModel model;
};

} // namespace

TEST_F(SettingsViewTest, OptionLabelsInEveryLanguage)
{
    // Loads first so that loc exists before the labels are asked for.
    load();
    using SR = ConversionSettings::SampleRate;
    using CL = ConversionSettings::ChannelLayout;
    struct Case {
        AppLanguage lang;
        const char *original;
        const char *stereo;
        const char *mono;
    };
    // Only the words for original, stereo and mono differ between languages; the frequency labels
    // read the same in all three.
    const Case cases[] = {
        {AppLanguage::ru, "Оригинал", "Стерео", "Моно"},
        {AppLanguage::en, "Original", "Stereo", "Mono"},
        {AppLanguage::es, "Original", "Estéreo", "Mono"},
    };
    for (const Case &c : cases) {
        loc->setLang(c.lang);
        EXPECT_EQ(sampleRateLabel(SR::original, *loc), QString::fromUtf8(c.original));
        EXPECT_EQ(sampleRateLabel(SR::hz44100, *loc), QStringLiteral("44.1 kHz"));
        EXPECT_EQ(sampleRateLabel(SR::hz48000, *loc), QStringLiteral("48 kHz"));
        EXPECT_EQ(sampleRateLabel(SR::hz96000, *loc), QStringLiteral("96 kHz"));
        EXPECT_EQ(channelLabel(CL::original, *loc), QString::fromUtf8(c.original));
        EXPECT_EQ(channelLabel(CL::stereo, *loc), QString::fromUtf8(c.stereo));
        EXPECT_EQ(channelLabel(CL::mono, *loc), QString::fromUtf8(c.mono));
    }
    EXPECT_EQ(bitrateLabel(320), QStringLiteral("320 kbps"));
    EXPECT_EQ(bitrateLabel(128), QStringLiteral("128 kbps"));
    EXPECT_EQ(parallelismLabel(6), QStringLiteral("6"));
    // A count beyond 32 bits still prints in full.
    EXPECT_EQ(parallelismLabel(5000000000LL), QStringLiteral("5000000000"));

    // The pickers offer exactly the options, in order.
    loc->setLang(AppLanguage::ru);
    auto view = makeView();
    EXPECT_EQ(items(view->formatPicker()), QStringList({"MP3", "WAV", "FLAC", "AIFF"}));
    EXPECT_EQ(items(view->bitratePicker()), QStringList({"320 kbps", "256 kbps", "192 kbps", "128 kbps"}));
    EXPECT_EQ(items(view->sampleRatePicker()), QStringList({"Оригинал", "44.1 kHz", "48 kHz", "96 kHz"}));
    EXPECT_EQ(items(view->channelsPicker()), QStringList({"Оригинал", "Стерео", "Моно"}));
    EXPECT_EQ(items(view->parallelismPicker()), QStringList({"1", "2", "3", "4", "6", "8"}));
    EXPECT_EQ(view->themeControl()->labels(), QStringList({"Система", "Светлая", "Тёмная"}));
    // Every combo box is 110 wide, the theme control 240 and the language switcher 150, whatever
    // texts they hold.
    for (QComboBox *box : view->findChildren<QComboBox *>())
        EXPECT_EQ(box->width(), 110) << box->objectName().toStdString();
    EXPECT_EQ(view->themeControl()->width(), 240);
    EXPECT_EQ(view->languageSwitcher()->width(), 150);
}

TEST_F(SettingsViewTest, BitratePickerFollowsTheDefaultFormat)
{
    using F = ConversionSettings::OutputFormat;
    struct Case {
        const char *stored;
        F format;
        bool enabled;
    };
    // Only MP3 enables the bitrate picker; formats are stored in lower case and shown in upper
    // case, e.g. flac shows FLAC.
    const Case cases[] = {{"mp3", F::mp3, true}, {"wav", F::wav, false}, {"flac", F::flac, false}, {"aiff", F::aiff, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(bitratePickerEnabled(c.format), c.enabled);
        // The stored bitrate, 192, is one of the options, so it is selected whether the picker is
        // enabled or not.
        storeRaw(QByteArray("defaultOutputFormat=") + c.stored + "\nmp3BitrateKbps=192\n");
        load();
        auto view = makeView();
        EXPECT_EQ(view->formatPicker()->currentText(), rawValue(c.format).toUpper());
        EXPECT_EQ(view->bitratePicker()->isEnabled(), c.enabled) << c.stored;
        // Enabled maps to opacity 1.0 and disabled to 0.5.
        EXPECT_DOUBLE_EQ(view->bitratePickerOpacity(), c.enabled ? 1.0 : 0.5) << c.stored;
        // Disabled or not, it shows the stored bitrate.
        EXPECT_EQ(view->bitratePicker()->currentText(), QStringLiteral("192 kbps"));
        // The row's texts keep their look.
        for (TextBlock *t : view->bitratePicker()->parentWidget()->findChildren<TextBlock *>())
            EXPECT_TRUE(t->isEnabled());
    }

    // Choosing MP3 (typing its first letter into the picker, as a user can) enables it at once.
    storeRaw("defaultOutputFormat=wav\nmp3BitrateKbps=192\n");
    load();
    auto view = makeView();
    // Typing m selects the first item that starts with m, which is MP3.
    QTest::keyClicks(view->formatPicker(), QStringLiteral("m"));
    QApplication::processEvents();
    EXPECT_EQ(settings->defaultOutputFormat(), F::mp3);
    EXPECT_TRUE(view->bitratePicker()->isEnabled());
    EXPECT_DOUBLE_EQ(view->bitratePickerOpacity(), 1.0);
    EXPECT_EQ(settings->mp3BitrateKbps(), 192);
    // A change made elsewhere shows here too.
    settings->setDefaultOutputFormat(F::aiff);
    // No event pump is needed: the view follows the settings change at once.
    EXPECT_EQ(view->formatPicker()->currentText(), QStringLiteral("AIFF"));
    EXPECT_FALSE(view->bitratePicker()->isEnabled());
}

TEST_F(SettingsViewTest, DisabledBitratePickerIsTheEnabledLookAtHalfOpacity)
{
    // The brightest point of the picker as the screen shows it, and the card behind it.
    const auto brightest = [&](const char *stored, QColor *behind) {
        storeRaw(QByteArray("defaultOutputFormat=") + stored + "\nmp3BitrateKbps=192\n");
        load();
        auto view = makeView();
        QComboBox *picker = view->bitratePicker();
        const QImage image = grabWidget(*view, QStringLiteral("bitrate-%1").arg(QLatin1String(stored)));
        const QRect box(picker->mapTo(view.get(), QPoint(0, 0)), picker->size());
        int best = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                best = std::max(best, image.pixelColor(x, y).green());
        *behind = image.pixelColor(box.left() - 4, box.center().y());
        return best;
    };
    QColor ground;
    const int enabled = brightest("mp3", &ground);
    // Both calls write ground; the compared value is the one from the second call.
    const int disabled = brightest("wav", &ground);
    ASSERT_GT(enabled, ground.green() + 60) << "the enabled picker stands out from the card";
    // At half opacity the disabled peak lies midway between the enabled peak and the card, e.g.
    // 200 over 100 gives 150, within 8.
    EXPECT_NEAR(disabled, (enabled + ground.green()) / 2.0, 8) << "half the enabled look over the card";
}

TEST_F(SettingsViewTest, DefaultFormatAlsoSelectsTheQueuesFormat)
{
    load();
    // Writes settings changes into the same log as the fake model, so the order of the two steps
    // is recorded.
    QObject::connect(settings.get(), &AppSettings::changed, &model, [this] {
        model.log << QStringLiteral("settings ") + rawValue(settings->defaultOutputFormat());
    });
    auto view = makeView();
    // Typing f selects FLAC, the only option that starts with f.
    QTest::keyClicks(view->formatPicker(), QStringLiteral("f"));
    QApplication::processEvents();
    // The settings change comes first, then the queue target; the reverse order fails.
    EXPECT_EQ(model.log, QStringList({"settings flac", "target flac"}));
    EXPECT_EQ(storedText(QStringLiteral("defaultOutputFormat")), QStringLiteral("flac"));
}

TEST_F(SettingsViewTest, StoredValuesOutsideTheOptionsShowNoSelection)
{
    // Six processors and nothing stored give a parallelism of 5, which no option offers.
    load(6);
    ASSERT_EQ(settings->maxParallelConversions(), 5);
    auto view = makeView();
    // A value no option offers shows index -1 and empty text, with no snap to the nearest option.
    EXPECT_EQ(view->parallelismPicker()->currentIndex(), -1);
    EXPECT_EQ(view->parallelismPicker()->currentText(), QString());
    EXPECT_EQ(settings->maxParallelConversions(), 5);
    defaults->flush();
    // Showing the view writes nothing: the value is still 5 and the file, if it exists at all,
    // holds no maxParallelConversions.
    EXPECT_FALSE(QFile::exists(iniPath()) && !storedText(QStringLiteral("maxParallelConversions")).isEmpty());
    grabWidget(*view, QStringLiteral("settings-parallelism-none"));

    // Picking an option writes it.
    QTest::keyClicks(view->parallelismPicker(), QStringLiteral("4"));
    QApplication::processEvents();
    EXPECT_EQ(settings->maxParallelConversions(), 4);
    EXPECT_EQ(view->parallelismPicker()->currentText(), QStringLiteral("4"));
    EXPECT_EQ(storedText(QStringLiteral("maxParallelConversions")), QStringLiteral("4"));

    // The same for any picker over a stored value it does not offer.
    view.reset();
    // 160 kbps and 12 are both outside the options, and settings keep them as stored.
    storeRaw("mp3BitrateKbps=160\nmaxParallelConversions=12\n");
    load();
    view = makeView();
    EXPECT_EQ(view->bitratePicker()->currentIndex(), -1);
    EXPECT_EQ(view->parallelismPicker()->currentIndex(), -1);
    EXPECT_EQ(settings->mp3BitrateKbps(), 160);
}

TEST_F(SettingsViewTest, SwitchesWriteTheirFieldAndShowItsValue)
{
    load();
    auto view = makeView();
    struct Case {
        ToggleSwitch *toggle;
        std::function<bool()> read;
        const char *key;
    };
    // Each case pairs a switch with its getter and its stored key; all three start on.
    const Case cases[] = {
        {view->preserveMetadataSwitch(), [&] { return settings->preserveMetadata(); }, "preserveMetadata"},
        {view->preserveArtworkSwitch(), [&] { return settings->preserveArtwork(); }, "preserveArtwork"},
        {view->preserveFolderStructureSwitch(), [&] { return settings->preserveFolderStructure(); },
         "preserveFolderStructure"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.read());
        EXPECT_TRUE(c.toggle->isOn());
        // A click turns the setting and the switch off together and writes false to the file.
        clickCentre(c.toggle);
        EXPECT_FALSE(c.read()) << c.key;
        EXPECT_FALSE(c.toggle->isOn()) << c.key;
        EXPECT_EQ(storedText(QString::fromLatin1(c.key)), QStringLiteral("false"));
    }
    // Changes made elsewhere show at once.
    settings->setPreserveArtwork(true);
    EXPECT_TRUE(view->preserveArtworkSwitch()->isOn());
    settings->setDefaultChannels(ConversionSettings::ChannelLayout::mono);
    EXPECT_EQ(view->channelsPicker()->currentText(), QStringLiteral("Моно"));
    settings->setDefaultSampleRate(ConversionSettings::SampleRate::hz48000);
    EXPECT_EQ(view->sampleRatePicker()->currentText(), QStringLiteral("48 kHz"));
}

TEST_F(SettingsViewTest, AutoImportSwitchOnlyShowsTheModel)
{
    const QUrl chosen = fileUrl(QStringLiteral("/music/incoming"));
    struct Case {
        const char *name;
        std::optional<QUrl> folder;
        bool enabled;
        std::optional<QUrl> answer;
        QStringList log;
        bool enabledAfter;
        bool rowAfter;
    };
    // Each case sets folder, enabled and the chooser's answer, clicks once, then checks the calls
    // logged, the switch and the folder row; without a folder, switching on only asks the chooser.
    const Case cases[] = {
        {"no folder, chooser cancelled", std::nullopt, false, std::nullopt, {"setAutoImport on", "chooser"}, false, false},
        {"no folder, folder chosen", std::nullopt, false, chosen, {"setAutoImport on", "chooser"}, true, true},
        {"folder set, switched on", chosen, false, std::nullopt, {"setAutoImport on"}, true, true},
        {"switched off, folder kept", chosen, true, std::nullopt, {"setAutoImport off"}, false, true},
    };
    load();
    for (const Case &c : cases) {
        model.folder = c.folder;
        model.enabled = c.enabled;
        model.chooserAnswer = c.answer;
        // The model member is shared across cases, so its log is cleared for each case.
        model.log.clear();
        auto view = makeView();
        EXPECT_EQ(view->autoImportSwitch()->isOn(), c.enabled) << c.name;
        EXPECT_EQ(view->folderRow()->isVisible(), c.folder.has_value()) << c.name;
        // A click with no pump afterwards, so a deferred chooser answer has not yet arrived when
        // the switch is checked.
        QTest::mouseClick(view->autoImportSwitch(), Qt::LeftButton, {}, view->autoImportSwitch()->rect().center());
        // While the chooser is open the switch shows the field as it still is.
        if (!c.folder) {
            EXPECT_FALSE(view->autoImportSwitch()->isOn()) << c.name;
        }
        // Two passes give the zero-delay answer, and the view's reaction to the change it emits,
        // time to run.
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(model.log, c.log) << c.name;
        EXPECT_EQ(view->autoImportSwitch()->isOn(), c.enabledAfter) << c.name;
        EXPECT_EQ(view->folderRow()->isVisible(), c.rowAfter) << c.name;
        if (c.rowAfter) {
            EXPECT_EQ(view->folderPathText()->text(), QStringLiteral("/music/incoming")) << c.name;
        }
    }

    // The folder button while switched off: choosing a folder there switches auto-import on.
    model.folder = fileUrl(QStringLiteral("/music/old"));
    model.enabled = false;
    model.chooserAnswer = chosen;
    model.log.clear();
    auto view = makeView();
    EXPECT_EQ(view->folderPathText()->text(), QStringLiteral("/music/old"));
    clickCentre(view->folderButton());
    // Polls for up to 2 s while the deferred answer switches the view on.
    QTRY_VERIFY_WITH_TIMEOUT(view->autoImportSwitch()->isOn(), 2000);
    // The folder button calls the chooser directly and never setAutoImport.
    EXPECT_EQ(model.log, QStringList({"chooser"}));
    EXPECT_EQ(view->folderPathText()->text(), QStringLiteral("/music/incoming"));
}

TEST_F(SettingsViewTest, CacheButtonClearsTheRowCachesAndConfirms)
{
    load();
    // A size the row cache holds: the file then grows, the cache keeps the old answer.
    const QString path = dir.filePath(QStringLiteral("sized.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(10, 'x'));
    }
    const QUrl url = fileUrl(path);
    ASSERT_EQ(RowContentCache::fileSize(url), 10);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(15, 'y'));
    }
    // The cached size stays 10 though the file now holds 25 bytes.
    ASSERT_EQ(RowContentCache::fileSize(url), 10);

    // A screen left during its confirmation: its pending reset must not outlive it, and the
    // next visit starts in the normal state.
    {
        auto first = makeView();
        clickCentre(first->cacheButton());
        // The view is destroyed at the closing brace while its confirmation is still pending.
        EXPECT_TRUE(first->isCacheCleared());
    }
    // The first view's click cleared the cache: the size read afresh is 25, and the file itself is
    // kept.
    EXPECT_EQ(RowContentCache::fileSize(url), 25);
    EXPECT_TRUE(QFile::exists(path));

    auto view = makeView();
    StyledButton *button = view->cacheButton();
    // A new view starts unconfirmed, though the last one was destroyed in the middle of its
    // confirmation.
    EXPECT_FALSE(view->isCacheCleared());
    EXPECT_EQ(button->text(), QStringLiteral("Очистить кеш"));
    EXPECT_EQ(button->symbol(), QStringLiteral("trash"));

    // Timed from the first press; the confirmation must end cacheConfirmationMs after that press,
    // not after the second.
    QElapsedTimer clock;
    clock.start();
    clickCentre(button);
    EXPECT_TRUE(view->isCacheCleared());
    EXPECT_EQ(button->text(), QStringLiteral("Кеш очищен"));
    EXPECT_EQ(button->symbol(), QStringLiteral("checkmark"));
    // The button stays enabled during the confirmation, so it can be pressed again.
    EXPECT_TRUE(button->isEnabled());

    // A second press 1 s later clears again; the first press's reset still ends the
    // confirmation.
    QTest::qWait(1000);
    clickCentre(button);
    EXPECT_TRUE(view->isCacheCleared());
    QTRY_VERIFY_WITH_TIMEOUT(!view->isCacheCleared(), 5000);
    const qint64 ended = clock.elapsed();
    // With the second press at about 1000 ms, the end must fall at or after cacheConfirmationMs
    // and before 1000 + cacheConfirmationMs, the point where a reset timed from the second press
    // would end.
    EXPECT_GE(ended, SettingsView::cacheConfirmationMs);
    EXPECT_LT(ended, 1000 + SettingsView::cacheConfirmationMs);
    EXPECT_EQ(button->text(), QStringLiteral("Очистить кеш"));
    EXPECT_EQ(button->symbol(), QStringLiteral("trash"));
}

TEST_F(SettingsViewTest, CacheButtonCrossFadesToItsConfirmationAndBack)
{
    load();
    auto view = makeView();
    // Animations go on only after the view is built and off again at the end; SetUp keeps them off
    // for the other tests.
    StyledButton::setAnimationsEnabled(true);
    StyledButton *button = view->cacheButton();
    clickCentre(button);
    // The new label is there at once and fades in over the old one.
    EXPECT_EQ(button->text(), QStringLiteral("Кеш очищен"));
    EXPECT_TRUE(button->isCrossFading());
    // Just after the click the fade is at 0 and lasts 150 ms; the 30 s limits only guard against a
    // fade that never ends.
    EXPECT_EQ(button->crossFadeProgress(), 0.0);
    EXPECT_EQ(button->crossFadeDuration(), 150);
    const QImage start = grabWidget(*button, QStringLiteral("cache-button-fading"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !button->isCrossFading(); }, std::chrono::seconds(30)));
    EXPECT_EQ(button->crossFadeProgress(), 1.0);
    // The end of the fade must look different from its start.
    EXPECT_NE(grabWidget(*button, QStringLiteral("cache-button-cleared")), start);

    // The reset fades back over 0.2 s.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !view->isCacheCleared(); }, std::chrono::seconds(30)));
    EXPECT_EQ(button->text(), QStringLiteral("Очистить кеш"));
    // The fade back to the normal label lasts 200 ms, longer than the 150 ms fade in.
    EXPECT_EQ(button->crossFadeDuration(), 200);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !button->isCrossFading(); }, std::chrono::seconds(30)));
    StyledButton::setAnimationsEnabled(false);
}

TEST_F(SettingsViewTest, LanguageSwitchInTheCardRetitlesEveryText)
{
    load();
    // A folder is set, so the folder row and its path are shown and counted.
    model.folder = fileUrl(QStringLiteral("/music/watched"));
    auto view = makeView();
    // Matches any character in the Cyrillic block, U+0400 to U+04FF.
    const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    const QStringList russian = shownTexts(*view);
    EXPECT_TRUE(russian.contains(QStringLiteral("Основные")));
    EXPECT_TRUE(russian.contains(QStringLiteral("Настройки сохраняются автоматически и применяются к новым конвертациям.")));

    LanguageSwitcher *switcher = view->languageSwitcher();
    // Segment 1 is English, 2 is Spanish and 0 is Russian, as the checks below show.
    QTest::mouseClick(switcher, Qt::LeftButton, {}, switcher->segmentRect(1).center().toPoint());
    QApplication::processEvents();
    ASSERT_EQ(loc->lang(), AppLanguage::en);
    const QStringList english = shownTexts(*view);
    for (const QString &t : english)
        EXPECT_FALSE(t.contains(cyrillic)) << t.toStdString();
    const char *expected[] = {
        "Settings", "General", "Library", "Appearance", "Conversion", "Language", "Interface language of the app.",
        "Artwork cache", "Frees memory used by artwork thumbnails. No files are deleted.", "Clear cache",
        "Auto-import from folder", "New audio files in the chosen folder are added to the library automatically.",
        "Folder", "Change…", "Theme", "Light or dark appearance, or match the system.", "System", "Light", "Dark",
        "Default format", "Format preselected in the conversion toolbar.", "MP3 bitrate",
        "Constant bitrate for MP3. Does not affect WAV/FLAC/AIFF.", "Preserve metadata",
        "Copy the source file's tags into the converted file.", "Preserve artwork",
        "Keep embedded cover art. Off removes it from the result.", "Preserve folder structure",
        "Recreate the source folder tree in the destination instead of a flat list.", "Sample Rate",
        "Sample rate of the output file.", "Channels", "Channel count of the output file.", "Simultaneous conversions",
        "How many files convert in parallel. Fewer is more stable, more is faster.", "Original", "Stereo", "Mono",
        "Settings are saved automatically and apply to new conversions.",
        // The same in every language.
        "MP3", "WAV", "FLAC", "AIFF", "320 kbps", "44.1 kHz", "48 kHz", "96 kHz", "1", "8", "/music/watched",
    };
    // A set, so only presence is checked here; count and order are left to the size check below.
    const QSet<QString> shown(english.begin(), english.end());
    for (const char *e : expected)
        EXPECT_TRUE(shown.contains(QString::fromUtf8(e))) << e;
    // Every shown text changed or is one of those that read the same in every language.
    EXPECT_EQ(english.size(), russian.size());

    QTest::mouseClick(switcher, Qt::LeftButton, {}, switcher->segmentRect(2).center().toPoint());
    QApplication::processEvents();
    const QStringList spanish = shownTexts(*view);
    for (const QString &t : spanish)
        EXPECT_FALSE(t.contains(cyrillic)) << t.toStdString();
    EXPECT_TRUE(spanish.contains(QStringLiteral("Ajustes")));
    EXPECT_TRUE(spanish.contains(QStringLiteral("Estéreo")));
    // The language choice is stored as its raw value, here es.
    EXPECT_EQ(storedText(QStringLiteral("appLanguage")), QStringLiteral("es"));

    QTest::mouseClick(switcher, Qt::LeftButton, {}, switcher->segmentRect(0).center().toPoint());
    QApplication::processEvents();
    // Back in Russian, the list matches the first one exactly, in the same order.
    EXPECT_EQ(shownTexts(*view), russian);

    // The cache confirmation follows the language too.
    clickCentre(view->cacheButton());
    EXPECT_EQ(view->cacheButton()->text(), QStringLiteral("Кеш очищен"));
    QTest::mouseClick(switcher, Qt::LeftButton, {}, switcher->segmentRect(1).center().toPoint());
    QApplication::processEvents();
    EXPECT_EQ(view->cacheButton()->text(), QStringLiteral("Cache cleared"));
}

TEST_F(SettingsViewTest, LongFolderPathGrowsItsRow)
{
    load();
    model.folder = fileUrl(QStringLiteral("/music/short"));
    auto view = makeView(760, 1400);
    QWidget *row = view->folderRow();
    const int shortHeight = row->height();
    EXPECT_EQ(view->folderPathText()->lineCount(), 1);

    QString longPath;
    // 24 segments of 28 or 29 characters make a path of about 690 characters, far wider than the
    // row.
    for (int i = 0; i < 24; ++i)
        longPath += QStringLiteral("/a-rather-long-folder-name-%1").arg(i);
    model.folder = fileUrl(longPath);
    // The fake is changed directly and then published; several passes let the relayout settle.
    model.publish();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    grabWidget(*view, QStringLiteral("settings-long-path"));

    TextBlock *path = view->folderPathText();
    EXPECT_EQ(path->text(), longPath);
    EXPECT_GE(path->lineCount(), 3);
    // The whole text has room: the block is as tall as its lines need, and the row grew with it.
    EXPECT_GE(path->height(), path->heightForWidth(path->width()));
    // Going from one line to at least three means the row grew by about two line heights; 2 pixels
    // of slack allow for rounding.
    EXPECT_GE(row->height(), shortHeight + 2 * QFontMetrics(path->textFont()).height() - 2);
    // The button stays at the trailing edge, centred on the row, clear of the text.
    StyledButton *button = view->folderButton();
    EXPECT_EQ(button->geometry().right(), row->rect().right());
    EXPECT_NEAR(button->geometry().center().y(), row->rect().center().y(), 1);
    // At least 12 pixels must lie between the text's trailing edge and the button.
    EXPECT_LE(path->mapTo(row, QPoint(path->width(), 0)).x() + 12, button->geometry().left());
    // The column is at most 560 wide, at the leading edge, with nothing scrolled sideways.
    QWidget *column = view->findChild<QWidget *>(QStringLiteral("settingsColumn"));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->width(), 560);
    EXPECT_EQ(column->x(), 0);
}

TEST_F(SettingsViewTest, ThemeSegmentAppliesTheAppearanceAtOnce)
{
    load();
    auto view = makeView(760, 700);
    // Index 2 is Dark, matching the mode SetUp sets.
    EXPECT_EQ(view->themeControl()->selectedIndex(), 2);
    const QImage dark = grabWidget(*view, QStringLiteral("settings-dark"));
    EXPECT_TRUE(colorNear(dark.pixelColor(4, 4), colorFromHex(u"#0E0E11")));

    SegmentedControl *theme = view->themeControl();
    QTest::mouseClick(theme, Qt::LeftButton, {}, theme->segmentRect(1).center().toPoint());
    QApplication::processEvents();
    EXPECT_EQ(settings->appearance(), AppearanceMode::light);
    EXPECT_EQ(storedText(QStringLiteral("appearanceMode")), QStringLiteral("light"));
    EXPECT_EQ(theme->selectedIndex(), 1);
    EXPECT_FALSE(Appearance::shared().isDark());
    const QImage light = grabWidget(*view, QStringLiteral("settings-light"));
    EXPECT_TRUE(colorNear(light.pixelColor(4, 4), colorFromHex(u"#FAFBFC")));
    // Inside the scrolled column too (below the title bar and its rule).
    const QPoint inColumn = view->scrollArea()->mapTo(view.get(), QPoint(view->scrollArea()->width() - 40, 6));
    EXPECT_TRUE(colorNear(light.pixelColor(inColumn), colorFromHex(u"#FAFBFC")));
}

namespace {

// A list of names joined by slashes is never broken after one of its slashes, whatever the
// width and the language.
TEST_F(SettingsViewTest, SlashedNamesStayTogetherOnTheirLine)
{
    // Three window widths for each language; the view gets the window width less fixed amounts,
    // e.g. 980 gives 446.
    for (AppLanguage lang : allAppLanguages())
        for (int window : {980, 1100, 1440}) {
            SCOPED_TRACE(testing::Message() << rawValue(lang).toStdString() << ", " << window << " px");
            // A new view per case; makeView loads only once, so settings and localization are
            // reused.
            auto view = makeView(window - 232 - 300 - 2);
            // The language is set after the view exists, so its texts are retitled in place.
            loc->setLang(lang);
            QApplication::processEvents();
            int checked = 0;
            for (TextBlock *block : view->findChildren<TextBlock *>()) {
                // Only visible blocks containing WAV/FLAC/AIFF are checked, and at least one must
                // be found per case, so the test cannot pass with nothing checked.
                if (!block->isVisible() || !block->text().contains(QStringLiteral("WAV/FLAC/AIFF")))
                    continue;
                ++checked;
                const QStringList lines = block->lines();
                for (const QString &line : lines)
                    EXPECT_FALSE(line.trimmed().endsWith(u'/')) << lines.join(u'|').toStdString();
            }
            EXPECT_GT(checked, 0);
        }
}

} // namespace
