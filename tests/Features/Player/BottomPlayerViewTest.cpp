/*
 * Widget tests for the bottom player bar. Each test gets a fresh fake library world, a harness
 * that restores the app model, file-backed settings, a conversion queue whose converter program
 * does not exist, and a player model over a recording fake backend with a gated waveform analyzer.
 * A test imports tracks, builds the bar with makeView, and drives it through selection, play
 * requests, mouse input and queue jobs. It then compares the bar's widgets, the fake player's log
 * and grabbed pixels with expected values. The player model mirrors the engine one event-loop turn
 * late, so tests call settleMirrors before comparing mirrored state. Waveforms arrive only when a
 * test answers the analyzer. Free-standing tests at the end cover the technical-line and queue
 * text helpers and the time labels of a lone waveform well.
 */
#include "App/AppSettings.h"
#include "App/AppViewModel.h"
#include "UI/Appearance.h"
#include "support/app/ViewModelFakes.h"
#include "Core/Services/AudioConversionEngine.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Player/BottomPlayerView.h"
#include "Features/Player/EnergyWaveformView.h"
#include "Features/Player/ViewModel/PlayerViewModel.h"
#include "Features/Player/ViewModel/PlayerWiring.h"
#include "Platform/UserDefaults.h"
#include "Core/Localization/Localization.h"
#include "UI/RowContentCache.h"
#include "WidgetProbe.h"
#include "support/AsyncTest.h"
#include "support/CoverReaderProbe.h"
#include "support/FakePlayback.h"
#include "support/GatedWaveform.h"
#include "support/TagWriterFixtures.h"

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPromise>
#include <QSlider>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace qv;
using qvtest::fileURL;

namespace {

// Players that only record what they are asked to do, each 12.5 s long; the test ends the
// track through its observer.
using PlayerLog = qvtest::FakePlaybackLog;
using FakeItem = qvtest::FakePlaybackItem;
using FakeBackend = qvtest::FakePlaybackBackend;

using GatedAnalyzer = qvtest::GatedWaveform;

using qvtest::spin;

// Builds a synthetic mouse event at horizontal offset x and hands it to the widget; the event's
// button is always left, while buttons gives the held state, so a release or a hover passes
// Qt::NoButton.
void sendMouse(QWidget *widget, QEvent::Type type, double x, Qt::MouseButtons buttons)
{
    // The point sits at the vertical centre, so it stays inside the widget whatever its height and
    // only x decides where a seek lands.
    const QPointF local(x, widget->height() / 2.0);
    QMouseEvent event(type, local, widget->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    // sendEvent runs the handler before returning, so the assertions right after each call already
    // see any seek it caused.
    QApplication::sendEvent(widget, &event);
}

// Shared fixture: the world, harness, settings, queue and player are built fresh in SetUp, and the
// bar itself only when a test calls makeView, so tests can register artwork or import tracks
// first.
class BottomPlayerViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Appearance and Localization are process-wide singletons, so the dark mode and Russian
        // texts the tests compare against are set here, and tests that switch language set it back
        // to Russian before they end.
        Appearance::shared().setMode(AppearanceMode::dark);
        Localization::shared().setLang(AppLanguage::ru);
        // Every imported URL gets fake tags, plus an artwork location when the test put one into
        // artworkFor before importing.
        world->tagsFor = [this](const QUrl &url) {
            AudioMetadata tags = qvtest::fakeTags(url);
            if (artworkFor.contains(url))
                tags.artworkLocation = artworkFor.value(url);
            return tags;
        };
        // The model has to finish restoring before tests import into it; the assertion stops the
        // test if it does not.
        harness = std::make_unique<qvtest::Harness>(world, true);
        ASSERT_TRUE(harness->waitRestored());
        // The settings file lives in the temporary directory, so it goes away with the fixture.
        settings = std::make_unique<AppSettings>(
            std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("settings.conf"))), 4);
        // No job runs in these tests; the program path only has to name something.
        auto engine = std::make_shared<AudioConversionEngine>(
            std::vector<FFmpegCommandRunner::Candidate>{{dir.filePath(QStringLiteral("no-ffmpeg")), true}});
        // Because the engine's only candidate program does not exist, every enqueued job fails at
        // once, which the queue tests rely on to get finished jobs without waiting.
        queue = std::make_unique<ConversionQueueViewModel>(*settings, engine);
        // The fake backend records loads, seeks and volume into log and reports 12.5 s for every
        // track; the analyzer's generator holds each waveform request until the test answers it.
        player = std::make_unique<PlayerViewModel>(std::make_unique<FakeBackend>(log, 12.5), analyzer.generator());
    }

    // Teardown order matters: the view goes first because it was built on references to the model,
    // player and queue. The analyzer is drained while the player still exists, and the rest goes
    // in reverse order of creation.
    void TearDown() override
    {
        view.reset();
        analyzer.drain();
        player.reset();
        queue.reset();
        harness.reset();
    }

    // Imports /music/<name> for each name and checks that the library grew to exactly that many
    // tracks. An ASSERT here only returns from the helper, but gtest still marks the test failed.
    void importTracks(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names)
            urls.append(fileURL(QStringLiteral("/music/") + name));
        ASSERT_TRUE(harness->importAndWait(urls));
        ASSERT_EQ(harness->model->library().size(), names.size());
    }

    // Creates, sizes and shows a new bar at the bar's 88 px height. Tests that rebuild the bar in
    // a loop call this repeatedly, so the player is connected to the library only the first time.
    void makeView(int width = 1200)
    {
        // The player follows the library as the application wires it, from when the first bar
        // is made.
        if (!wired) {
            connectPlayerToLibrary(*harness->model, *player);
            wired = true;
        }
        view = std::make_unique<BottomPlayerView>(*harness->model, *player, *queue);
        view->resize(width, 88);
        view->show();
        // spin lets layout and the first paint happen before the test inspects geometry or
        // visibility.
        spin();
    }

    AppViewModel &app() { return *harness->model; }
    AudioPlayerEngine &engine() { return player->engine(); }
    const AudioFile &trackAt(int index) { return app().library().at(index); }
    // Selects tracks by library index; the library, not the order of indices, decides which one
    // counts as first.
    void select(std::initializer_list<int> indices)
    {
        QSet<QUuid> ids;
        for (int i : indices)
            ids.insert(trackAt(i).id);
        app().setSelectedAudioFileIDs(ids);
        // The artwork is decoded on a worker and shown once it is handed in.
        EXPECT_TRUE(qvtest::waitUntil([] { return RowContentService::shared().isIdle(); }, 30s));
    }
    // The most recently created fake item that is still alive is the one the engine is using;
    // nullptr before anything is loaded.
    FakeItem *item() { return log->alive.empty() ? nullptr : log->alive.back(); }
    // The mirrors of the player model follow the engine one turn later.
    void settleMirrors()
    {
        EXPECT_TRUE(qvtest::waitUntil(
            [&] {
                return player->isPlaying() == engine().isPlaying()
                    && player->currentPosition() == engine().currentPosition()
                    && player->duration() == engine().duration();
            },
            2s));
        spin(10ms);
    }

    QTemporaryDir dir;
    std::shared_ptr<qvtest::FakeWorld> world = std::make_shared<qvtest::FakeWorld>();
    // Artwork location per track URL, read by the tagsFor hook at import time.
    QHash<QUrl, QUrl> artworkFor;
    // Shared with the fake backend, which appends every load and keeps every live item here.
    std::shared_ptr<PlayerLog> log = std::make_shared<PlayerLog>();
    GatedAnalyzer analyzer;
    std::unique_ptr<qvtest::Harness> harness;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ConversionQueueViewModel> queue;
    std::unique_ptr<PlayerViewModel> player;
    std::unique_ptr<BottomPlayerView> view;
    // Set once the player is connected to the library, so rebuilt views do not connect it again.
    bool wired = false;
};

