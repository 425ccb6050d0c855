#include "Features/Player/ViewModel/PlayerViewModel.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/FakePlayback.h"
#include "tests/support/GatedWaveform.h"

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qv;

using namespace std::chrono_literals;
using qv::PlayerViewModel;

namespace {

// Players that only record what they are asked to do, each with a known duration of 12.5 s.
using FakeLog = qvtest::FakePlaybackLog;
using FakeItem = qvtest::FakePlaybackItem;
using FakeBackend = qvtest::FakePlaybackBackend;

using GatedAnalyzer = qvtest::GatedWaveform;

using qvtest::spin;

AudioFile track(const QString &name)
{
    AudioFile file;
    file.id = QUuid::createUuid();
    file.url = QUrl::fromLocalFile(QStringLiteral("/music/") + name);
    file.metadata.title = name;
    return file;
}

QList<float> peaks(float level)
{
    return QList<float>(PlayerViewModel::kWaveformSampleCount, level);
}

class PlayerViewModelTest : public ::testing::Test {
protected:
    PlayerViewModelTest()
    {
        model = std::make_unique<PlayerViewModel>(std::make_unique<FakeBackend>(log, 12.5), analyzer.generator());
        spin(); // the engine's current values
    }
    ~PlayerViewModelTest() override
    {
        model.reset();
        spin(); // a generation still waiting to start finds the model gone
        analyzer.drain();
    }
    FakeItem *current() const { return log->alive.empty() ? nullptr : log->alive.back(); }
    bool waveformSettled() const { return !model->isGeneratingWaveform(); }
    // Selects the track, gives it its waveform and starts it; its player, or null on failure.
    FakeItem *playWithWaveform(const AudioFile &track)
    {
        model->handleSelectionChange({track});
        if (!qvtest::waitUntil([&] { return analyzer.requests.size() == 1; }, 2s))
            return nullptr;
        analyzer.release(0, {peaks(1.0f)});
        if (!qvtest::waitUntil([&] { return waveformSettled(); }, 2s))
            return nullptr;
        model->togglePlayback();
        spin();
        return model->isPlaying() ? current() : nullptr;
    }

    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    GatedAnalyzer analyzer;
    std::unique_ptr<PlayerViewModel> model;
    const AudioFile a = track(QStringLiteral("a.flac"));
    const AudioFile b = track(QStringLiteral("b.mp3"));
};

TEST_F(PlayerViewModelTest, StartsEmptyWithFullVolumeInModelAndEngine)
{
    EXPECT_FALSE(model->currentTrack());
    EXPECT_TRUE(model->waveformData().isEmpty());
    EXPECT_FALSE(model->isGeneratingWaveform());
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(model->currentPosition(), 0.0);
    EXPECT_EQ(model->duration(), 0.0);
    EXPECT_EQ(model->volume(), 1.0f);
    EXPECT_EQ(model->engine().volume(), 1.0f);
    EXPECT_FALSE(model->isEngineUpdatingPosition());
    EXPECT_TRUE(analyzer.requests.empty());
    EXPECT_TRUE(log->loaded.empty());
}

TEST_F(PlayerViewModelTest, VolumeIsPushedIntoTheEngineAndItsPlayer)
{
    std::vector<float> announced;
    QObject::connect(model.get(), &PlayerViewModel::volumeChanged, [&](float v) { announced.push_back(v); });

    model->setVolume(0.5f);
    model->handleSelectionChange({a});
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->volume, 0.5f);
    model->setVolume(0.25f);
    EXPECT_EQ(current()->volume, 0.25f);
    model->setVolume(0.25f); // no change, no signal
    // Out of range: the model keeps what the engine kept, so the two never disagree.
    model->setVolume(1.5f);
    EXPECT_EQ(model->volume(), 1.0f);
    model->setVolume(std::nanf(""));
    EXPECT_EQ(model->volume(), 1.0f);
    EXPECT_EQ(model->engine().volume(), 1.0f);
    EXPECT_EQ(announced, (std::vector<float>{0.5f, 0.25f, 1.0f}));
}