// A track is imported but none selected: nothing loads, the transport is disabled except shuffle
// and repeat, the well is empty, and the queue side shows its empty label.
TEST_F(BottomPlayerViewTest, WithoutATrackAndWithoutJobsTheBarSaysSo)
{
    importTracks({"a.wav"});
    makeView();
    // Importing alone must not load anything into the player.
    EXPECT_TRUE(log->loaded.empty());

    EXPECT_TRUE(view->noTrackLabel()->isVisible());
    EXPECT_EQ(view->noTrackLabel()->text(), QStringLiteral("Трек не выбран"));
    EXPECT_FALSE(view->titleLabel()->isVisible());
    EXPECT_FALSE(view->artistLabel()->isVisible());
    EXPECT_TRUE(view->artworkImage().isNull());
    EXPECT_FALSE(view->previousButton()->isEnabled());
    EXPECT_FALSE(view->playPauseDisc()->isEnabled());
    EXPECT_FALSE(view->nextButton()->isEnabled());
    EXPECT_TRUE(view->shuffleButton()->isEnabled());
    EXPECT_TRUE(view->repeatButton()->isEnabled());
    EXPECT_EQ(view->playPauseDisc()->symbol(), QStringLiteral("play.fill"));
    // The well is empty: no waveform, no line, no times.
    EXPECT_EQ(view->waveformWell()->content(), WaveformWell::Content::none);
    EXPECT_FALSE(view->waveformWell()->timeRow()->isVisible());

    EXPECT_TRUE(view->queueEmptyLabel()->isVisible());
    EXPECT_EQ(view->queueEmptyLabel()->text(), QStringLiteral("Очередь пуста"));
    EXPECT_FALSE(view->queueSummary()->isVisible());

    // Changing the language updates the labels already on screen, without rebuilding the bar.
    Localization::shared().setLang(AppLanguage::en);
    EXPECT_EQ(view->noTrackLabel()->text(), QStringLiteral("No track selected"));
    EXPECT_EQ(view->queueEmptyLabel()->text(), QStringLiteral("Queue is empty"));
    Localization::shared().setLang(AppLanguage::ru);
    EXPECT_EQ(view->noTrackLabel()->text(), QStringLiteral("Трек не выбран"));

    qv::test::grabWidget(*view, QStringLiteral("player-bar-empty"));
}

// Selection loads the first selected track in library order, paused, and fills the title,
// technical line, times and well.
TEST_F(BottomPlayerViewTest, SelectingATrackLoadsItWithoutPlaying)
{
    importTracks({"a.wav", "b.wav", "c.wav"});
    makeView();

    // Two tracks are selected, but exactly one load is expected: track 1, because it comes first
    // in the library.
    select({1, 2});
    ASSERT_EQ(log->loaded.size(), 1u);
    EXPECT_EQ(log->loaded[0], trackAt(1).url) << "the first selected track in library order";
    ASSERT_NE(item(), nullptr);
    EXPECT_FALSE(item()->playing);
    settleMirrors();
    EXPECT_FALSE(engine().isPlaying());
    EXPECT_EQ(view->playPauseDisc()->symbol(), QStringLiteral("play.fill"));

    EXPECT_FALSE(view->noTrackLabel()->isVisible());
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Title of b.wav"));
    EXPECT_EQ(view->artistLabel()->text(), QStringLiteral("Artist"));
    EXPECT_EQ(view->technicalLine(),
              QStringList({"WAV", "|", "44.1 kHz", "|", "Стерео"}));
    EXPECT_TRUE(view->previousButton()->isEnabled());
    EXPECT_TRUE(view->playPauseDisc()->isEnabled());
    EXPECT_TRUE(view->nextButton()->isEnabled());
    // Until the analyzer answers, the well shows a spinner while the times are already visible.
    EXPECT_EQ(view->waveformWell()->content(), WaveformWell::Content::spinner);
    EXPECT_TRUE(view->waveformWell()->spinner()->isVisible());
    EXPECT_TRUE(view->waveformWell()->timeRow()->isVisible());
    // The fake duration of 12.5 s reads 0:12, so a fractional second is dropped rather than
    // rounded up.
    EXPECT_EQ(view->waveformWell()->durationLabel()->text(), QStringLiteral("0:12"));
    EXPECT_EQ(view->waveformWell()->positionLabel()->text(), QStringLiteral("0:00"));

    // An answer of 150 samples that did not fail switches the well to the waveform view, which
    // keeps all 150 samples.
    ASSERT_TRUE(analyzer.answerLast({QList<float>(150, 0.5f), false}));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return view->waveformWell()->content() == WaveformWell::Content::waveform; }, 2s));
    EXPECT_TRUE(view->waveformWell()->waveformView()->isVisible());
    EXPECT_FALSE(view->waveformWell()->spinner()->isVisible());
    EXPECT_EQ(view->waveformWell()->waveformView()->samples().size(), 150);

    // The same track staying first reloads nothing.
    select({1});
    // Selecting only track 1, then tracks 2 and 1, leaves track 1 first in library order both
    // times, so the log still holds one load.
    select({2, 1});
    EXPECT_EQ(log->loaded.size(), 1u);

    // Selecting nothing stops and empties the bar.
    app().setSelectedAudioFileIDs({});
    EXPECT_TRUE(view->noTrackLabel()->isVisible());
    EXPECT_EQ(view->waveformWell()->content(), WaveformWell::Content::none);
    EXPECT_FALSE(view->playPauseDisc()->isEnabled());
}

// A failed analysis replaces the spinner with a dashed placeholder line instead of a waveform.
TEST_F(BottomPlayerViewTest, AFailedWaveformShowsThePlaceholderLine)
{
    importTracks({"a.wav"});
    makeView();
    select({0});
    // The answer carries no samples and its failure flag is set.
    ASSERT_TRUE(analyzer.answerLast({{}, true}));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return view->waveformWell()->content() == WaveformWell::Content::placeholder; }, 2s));
    EXPECT_FALSE(view->waveformWell()->waveformView()->isVisible());
    EXPECT_FALSE(view->waveformWell()->spinner()->isVisible());

    // The dashed line runs at y = 20 from the left inset and stays inside the well.
    WaveformWell *well = view->waveformWell();
    const QImage image = qv::test::grabWidget(*well, QStringLiteral("player-well-placeholder"));
    // A pixel counts as lit when it differs from the pixel in the same column at y = 30, which is
    // taken as the well's background below the line.
    auto lit = [&](int x, int y) {
        return image.pixelColor(x, y) != image.pixelColor(x, 30);
    };
    // Sampled in the middle, away from the time labels at both ends.
    int litOnLine = 0;
    const int middle = well->width() / 2;
    // A 20-pixel window around the centre; a dash that is lit about every other pixel gives
    // roughly 10, and the 8 to 14 range allows for dash phase.
    for (int x = middle - 10; x < middle + 10; ++x)
        litOnLine += lit(x, 20) ? 1 : 0;
    EXPECT_GE(litOnLine, 8) << "about every other pixel of the dash";
    EXPECT_LE(litOnLine, 14);
    // Four pixels in from either edge is outside the line's insets and must match the background.
    EXPECT_FALSE(lit(4, 20)) << "left of the inset";
    EXPECT_FALSE(lit(well->width() - 4, 20)) << "right of the inset";
}

// A play request selects and starts the track, but playback begins only after a 0.1 s delay, even
// when the track is already loaded.
TEST_F(BottomPlayerViewTest, EveryPlayRequestStartsPlaybackATenthOfASecondLater)
{
    importTracks({"a.wav", "b.wav"});
    makeView();

    // What a double-click on a row does: select the track, then ask for it in the same turn.
    select({1});
    QElapsedTimer clock;
    qint64 startedAfter = -1;
    // Records the elapsed milliseconds at the engine's first change to playing, to measure the
    // delay.
    QObject::connect(&engine(), &AudioPlayerEngine::isPlayingChanged, view.get(), [&](bool playing) {
        if (playing && startedAfter < 0)
            startedAfter = clock.elapsed();
    });
    clock.start();
    app().setRequestedPlaybackTrackID(trackAt(1).id);
    // Right after the request the engine is still stopped: the start is deferred.
    EXPECT_FALSE(engine().isPlaying()) << "not at once";
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine().isPlaying(); }));
    // 99 rather than 100 leaves room for the whole-millisecond rounding of QElapsedTimer.
    EXPECT_GE(startedAfter, 99) << "not before 0.1 s";
    ASSERT_NE(item(), nullptr);
    EXPECT_TRUE(item()->playing);
    EXPECT_EQ(item()->url, trackAt(1).url);
    ASSERT_TRUE(qvtest::waitUntil([&] { return player->isPlaying(); }));
    EXPECT_EQ(view->playPauseDisc()->symbol(), QStringLiteral("pause.fill"));

    // Paused, then the same track asked for again: it plays again.
    view->playPauseDisc()->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !player->isPlaying(); }));
    ASSERT_FALSE(engine().isPlaying());
    // Asking again for the paused current track plays it without loading it a second time.
    app().setRequestedPlaybackTrackID(trackAt(1).id);
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine().isPlaying() && player->isPlaying(); }));
    EXPECT_EQ(log->loaded.size(), 1u) << "the track is not loaded again";

    // A request cleared to none starts nothing.
    view->playPauseDisc()->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !player->isPlaying(); }));
    // A request cleared to none must start nothing; 200 ms is twice the start delay, so a pending
    // start would have fired by then.
    app().setRequestedPlaybackTrackID(std::nullopt);
    spin(200ms);
    EXPECT_FALSE(engine().isPlaying());
}

// The delayed start belongs to the bar: destroying the bar within the 0.1 s window means playback
// never begins.
TEST_F(BottomPlayerViewTest, ThePendingStartGoesWithTheBar)
{
    importTracks({"a.wav"});
    makeView();
    select({0});
    app().setRequestedPlaybackTrackID(trackAt(0).id);
    view.reset();
    spin(200ms);
    EXPECT_FALSE(engine().isPlaying());
}