TEST_F(PlayerViewModelTest, SelectingATrackLoadsItPausedAndAsksForItsWaveform)
{
    int trackSignals = 0;
    QObject::connect(model.get(), &PlayerViewModel::currentTrackChanged, [&] { ++trackSignals; });

    model->handleSelectionChange({a, b});
    EXPECT_EQ(model->currentTrack(), a);
    EXPECT_EQ(trackSignals, 1);
    ASSERT_EQ(log->loaded, (std::vector<QUrl>{a.url}));
    EXPECT_FALSE(current()->playing);
    EXPECT_TRUE(model->isGeneratingWaveform());
    EXPECT_TRUE(model->waveformData().isEmpty());

    ASSERT_TRUE(qvtest::waitUntil([&] { return analyzer.requests.size() == 1; }));
    EXPECT_EQ(analyzer.requests[0].url, a.url);
    EXPECT_EQ(analyzer.requests[0].count, 150);
    analyzer.release(0, {peaks(0.5f)});
    ASSERT_TRUE(qvtest::waitUntil([&] { return waveformSettled(); }));
    EXPECT_EQ(model->waveformData(), peaks(0.5f));
    // The mirror took the duration the player knew at once, one turn later.
    EXPECT_EQ(model->duration(), 12.5);
}

// Selections whose first track keeps its identifier change nothing at all.
TEST_F(PlayerViewModelTest, SameFirstTrackChangesNothing)
{
    AudioFile retagged = a;
    retagged.metadata.title = QStringLiteral("Renamed");
    const std::vector<QList<AudioFile>> unchanged = {{a, b}, {retagged}, {retagged, b}};

    FakeItem *playing = playWithWaveform(a);
    ASSERT_NE(playing, nullptr);

    int announced = 0;
    for (auto signal : {&PlayerViewModel::currentTrackChanged, &PlayerViewModel::waveformDataChanged})
        QObject::connect(model.get(), signal, [&] { ++announced; });
    QObject::connect(model.get(), &PlayerViewModel::isPlayingChanged, [&] { ++announced; });
    QObject::connect(model.get(), &PlayerViewModel::isGeneratingWaveformChanged, [&] { ++announced; });

    for (const QList<AudioFile> &selection : unchanged) {
        SCOPED_TRACE(selection.size());
        model->handleSelectionChange(selection);
        spin();
        EXPECT_EQ(current(), playing);
        EXPECT_TRUE(playing->playing);
        EXPECT_EQ(log->loaded.size(), 1u);
        EXPECT_EQ(analyzer.requests.size(), 1u);
        EXPECT_EQ(model->currentTrack()->metadata.title, a.metadata.title);
        EXPECT_EQ(model->waveformData(), peaks(1.0f));
        EXPECT_TRUE(model->isPlaying());
    }
    EXPECT_EQ(announced, 0);

    // No track before and none after: nothing either.
    model->handleSelectionChange({});
    const std::size_t callsAfterClear = current()->calls.size();
    model->handleSelectionChange({});
    EXPECT_EQ(current()->calls.size(), callsAfterClear);
}

// A library change gives the current track its new record (a tag edit) without a reload and
// without stopping playback; a first track that is another one is left to the selection.
TEST_F(PlayerViewModelTest, ALibraryChangeRefreshesTheCurrentRecordWithoutReloading)
{
    FakeItem *playing = playWithWaveform(a);
    ASSERT_NE(playing, nullptr);
    int changes = 0;
    QObject::connect(model.get(), &PlayerViewModel::currentTrackChanged, [&] { ++changes; });

    AudioFile retagged = a;
    retagged.metadata.title = QStringLiteral("Renamed");
    struct Step {
        QList<AudioFile> selection;
        QString title;
        int changes;
    };
    const std::vector<Step> steps = {
        {{retagged}, QStringLiteral("Renamed"), 1},
        {{retagged, b}, QStringLiteral("Renamed"), 1}, // the same record again: no signal
        {{b, retagged}, QStringLiteral("Renamed"), 1}, // another first track: not this call's
        {{}, QStringLiteral("Renamed"), 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.selection.size());
        model->handleLibraryChange(step.selection);
        spin();
        EXPECT_EQ(model->currentTrack()->id, a.id);
        EXPECT_EQ(model->currentTrack()->metadata.title, step.title);
        EXPECT_EQ(changes, step.changes);
        EXPECT_EQ(current(), playing);
        EXPECT_TRUE(playing->playing);
        EXPECT_EQ(log->loaded.size(), 1u);
        EXPECT_EQ(analyzer.requests.size(), 1u);
        EXPECT_EQ(model->waveformData(), peaks(1.0f));
    }
}