// Table-driven check that the disc symbol tracks the engine, whatever makes the engine start or
// stop: the disc, the toggle request, the end of the track or a direct pause.
TEST_F(BottomPlayerViewTest, TheDiscFollowsTheEngine)
{
    importTracks({"a.wav"});
    makeView();
    select({0});
    settleMirrors();

    // what labels the failure message; playing and symbol are the expected engine state and disc
    // symbol after act.
    struct Step {
        const char *what;
        std::function<void()> act;
        bool playing;
        const char *symbol;
    };
    const std::vector<Step> steps = {
        {"the disc starts playback", [&] { view->playPauseDisc()->click(); }, true, "pause.fill"},
        {"the disc pauses", [&] { view->playPauseDisc()->click(); }, false, "play.fill"},
        {"the toggle trigger plays",
         [&] { app().requestPlaybackToggle(); }, true, "pause.fill"},
        {"the track runs to its end", [&] { item()->observer.reachedEnd(); }, false, "play.fill"},
        {"the toggle trigger starts it again",
         [&] { app().requestPlaybackToggle(); }, true, "pause.fill"},
        {"the engine is paused from elsewhere", [&] { engine().pause(); }, false, "play.fill"},
    };
    // Each step starts from the state the previous one left, so the order of the table is part of
    // the test.
    for (const Step &step : steps) {
        step.act();
        settleMirrors();
        EXPECT_EQ(engine().isPlaying(), step.playing) << step.what;
        EXPECT_EQ(view->playPauseDisc()->symbol(), QString::fromLatin1(step.symbol)) << step.what;
    }
}

// The toggle request plays nothing when no track is current, both before any load and after the
// selection has been cleared.
TEST_F(BottomPlayerViewTest, TheToggleWithoutATrackChangesNothing)
{
    importTracks({"a.wav"});
    makeView();
    // Never a track: the toggle (the Space key) leaves the disc on play.
    app().requestPlaybackToggle();
    settleMirrors();
    EXPECT_FALSE(engine().isPlaying());
    EXPECT_EQ(view->playPauseDisc()->symbol(), QStringLiteral("play.fill"));

    // A track loaded and cleared again: the engine keeps its player, the toggle still plays
    // nothing.
    select({0});
    settleMirrors();
    app().setSelectedAudioFileIDs({});
    settleMirrors();
    // With the selection cleared the model has no current track, while the fake item is still
    // alive; the toggle must not resume that item.
    ASSERT_FALSE(player->currentTrack());
    ASSERT_NE(item(), nullptr);
    app().requestPlaybackToggle();
    settleMirrors();
    EXPECT_FALSE(engine().isPlaying());
    EXPECT_FALSE(item()->playing);
    EXPECT_EQ(view->playPauseDisc()->symbol(), QStringLiteral("play.fill"));
}

// Press and drag on the well seek in proportion to x across the bars between 8 px insets; a
// release or a hover does not.
TEST_F(BottomPlayerViewTest, SeekingFollowsPressAndMovesButNotRelease)
{
    importTracks({"a.wav"});
    makeView();
    select({0});
    settleMirrors();
    ASSERT_DOUBLE_EQ(player->duration(), 12.5);
    WaveformWell *well = view->waveformWell();
    const double w = well->width();
    ASSERT_GT(w, 100);

    // While the waveform is being computed the well takes no seek.
    sendMouse(well, QEvent::MouseButtonPress, w / 2, Qt::LeftButton);
    sendMouse(well, QEvent::MouseButtonRelease, w / 2, Qt::NoButton);
    EXPECT_TRUE(item()->seeks.empty());

    ASSERT_TRUE(analyzer.answerLast({QList<float>(150, 0.5f), false}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return well->content() == WaveformWell::Content::waveform; }));

    sendMouse(well, QEvent::MouseButtonPress, w / 2, Qt::LeftButton);
    // Centre of the well: 0.5 × 12.5 s = 6.25 s.
    EXPECT_DOUBLE_EQ(engine().currentPosition(), 6.25) << "the centre is half the duration";
    // x = 2 lies left of the 8 px inset and clamps to 0; x = w − 2 lies right of it and clamps to
    // the full 12.5 s.
    sendMouse(well, QEvent::MouseMove, 2, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(engine().currentPosition(), 0.0) << "left of the bars";
    sendMouse(well, QEvent::MouseMove, w - 2, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(engine().currentPosition(), 12.5) << "right of the bars";
    // 8 + (w − 16) / 4 is a quarter of the way across the bar span, so 12.5 / 4 = 3.125 s.
    sendMouse(well, QEvent::MouseMove, 8 + (w - 16) / 4, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(engine().currentPosition(), 12.5 / 4);
    const std::size_t seeks = item()->seeks.size();
    // One seek for the press and one for each of the three moves.
    EXPECT_EQ(seeks, 4u);
    sendMouse(well, QEvent::MouseButtonRelease, w - 2, Qt::NoButton);
    EXPECT_EQ(item()->seeks.size(), seeks) << "letting go does not seek";
    EXPECT_DOUBLE_EQ(engine().currentPosition(), 12.5 / 4);
    // Moving without the button held is no drag.
    sendMouse(well, QEvent::MouseMove, w / 2, Qt::NoButton);
    EXPECT_EQ(item()->seeks.size(), seeks);

    // The time labels let the pointer through to the waveform.
    for (BarText *label : {well->positionLabel(), well->durationLabel()}) {
        const QPoint centre = label->mapTo(well, label->rect().center());
        EXPECT_EQ(well->childAt(centre), nullptr);
    }
    settleMirrors();
    // 3.125 s shows as 0:03, and the waveform's progress is 3.125 / 12.5 = 0.25.
    EXPECT_EQ(well->positionLabel()->text(), QStringLiteral("0:03"));
    EXPECT_DOUBLE_EQ(well->waveformView()->progress(), 0.25);
}

// While the model is writing a position that came from the engine, seeks from the well and the
// restart from Previous are ignored, so the model does not write back a position it is being
// given.
TEST_F(BottomPlayerViewTest, SeeksAreSkippedWhileTheEngineWritesThePosition)
{
    importTracks({"a.wav", "b.wav"});
    makeView();
    select({1});
    ASSERT_TRUE(analyzer.answerLast({QList<float>(150, 0.5f), false}));
    WaveformWell *well = view->waveformWell();
    ASSERT_TRUE(qvtest::waitUntil([&] { return well->content() == WaveformWell::Content::waveform; }));

    // A drag and a restart that arrive while the mirror writes the engine's position do nothing.
    bool reached = false;
    const QMetaObject::Connection during =
        QObject::connect(player.get(), &PlayerViewModel::currentPositionChanged, view.get(), [&] {
            if (!player->isEngineUpdatingPosition())
                return;
            reached = true;
            sendMouse(well, QEvent::MouseButtonPress, well->width() / 2, Qt::LeftButton);
            sendMouse(well, QEvent::MouseMove, 8, Qt::LeftButton);
            sendMouse(well, QEvent::MouseButtonRelease, 8, Qt::NoButton);
            // At 5 s Previous would normally restart the track at 0, so a position still at 5.0
            // afterwards shows the click was skipped.
            view->previousButton()->click();
        });
    engine().seek(5.0);
    // Counted after the direct engine seek, so only seeks caused from inside the handler would
    // change the count.
    const std::size_t seeks = item()->seeks.size();
    settleMirrors();
    QObject::disconnect(during);
    EXPECT_TRUE(reached);
    EXPECT_EQ(item()->seeks.size(), seeks);
    EXPECT_DOUBLE_EQ(engine().currentPosition(), 5.0);
    // The selection is unchanged, so Previous did not select track 0 instead.
    EXPECT_EQ(app().selectedAudioFileIDs(), QSet<QUuid>({trackAt(1).id}));

    // Outside the write the same press seeks.
    sendMouse(well, QEvent::MouseButtonPress, well->width() / 2, Qt::LeftButton);
    sendMouse(well, QEvent::MouseButtonRelease, well->width() / 2, Qt::NoButton);
    EXPECT_DOUBLE_EQ(engine().currentPosition(), 6.25);
}

// Previous restarts the track when the position is strictly above 2 s, otherwise it selects and
// loads the previous track; Next stops at the last track.
TEST_F(BottomPlayerViewTest, PreviousRestartsAboveTwoSecondsElseSelectsThePreviousTrack)
{
    importTracks({"a.wav", "b.wav", "c.wav"});
    makeView();
    struct Case {
        double position;
        bool restarts;
    };
    // 2.01 and 5 restart; exactly 2.0 and 0.5 go back, which pins the boundary as strictly
    // greater.
    const Case cases[] = {{2.01, true}, {5, true}, {2.0, false}, {0.5, false}};
    for (const Case &c : cases) {
        // Each case reselects track 1, because a going-back case leaves track 0 selected and
        // loaded.
        select({1});
        settleMirrors();
        engine().seek(c.position);
        settleMirrors();
        ASSERT_DOUBLE_EQ(player->currentPosition(), c.position);
        view->previousButton()->click();
        if (c.restarts) {
            EXPECT_DOUBLE_EQ(engine().currentPosition(), 0.0) << c.position;
            EXPECT_EQ(app().selectedAudioFileIDs(), QSet<QUuid>({trackAt(1).id})) << c.position;
        } else {
            EXPECT_EQ(app().selectedAudioFileIDs(), QSet<QUuid>({trackAt(0).id})) << c.position;
            EXPECT_EQ(item()->url, trackAt(0).url) << "the previous track is loaded";
        }
    }
    // Next selects the following track, and does nothing at the end of the library.
    select({1});
    view->nextButton()->click();
    EXPECT_EQ(app().selectedAudioFileIDs(), QSet<QUuid>({trackAt(2).id}));
    view->nextButton()->click();
    // A second Next on the last track leaves the selection as it was.
    EXPECT_EQ(app().selectedAudioFileIDs(), QSet<QUuid>({trackAt(2).id}));
    // Shuffle and repeat do nothing.
    const std::size_t loads = log->loaded.size();
    view->shuffleButton()->click();
    view->repeatButton()->click();
    settleMirrors();
    EXPECT_EQ(log->loaded.size(), loads);
    EXPECT_EQ(app().selectedAudioFileIDs(), QSet<QUuid>({trackAt(2).id}));
    EXPECT_FALSE(engine().isPlaying());
}

// The slider runs from 0 to kVolumeSteps and starts at the top; its value divided by kVolumeSteps
// becomes the model's, the engine's and the live item's volume.
TEST_F(BottomPlayerViewTest, TheVolumeSliderReachesTheEngine)
{
    importTracks({"a.wav", "b.wav"});
    makeView();
    select({0});
    settleMirrors();
    EXPECT_EQ(view->volumeSlider()->value(), BottomPlayerView::kVolumeSteps);

    // A quarter of the steps gives 0.25 everywhere, including the item that is already loaded.
    view->volumeSlider()->setValue(BottomPlayerView::kVolumeSteps / 4);
    EXPECT_FLOAT_EQ(player->volume(), 0.25f);
    EXPECT_FLOAT_EQ(engine().volume(), 0.25f);
    EXPECT_FLOAT_EQ(item()->volume, 0.25f) << "the playing track at once";

    // The newly loaded item starts at the volume already set.
    select({1});
    EXPECT_FLOAT_EQ(item()->volume, 0.25f) << "carried over to the next track";

    // A change made on the model moves the slider.
    player->setVolume(0.5f);
    EXPECT_EQ(view->volumeSlider()->value(), BottomPlayerView::kVolumeSteps / 2);
}

// A click on the slider's track jumps straight to the clicked value rather than paging towards it.
TEST_F(BottomPlayerViewTest, AClickOnTheVolumeTrackSetsTheClickedValue)
{
    importTracks({"a.wav"});
    makeView();
    select({0});
    settleMirrors();
    QSlider *slider = view->volumeSlider();
    for (double at : {0.25, 0.75}) {
        SCOPED_TRACE(at);
        // Resetting to the middle before each click means a click that did nothing would leave
        // 0.5, which is outside the 0.12 tolerance of both 0.25 and 0.75.
        slider->setValue(BottomPlayerView::kVolumeSteps / 2);
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                          QPoint(int(std::lround(slider->width() * at)), slider->height() / 2));
        // The handle's own width keeps the value from being exactly the fraction of the width.
        EXPECT_NEAR(double(slider->value()) / BottomPlayerView::kVolumeSteps, at, 0.12);
        EXPECT_NEAR(double(player->volume()), at, 0.12);
    }
}

// Artwork is read once for each loaded track, including a file that fails to decode and a track
// without artwork, and never again on position ticks or play.
TEST_F(BottomPlayerViewTest, ArtworkIsReadOncePerLoadedTrack)
{
    QImage cover(64, 32, QImage::Format_RGB32);
    cover.fill(QColor(200, 40, 40));
    const QString coverPath = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(cover.save(coverPath));
    const QString brokenPath = dir.filePath(QStringLiteral("broken.png"));
    {
        QFile broken(brokenPath);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not an image");
    }
    // Track a gets a valid 64×32 cover, track b a file that is not an image, and track c none.
    artworkFor.insert(fileURL(QStringLiteral("/music/a.wav")), QUrl::fromLocalFile(coverPath));
    artworkFor.insert(fileURL(QStringLiteral("/music/b.wav")), QUrl::fromLocalFile(brokenPath));
    importTracks({"a.wav", "b.wav", "c.wav"});
    makeView();

    select({0});
    ASSERT_FALSE(view->artworkImage().isNull());
    EXPECT_EQ(view->artworkImage().size(), QSize(64, 32));
    EXPECT_EQ(view->artworkReads(), 1);
    // Position ticks and plays do not read the file again.
    for (double t : {0.1, 0.2, 0.3, 0.4})
        engine().seek(t);
    view->playPauseDisc()->click();
    settleMirrors();
    EXPECT_EQ(view->artworkReads(), 1);
    const QImage grab = qv::test::grabWidget(*view, QStringLiteral("player-bar-track"));
    const QPoint artworkCentre = view->artworkTile()->mapTo(view.get(), view->artworkTile()->rect().center());
    // The grabbed colour at the tile's centre must be near the cover's fill colour, proving the
    // picture is drawn in the tile.
    EXPECT_TRUE(qv::test::colorNear(grab.pixelColor(artworkCentre), QColor(200, 40, 40)));

    select({1});
    EXPECT_TRUE(view->artworkImage().isNull()) << "a file that is not an image gives the tile";
    select({2});
    EXPECT_TRUE(view->artworkImage().isNull()) << "no artwork";
    // Three reads for three loaded tracks: the broken file and the missing artwork each count as
    // one read.
    EXPECT_EQ(view->artworkReads(), 3);
}

// The loaded track's picture is decoded on a worker, never on the main thread, at the size that
// fills the tile; the tile shows the placeholder until it arrives.
TEST_F(BottomPlayerViewTest, ArtworkIsDecodedOnAWorkerAtTheTileSize)
{
    QImage cover(400, 200, QImage::Format_RGB32);
    cover.fill(QColor(40, 200, 40));
    const QString coverPath = dir.filePath(QStringLiteral("large.png"));
    ASSERT_TRUE(cover.save(coverPath));
    artworkFor.insert(fileURL(QStringLiteral("/music/a.wav")), QUrl::fromLocalFile(coverPath));
    importTracks({"a.wav"});
    qvtest::CoverReaderProbe probe;
    makeView();

    // Set directly rather than through select, skipping its wait for idle, so the tile can be
    // checked before the probe lets the decode through.
    app().setSelectedAudioFileIDs({trackAt(0).id});
    ASSERT_TRUE(qvtest::waitUntil([&] { return !probe.threads().isEmpty(); }, 30s));
    // The probe has recorded a reader thread but has not been opened, so no image has arrived and
    // the tile does not show the cover colour.
    EXPECT_TRUE(view->artworkImage().isNull());
    const QPoint artworkCentre = view->artworkTile()->mapTo(view.get(), view->artworkTile()->rect().center());
    const QImage waiting = qv::test::grabWidget(*view, QStringLiteral("player-bar-artwork-waiting"));
    EXPECT_FALSE(qv::test::colorNear(waiting.pixelColor(artworkCentre), QColor(40, 200, 40)));
    probe.open();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !view->artworkImage().isNull(); }, 30s));
    // The 400×200 cover arrives as 100×50, a quarter of the size with its aspect ratio kept.
    EXPECT_EQ(view->artworkImage().size(), QSize(100, 50));
    const QImage shown = qv::test::grabWidget(*view, QStringLiteral("player-bar-artwork-arrived"));
    EXPECT_TRUE(qv::test::colorNear(shown.pixelColor(artworkCentre), QColor(40, 200, 40)));
    ASSERT_EQ(probe.threads().size(), 1);
    // Exactly one decode ran, and not on the application's main thread.
    EXPECT_NE(probe.threads().first(), QApplication::instance()->thread());
}