// A → B while A's waveform is still being made: whatever A's request ends with, and whenever,
// B's waveform is the one shown and only B's outcome clears the flag.
TEST_F(PlayerViewModelTest, ReplacedWaveformRequestLeavesNothingBehind)
{
    struct Case {
        const char *name;
        bool aEndsFirst;
        bool aFails;
        bool bFails;
    };
    const Case cases[] = {
        {"A's peaks arrive before B's", true, false, false},
        {"A's peaks arrive after B's", false, false, false},
        {"A fails before B arrives", true, true, false},
        {"A's peaks arrive after B failed", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->handleSelectionChange({});
        analyzer.drain();
        analyzer.requests.clear();
        analyzer.finished = 0;

        model->handleSelectionChange({a});
        ASSERT_TRUE(qvtest::waitUntil([&] { return analyzer.requests.size() == 1; }));
        model->handleSelectionChange({b});
        EXPECT_TRUE(analyzer.requests[0].stop.stop_requested());
        EXPECT_EQ(model->currentTrack(), b);
        EXPECT_EQ(log->loaded.back(), b.url);
        ASSERT_TRUE(qvtest::waitUntil([&] { return analyzer.requests.size() == 2; }));
        EXPECT_EQ(analyzer.requests[1].url, b.url);

        const GatedAnalyzer::Outcome aOutcome{peaks(0.25f), c.aFails};
        const GatedAnalyzer::Outcome bOutcome{peaks(0.75f), c.bFails};
        if (c.aEndsFirst) {
            analyzer.release(0, aOutcome);
            ASSERT_TRUE(qvtest::waitUntil([&] { return analyzer.finished == 1; }));
            spin();
            EXPECT_TRUE(model->isGeneratingWaveform());
            EXPECT_TRUE(model->waveformData().isEmpty());
            analyzer.release(1, bOutcome);
        } else {
            analyzer.release(1, bOutcome);
            ASSERT_TRUE(qvtest::waitUntil([&] { return waveformSettled(); }));
            analyzer.release(0, aOutcome);
        }
        ASSERT_TRUE(qvtest::waitUntil([&] { return analyzer.finished == 2; }));
        spin();
        EXPECT_FALSE(model->isGeneratingWaveform());
        EXPECT_EQ(model->waveformData(), c.bFails ? QList<float>{} : peaks(0.75f));
    }
}

// A selection that moves on before the generation even started never reaches the analyser.
TEST_F(PlayerViewModelTest, SelectionChangesWithinOneTurnAskOnlyForTheLastTrack)
{
    model->handleSelectionChange({a});
    model->handleSelectionChange({b});
    ASSERT_TRUE(qvtest::waitUntil([&] { return !analyzer.requests.empty(); }));
    spin();
    ASSERT_EQ(analyzer.requests.size(), 1u);
    EXPECT_EQ(analyzer.requests[0].url, b.url);
}

TEST_F(PlayerViewModelTest, ClearingTheSelectionStopsAndEmpties)
{
    model->handleSelectionChange({a});
    ASSERT_TRUE(qvtest::waitUntil([&] { return analyzer.requests.size() == 1; }));
    analyzer.release(0, {peaks(1.0f)});
    ASSERT_TRUE(qvtest::waitUntil([&] { return waveformSettled(); }));
    model->togglePlayback();
    model->engine().seek(4.0);
    spin();
    ASSERT_TRUE(model->isPlaying());
    ASSERT_EQ(model->currentPosition(), 4.0);

    // Then B, cleared while its waveform is still being made.
    model->handleSelectionChange({b});
    EXPECT_EQ(log->loaded, (std::vector<QUrl>{a.url, b.url}));
    FakeItem *item = current();
    ASSERT_TRUE(qvtest::waitUntil([&] { return analyzer.requests.size() == 2; }));
    model->handleSelectionChange({});
    EXPECT_EQ(current(), item);
    EXPECT_FALSE(model->currentTrack());
    EXPECT_TRUE(model->waveformData().isEmpty());
    EXPECT_FALSE(model->isGeneratingWaveform());
    EXPECT_TRUE(analyzer.requests[1].stop.stop_requested());
    // The engine keeps its last player, paused and rewound.
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->playing);
    EXPECT_EQ(item->positionValue, 0.0);
    EXPECT_FALSE(model->engine().isPlaying());

    analyzer.release(1, {peaks(0.5f)});
    ASSERT_TRUE(qvtest::waitUntil([&] { return analyzer.finished == 2; }));
    spin();
    EXPECT_TRUE(model->waveformData().isEmpty());
    EXPECT_FALSE(model->isGeneratingWaveform());
    EXPECT_EQ(model->currentPosition(), 0.0);
}

TEST_F(PlayerViewModelTest, ClearingWhilePlayingStopsPlayback)
{
    model->handleSelectionChange({a});
    model->togglePlayback();
    spin();
    ASSERT_TRUE(model->isPlaying());
    model->handleSelectionChange({});
    EXPECT_FALSE(current()->playing);
    spin();
    EXPECT_FALSE(model->isPlaying());
    EXPECT_FALSE(model->currentTrack());
}

TEST_F(PlayerViewModelTest, TwoTogglesInOneTurnFromPausedBothPlay)
{
    model->handleSelectionChange({a});
    FakeItem *item = current();
    item->calls.clear();

    model->togglePlayback();
    model->togglePlayback();
    EXPECT_EQ(item->calls, (std::vector<std::string>{"play", "play"}));
    EXPECT_FALSE(model->isPlaying()); // the mirror follows one turn later
    EXPECT_TRUE(model->engine().isPlaying());

    spin();
    EXPECT_TRUE(model->isPlaying());
    model->togglePlayback();
    model->togglePlayback();
    EXPECT_EQ(item->calls, (std::vector<std::string>{"play", "play", "pause", "pause"}));
    spin();
    EXPECT_FALSE(model->isPlaying());
}

// The mirrors take each engine value one turn later, in order and without coalescing; the
// position flag is up exactly while the engine's position is being written.
TEST_F(PlayerViewModelTest, MirrorsFollowTheEngineOneTurnLaterInOrder)
{
    std::vector<double> positions;
    std::vector<bool> flagDuringWrite;
    std::vector<bool> playing;
    QObject::connect(model.get(), &PlayerViewModel::currentPositionChanged, [&](double p) {
        positions.push_back(p);
        flagDuringWrite.push_back(model->isEngineUpdatingPosition());
    });
    QObject::connect(model.get(), &PlayerViewModel::isPlayingChanged, [&](bool p) { playing.push_back(p); });

    AudioPlayerEngine &engine = model->engine();
    engine.seek(1.0);
    engine.seek(2.0);
    engine.play();
    engine.pause();
    engine.play();
    engine.seek(2.0); // no change in the engine, nothing to deliver
    EXPECT_TRUE(positions.empty());
    EXPECT_TRUE(playing.empty());
    EXPECT_EQ(model->currentPosition(), 0.0);

    spin();
    EXPECT_EQ(positions, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(flagDuringWrite, (std::vector<bool>{true, true}));
    EXPECT_FALSE(model->isEngineUpdatingPosition());
    EXPECT_EQ(playing, (std::vector<bool>{true, false, true}));
}

TEST_F(PlayerViewModelTest, UnreadableFileGivesAnEmptyWaveformAndClearsTheFlag)
{
    std::vector<bool> flag;
    QObject::connect(
        model.get(), &PlayerViewModel::isGeneratingWaveformChanged, [&](bool v) { flag.push_back(v); });
    int waveformSignals = 0;
    QObject::connect(model.get(), &PlayerViewModel::waveformDataChanged, [&] { ++waveformSignals; });

    model->handleSelectionChange({a});
    ASSERT_TRUE(qvtest::waitUntil([&] { return analyzer.requests.size() == 1; }));
    analyzer.release(0, {{}, true});
    ASSERT_TRUE(qvtest::waitUntil([&] { return waveformSettled(); }));
    EXPECT_TRUE(model->waveformData().isEmpty());
    EXPECT_EQ(flag, (std::vector<bool>{true, false}));
    EXPECT_EQ(waveformSignals, 0);
    EXPECT_EQ(model->currentTrack(), a); // still loaded: playback does not depend on the waveform
}

// A model that goes while its request runs: the late outcome finds nothing to touch.
TEST_F(PlayerViewModelTest, ModelGoneBeforeItsWaveformArrives)
{
    model->handleSelectionChange({a});
    ASSERT_TRUE(qvtest::waitUntil([&] { return analyzer.requests.size() == 1; }));
    model.reset();
    analyzer.release(0, {peaks(1.0f)});
    EXPECT_TRUE(qvtest::waitUntil([&] { return analyzer.finished == 1; }));
    spin();
}

// The bar hands over every selection signal; only a different set is read and reloads, and the
// set the bar came on screen with counts as the last one.
TEST_F(PlayerViewModelTest, OnlyADifferentSelectedSetIsReadAndReloads)
{
    int reads = 0;
    auto files = [&](LibraryRows rows) {
        return [&reads, rows] {
            ++reads;
            return rows;
        };
    };
    model->adoptSelection({a.id, b.id}, {a, b});
    EXPECT_EQ(model->currentTrack(), a);
    ASSERT_EQ(log->loaded, (std::vector<QUrl>{a.url}));

    struct Step {
        const char *what;
        QSet<QUuid> ids;
        LibraryRows rows;
        int reads;
        std::optional<AudioFile> track;
        std::size_t loads;
    };
    const std::vector<Step> steps = {
        {"the same set again (a new anchor)", {a.id, b.id}, {a, b}, 0, a, 1},
        {"a smaller set with the same first track", {a.id}, {a}, 1, a, 1},
        {"another track", {b.id}, {b}, 2, b, 2},
        {"the same track again", {b.id}, {b}, 2, b, 2},
        {"nothing selected", {}, {}, 3, std::nullopt, 2},
        {"nothing again", {}, {}, 3, std::nullopt, 2},
        {"the first track back", {a.id}, {a}, 4, a, 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        model->handleSelectedIDsChange(step.ids, files(step.rows));
        EXPECT_EQ(reads, step.reads);
        EXPECT_EQ(model->currentTrack(), step.track);
        EXPECT_EQ(log->loaded.size(), step.loads);
    }
    EXPECT_EQ(log->loaded.back(), a.url);
}

// What a double-click on a row does, twice within one turn: each time the track is selected,
// then asked for. The start comes no earlier than the delay, and it is the newer track that
// plays; the older one never started.
TEST_F(PlayerViewModelTest, ARequestedTrackStartsAfterTheDelayAndTheNewerRequestWins)
{
    QElapsedTimer clock;
    qint64 startedAfter = -1;
    QObject::connect(&model->engine(), &AudioPlayerEngine::isPlayingChanged, model.get(), [&](bool playing) {
        if (playing && startedAfter < 0)
            startedAfter = clock.elapsed();
    });
    clock.start();
    model->handleSelectedIDsChange({a.id}, [&] { return LibraryRows{a}; });
    model->requestPlayback(a.id);
    model->handleSelectedIDsChange({b.id}, [&] { return LibraryRows{b}; });
    model->requestPlayback(b.id);
    EXPECT_FALSE(model->engine().isPlaying()) << "not at once";

    ASSERT_TRUE(qvtest::waitUntil([&] { return model->isPlaying(); }));
    EXPECT_GE(startedAfter, PlayerViewModel::kPlaybackRequestDelayMs - 1) << "not before the delay";
    ASSERT_EQ(log->alive.size(), 1u) << "the older track's player is gone";
    EXPECT_EQ(current()->url, b.url);
    EXPECT_TRUE(current()->playing);
    EXPECT_EQ(log->loaded, (std::vector<QUrl>{a.url, b.url}));
}

// A request for no track starts nothing; cancelled requests never start, and a request after
// the cancellation starts again.
TEST_F(PlayerViewModelTest, PendingStartsCanBeDroppedAndANoneRequestStartsNothing)
{
    model->handleSelectionChange({a});
    model->requestPlayback(std::nullopt);
    model->requestPlayback(a.id);
    model->requestPlayback(a.id);
    model->cancelPendingPlayback();
    spin(std::chrono::milliseconds(3 * PlayerViewModel::kPlaybackRequestDelayMs));
    EXPECT_FALSE(model->engine().isPlaying());
    EXPECT_TRUE(current()->calls.empty());

    model->requestPlayback(a.id);
    ASSERT_TRUE(qvtest::waitUntil([&] { return model->isPlaying(); }));
    EXPECT_EQ(current()->calls, (std::vector<std::string>{"play"}));
}

// A seek from the bar's waveform reaches the engine through the model, as a fraction of the
// mirrored duration; the previous control restarts the track above 2 s. Both do nothing while
// the engine's position is being written.
TEST_F(PlayerViewModelTest, SeeksAndTheRestartReachTheEngineThroughTheModel)
{
    model->handleSelectionChange({a});
    spin();
    ASSERT_EQ(model->duration(), 12.5);
    FakeItem *item = current();
    AudioPlayerEngine &engine = model->engine();

    struct Seek {
        double fraction;
        double seconds;
    };
    for (const Seek &seek : {Seek{0.5, 6.25}, Seek{0.0, 0.0}, Seek{1.0, 12.5}, Seek{0.25, 3.125}}) {
        item->calls.clear();
        model->seekToFraction(seek.fraction);
        EXPECT_EQ(item->calls, (std::vector<std::string>{"seek " + std::to_string(seek.seconds)}))
            << seek.fraction;
        EXPECT_DOUBLE_EQ(engine.currentPosition(), seek.seconds) << seek.fraction;
    }

    struct Previous {
        double position;
        bool restarts;
    };
    const Previous cases[] = {{2.01, true}, {5.0, true}, {2.0, false}, {0.5, false}};
    for (const Previous &c : cases) {
        engine.seek(c.position);
        spin();
        ASSERT_EQ(model->currentPosition(), c.position);
        item->calls.clear();
        EXPECT_EQ(model->restartOnPrevious(), c.restarts) << c.position;
        EXPECT_EQ(
            item->calls, c.restarts ? std::vector<std::string>{"seek 0.000000"} : std::vector<std::string>{})
            << c.position;
        EXPECT_DOUBLE_EQ(engine.currentPosition(), c.restarts ? 0.0 : c.position) << c.position;
    }

    // While the mirror writes the engine's position neither seeks; the restart still answers
    // that it dealt with the control, so the selection does not step back.
    engine.seek(5.0);
    item->calls.clear();
    bool reached = false;
    const QMetaObject::Connection during =
        QObject::connect(model.get(), &PlayerViewModel::currentPositionChanged, model.get(), [&] {
            if (!model->isEngineUpdatingPosition())
                return;
            reached = true;
            model->seekToFraction(0.5);
            EXPECT_TRUE(model->restartOnPrevious());
        });
    spin();
    QObject::disconnect(during);
    EXPECT_TRUE(reached);
    EXPECT_TRUE(item->calls.empty());
    EXPECT_DOUBLE_EQ(engine.currentPosition(), 5.0);
}

// The real analyser behind the default wiring: a file that is not audio at all.
TEST(PlayerViewModelWithAnalyser, FileThatIsNotAudioGivesNoWaveform)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("noise.wav"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();

    PlayerViewModel model(std::make_unique<FakeBackend>(std::make_shared<FakeLog>(), 12.5));
    AudioFile noise = track(QStringLiteral("noise.wav"));
    noise.url = QUrl::fromLocalFile(path);
    model.handleSelectionChange({noise});
    EXPECT_TRUE(model.isGeneratingWaveform());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !model.isGeneratingWaveform(); }));
    EXPECT_TRUE(model.waveformData().isEmpty());
}

} // namespace