// A tag edit of the loaded track (real files, the real writer) shows the new title in the bar
// at once, and the track goes on playing without a reload.
TEST_F(BottomPlayerViewTest, ATagEditOfTheLoadedTrackShowsItsNewTitle)
{
    // Real tone files are written so the real tag writer can edit them.
    QList<QUrl> urls;
    for (const char *name : {"a.mp3", "b.mp3"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(qvtest::makeToneFile(path)) << name;
        urls.append(QUrl::fromLocalFile(path));
    }
    ASSERT_TRUE(harness->importAndWait(urls));
    makeView();
    select({0});
    ASSERT_EQ(log->loaded.size(), 1u);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Title of a.mp3"));
    view->playPauseDisc()->click();
    settleMirrors();
    ASSERT_TRUE(engine().isPlaying());

    // The draft is built from the current selection, track a, and applied to the library through
    // the model.
    MetadataEditDraft draft(app().selectedAudioFiles());
    draft.title = {true, QStringLiteral("Новое название")};
    app().setMetadataEditDraft(draft);
    app().applyMetadataEditDraft();
    // Up to 60 s for the write to land in the library, since it touches real files.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return app().library().at(0).metadata.title == QStringLiteral("Новое название"); }, 60s));
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Новое название"));
    EXPECT_EQ(player->currentTrack()->metadata.title, QStringLiteral("Новое название"));
    // One load and a playing item show that the edit updated the bar without reloading the track.
    EXPECT_EQ(log->loaded.size(), 1u);
    EXPECT_TRUE(item()->playing);
}

// At 980 px the bar keeps its 88 px height and leaves the well at least 40 px.
TEST_F(BottomPlayerViewTest, TheBarFitsTheWindowsMinimumWidth)
{
    importTracks({"a.wav"});
    makeView(980);
    select({0});
    spin();
    EXPECT_LE(view->minimumSizeHint().width(), 980);
    EXPECT_EQ(view->height(), 88);
    WaveformWell *well = view->waveformWell();
    EXPECT_GE(well->width(), 40);
    const QRect inBar(well->mapTo(view.get(), QPoint(0, 0)), well->size());
    // The volume slider must end at or before 980 − 300 − 16 = 664 px, leaving room on the right
    // for the conversion summary.
    EXPECT_LE(view->volumeSlider()->mapTo(view.get(), QPoint(view->volumeSlider()->width(), 0)).x(),
              980 - 300 - 16)
        << "the volume stays left of the conversion summary";
    // The well starts at least 252 px from the bar's left edge.
    EXPECT_GE(inBar.left(), 252);
}

TEST_F(BottomPlayerViewTest, BothTimesShowAtEveryWindowWidth)
{
    importTracks({"a.wav"});
    // Every language × three widths × with and without a finished job × playing or paused; each
    // combination rebuilds the bar from scratch.
    for (AppLanguage lang : allAppLanguages())
        for (int width : {980, 1100, 1440})
            for (bool jobs : {false, true})
                for (bool playing : {false, true}) {
                    SCOPED_TRACE(testing::Message() << rawValue(lang).toStdString() << ", " << width << " px"
                                                    << (jobs ? ", with jobs" : "") << (playing ? ", playing" : ""));
                    Localization::shared().setLang(lang);
                    view.reset();
                    // Iterates over a copy, because remove changes the list that queue->jobs()
                    // returns.
                    for (const ConversionJob &job : QList<ConversionJob>(queue->jobs()))
                        queue->remove(job);
                    // The job fails at once, so waiting for no active jobs is enough to leave a
                    // finished job in the queue and make the summary show.
                    if (jobs) {
                        // The job fails at once: the program does not exist.
                        queue->enqueue(app().library(), ConversionSettings{},
                                       QUrl::fromLocalFile(dir.filePath(QStringLiteral("out"))));
                        ASSERT_TRUE(qvtest::waitUntil([&] { return !queue->hasActiveJobs(); }));
                    }
                    makeView(width);
                    select({0});
                    settleMirrors();
                    // The disc is clicked only when the engine is not already in the wanted state.
                    if (playing != engine().isPlaying()) {
                        view->playPauseDisc()->click();
                        settleMirrors();
                    }
                    // The longest times an hour-long track shows.
                    WaveformWell *well = view->waveformWell();
                    // The widest times are set directly, and processEvents lets the labels
                    // relayout before the grab.
                    well->setTimes(QStringLiteral("59:58"), QStringLiteral("59:59"));
                    QApplication::processEvents();
                    const QImage image = qv::test::grabWidget(
                        *view, QStringLiteral("player-bar-%1-%2%3").arg(rawValue(lang)).arg(width).arg(jobs ? "-jobs" : ""));
                    EXPECT_EQ(view->width(), width);
                    // A label narrower than its size hint would cut the time short.
                    EXPECT_GE(well->positionLabel()->width(), well->positionLabel()->sizeHint().width()) << "a time cut short";
                    EXPECT_GE(well->durationLabel()->width(), well->durationLabel()->sizeHint().width()) << "a time cut short";
                    EXPECT_TRUE(well->positionLabel()->isVisible()) << "the position time shows";
                    EXPECT_TRUE(well->durationLabel()->isVisible());
                    EXPECT_TRUE(qv::test::textsWhole(*view));
                    // Nothing of the bar leaves it or overlaps the summary on the right.
                    const QRect summary(view->queueSummary()->mapTo(view.get(), QPoint(0, 0)), view->queueSummary()->size());
                    const QRect volume(view->volumeSlider()->mapTo(view.get(), QPoint(0, 0)), view->volumeSlider()->size());
                    // Only with a job is the summary shown; then it must lie inside the bar with
                    // the volume slider entirely to its left.
                    if (jobs) {
                        EXPECT_TRUE(view->rect().contains(summary));
                        EXPECT_LT(volume.right(), summary.left());
                    }
                }
    // Restores the fixture's language, because the loop leaves the last language set on the shared
    // instance.
    Localization::shared().setLang(AppLanguage::ru);
}

// Two failed jobs count as 0 of 2 files done, the ring reads 0% and the state button offers play;
// once every job is gone the empty label returns.
TEST_F(BottomPlayerViewTest, TheQueueSummaryCountsEveryJob)
{
    importTracks({"a.wav", "b.wav"});
    makeView();
    // Both jobs fail at once: the program does not exist.
    queue->enqueue(app().library(), ConversionSettings{}, QUrl::fromLocalFile(dir.filePath(QStringLiteral("out"))));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !queue->hasActiveJobs(); }));
    spin();
    EXPECT_FALSE(view->queueEmptyLabel()->isVisible());
    EXPECT_TRUE(view->queueSummary()->isVisible());
    EXPECT_EQ(view->queueTitleLabel()->text(), QStringLiteral("Очередь конвертации"));
    EXPECT_EQ(view->queueCountLabel()->text(), QStringLiteral("0/2 файлов"));
    EXPECT_EQ(view->progressRing()->percentage(), QStringLiteral("0%"));
    EXPECT_EQ(view->queueStateButton()->symbol(), QStringLiteral("play.fill"));
    qv::test::grabWidget(*view, QStringLiteral("player-bar-queue"));

    // Clearing completed jobs, then removing whatever remains, empties the queue.
    queue->clearCompleted();
    for (const ConversionJob &job : QList<ConversionJob>(queue->jobs()))
        queue->remove(job);
    spin();
    EXPECT_TRUE(view->queueEmptyLabel()->isVisible());
}

TEST(PlayerBarTextsTest, TechnicalLineTexts)
{
    QTemporaryDir dir;
    // A separate English Localization backed by its own file, passed to the helpers, so the shared
    // instance keeps its language.
    Localization english(std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("l.conf"))));
    english.setLang(AppLanguage::en);
    struct Case {
        std::optional<double> rate;
        std::optional<qint64> channels;
        const char *rateText;
        const char *channelText;
    };
    // Rates are shown in kHz to one decimal: 22050 Hz is 22.05 kHz and reads 22.1. One channel is
    // Mono, two are Stereo, and other counts read "N ch". A zero, negative, NaN or missing value
    // gives an em dash.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {44100, 2, "44.1 kHz", "Stereo"}, {48000, 1, "48.0 kHz", "Mono"}, {96000, 6, "96.0 kHz", "6 ch"},
        {22050, 3, "22.1 kHz", "3 ch"},   {0, 0, "\u2014", "\u2014"},      {-1, -2, "\u2014", "\u2014"},
        {nan, std::nullopt, "\u2014", "\u2014"},
    };
    for (const Case &c : cases) {
        AudioAnalysis analysis;
        analysis.sampleRate = c.rate;
        analysis.channels = c.channels;
        EXPECT_EQ(playerSampleRateText(analysis).toStdString(), c.rateText);
        EXPECT_EQ(playerChannelText(analysis, english).toStdString(), c.channelText);
    }
    // With no analysis at all, both texts fall back to the em dash.
    EXPECT_EQ(playerSampleRateText(std::nullopt), QStringLiteral("\u2014"));
    EXPECT_EQ(playerChannelText(std::nullopt, english), QStringLiteral("\u2014"));
    // The count reads done/total followed by the localized word for files.
    EXPECT_EQ(queueCountText(2, 5, english), QStringLiteral("2/5 files"));
}

} // namespace

namespace {

// A lone well with full-height samples and progress 1.0, so every bar is drawn as played, the
// brightest background a time can sit on.
TEST(WaveformWellTimesTest, TimesReadOnBrightPlayedBarsAndAreNeverCut)
{
    Appearance::shared().setMode(AppearanceMode::dark);
    WaveformWell well;
    // Wide bars at full height, all played: the brightest ground a time can have.
    well.setState(true, false, QList<float>(20, 1.0f));
    well.setTimes(QStringLiteral("12:34"), QStringLiteral("59:59"));
    well.setProgress(1.0);
    // The usual width, a narrower one, and the well's width in the smallest window.
    for (int width : {216, 120, 74}) {
        SCOPED_TRACE(width);
        well.resize(width, 48);
        const QImage image = qv::test::grabWidget(well, QStringLiteral("player-well-times-%1").arg(width));
        ASSERT_EQ(well.width(), width);
        BarText *position = well.positionLabel();
        BarText *duration = well.durationLabel();
        // The duration has to show at every width; the position may be hidden when there is no
        // room, and hidden labels are skipped.
        ASSERT_TRUE(duration->isVisible()) << "the duration always shows";
        std::vector<QRect> shown;
        for (BarText *label : {position, duration}) {
            if (!label->isVisible())
                continue;
            const QRect g(label->mapTo(&well, QPoint(0, 0)), label->size());
            EXPECT_GE(g.width(), label->sizeHint().width()) << "a time is never cut";
            EXPECT_TRUE(well.rect().contains(g));
            shown.push_back(g);
            // Beside the first digit, on a bar: dimmed under the time, bright just above it.
            const int x = label == position ? g.left() + 2 : g.right() - 2;
            const QColor under = image.pixelColor(x, g.center().y());
            const QColor bar = image.pixelColor(x, g.top() - 3);
            // Only where the bar just above the label is bright (lightness over 120) must the
            // label's background be dark (under 80), so the time stays readable.
            if (bar.lightness() > 120) {
                EXPECT_LT(under.lightness(), 80) << "the chip under the time";
            }
        }
        // When both times show they must sit side by side without overlapping, and at the usual
        // width both must show.
        if (shown.size() == 2) {
            EXPECT_FALSE(shown[0].intersects(shown[1])) << "the two times side by side";
        }
        if (width == 216) {
            EXPECT_EQ(shown.size(), 2u) << "both at the usual width";
        }
    }
    // The position's chip on the first bar: checked at the usual width.
    well.resize(216, 48);
    const QImage image = qv::test::grabWidget(well, QString());
    const QRect g(well.positionLabel()->mapTo(&well, QPoint(0, 0)), well.positionLabel()->size());
    EXPECT_GT(image.pixelColor(g.left() + 2, g.top() - 3).lightness(), 120) << "a bright played bar";
    EXPECT_LT(image.pixelColor(g.left() + 2, g.center().y()).lightness(), 80) << "the chip under the time";
}

} // namespace
