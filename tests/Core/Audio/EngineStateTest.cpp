/*
 * Checks the AudioPlayerEngine's own state (playing flag, position, duration, volume and whether
 * it holds a player) against a fake playback backend that records each player it creates and each
 * call made on it. Each test builds a fresh engine over a FakeBackend sharing one FakePlaybackLog,
 * drives the engine's public calls, and plays the backend's part by calling a player's observer
 * (durationChanged, reachedEnd) directly. Position ticks are checked by spinning the event loop
 * for real time, so those tests depend on timers firing roughly on schedule.
 */
#include "Core/Audio/AudioPlayerEngine.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/FakePlayback.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace qv;

using namespace std::chrono_literals;

namespace {

using FakeLog = qvtest::FakePlaybackLog;
using FakeItem = qvtest::FakePlaybackItem;
using FakeBackend = qvtest::FakePlaybackBackend;

using qvtest::spin;

// The fixture keeps a raw pointer to the backend after handing ownership to the engine, so tests
// can set backend options; that pointer is only valid while engine is alive.
class EngineStateTest : public ::testing::Test {
protected:
    EngineStateTest()
    {
        auto fake = std::make_unique<FakeBackend>(log);
        // While playing, a player's position runs with the wall clock, unless a test pins it.
        fake->followClock = true;
        // The pointer must be taken before the move below, which leaves fake empty.
        backend = fake.get();
        engine = std::make_unique<AudioPlayerEngine>(std::move(fake));
    }
    // The newest live player in the log, or null when none exists, as before any load or after the
    // engine is destroyed.
    FakeItem *current() const { return log->alive.empty() ? nullptr : log->alive.back(); }

    // Shared with the backend, so the record of players and calls stays readable even after the
    // engine and its backend are gone.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeBackend *backend = nullptr;
    std::unique_ptr<AudioPlayerEngine> engine;
    // Two distinct URLs, so a test can tell which track a player was made for.
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/music/a.flac"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/music/b.mp3"));
};

TEST_F(EngineStateTest, StartsEmpty)
{
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->currentPosition(), 0.0);
    EXPECT_EQ(engine->duration(), 0.0);
    EXPECT_EQ(engine->volume(), 1.0f);
    EXPECT_FALSE(engine->hasPlayer());
}

// With no load there is no player: seek, play, pause and stop change only the engine's fields and
// signals, and nothing reaches the backend.
TEST_F(EngineStateTest, OperationsWithoutAPlayerOnlySetFields)
{
    int positionSignals = 0;
    int durationSignals = 0;
    QObject::connect(engine.get(), &AudioPlayerEngine::currentPositionChanged, [&] { ++positionSignals; });
    QObject::connect(engine.get(), &AudioPlayerEngine::durationChanged, [&] { ++durationSignals; });

    engine->seek(42);
    EXPECT_EQ(engine->currentPosition(), 42.0);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->duration(), 0.0);
    // Exactly one position signal, for the seek.
    EXPECT_EQ(positionSignals, 1);

    engine->play();
    EXPECT_TRUE(engine->isPlaying());
    engine->pause();
    EXPECT_FALSE(engine->isPlaying());
    engine->play();
    engine->stop();
    EXPECT_FALSE(engine->isPlaying());
    // Stop rewinds to 0 even without a player.
    EXPECT_EQ(engine->currentPosition(), 0.0);
    EXPECT_EQ(durationSignals, 0);
    EXPECT_TRUE(log->loaded.empty());
    EXPECT_FALSE(engine->hasPlayer());
}

TEST_F(EngineStateTest, LoadStopsThePreviousTrackAndResetsTheFields)
{
    engine->load(a);
    FakeItem *first = current();
    ASSERT_NE(first, nullptr);
    first->observer.durationChanged(180.0);
    EXPECT_EQ(engine->duration(), 180.0);
    engine->play();
    engine->seek(50);
    ASSERT_TRUE(engine->isPlaying());

    std::vector<double> durations;
    QObject::connect(engine.get(), &AudioPlayerEngine::durationChanged,
                     [&](double d) { durations.push_back(d); });
    const std::vector<std::string> before = first->calls;
    engine->load(b);

    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->currentPosition(), 0.0);
    // The old duration is not shown for the new track while it is unknown.
    EXPECT_EQ(engine->duration(), 0.0);
    // Exactly one durationChanged for the reset, carrying 0.
    EXPECT_EQ(durations, std::vector<double>{0.0});
    // One live player only: the second load released the first.
    ASSERT_EQ(log->alive.size(), 1u);
    FakeItem *second = current();
    EXPECT_EQ(second->url, b);
    EXPECT_FALSE(second->playing) << "load must not start playback";
    EXPECT_EQ(second->volume, 1.0f);

    second->observer.durationChanged(200.5);
    EXPECT_EQ(engine->duration(), 200.5);
}

// A duration the backend reports at load time is used at once; later reports of zero, negative,
// NaN or infinite values leave it unchanged.
TEST_F(EngineStateTest, UsesADurationKnownAtLoadAndIgnoresUnknownValues)
{
    backend->nextKnownDuration = 12.5;
    engine->load(a);
    EXPECT_EQ(engine->duration(), 12.5);
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        current()->observer.durationChanged(bad);
        EXPECT_EQ(engine->duration(), 12.5);
    }
}

TEST_F(EngineStateTest, VolumeIsStoredAndAppliedToEveryPlayer)
{
    engine->setVolume(0.5f);
    EXPECT_EQ(engine->volume(), 0.5f);
    engine->load(a);
    EXPECT_EQ(current()->volume, 0.5f);
    engine->setVolume(0.25f);
    EXPECT_EQ(current()->volume, 0.25f);
    engine->load(b);
    EXPECT_EQ(current()->volume, 0.25f);

    struct Case {
        float in;
        float stored;
    };
    // Volume is clamped to the range 0 to 1 before it is stored and passed to the player: 1.7
    // becomes 1.0, -0.2 becomes 0.0, 0.8 stays.
    for (const Case c : {Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.8f, 0.8f}}) {
        SCOPED_TRACE(c.in);
        engine->setVolume(c.in);
        EXPECT_EQ(engine->volume(), c.stored);
        EXPECT_EQ(current()->volume, c.stored);
    }
}

TEST_F(EngineStateTest, StopPausesAndRewindsButKeepsTheTrack)
{
    engine->load(a);
    engine->play();
    engine->seek(12);
    engine->stop();
    FakeItem *item = current();
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->playing);
    EXPECT_EQ(item->positionValue, 0.0);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->currentPosition(), 0.0);
    EXPECT_TRUE(engine->hasPlayer());
}

TEST_F(EngineStateTest, TwoQuickLoadsLeaveOneObserverOnTheSecondTrack)
{
    engine->load(a);
    FakeItem *first = current();
    // Pinning the clock keeps the position exactly at the value set below.
    first->followClock = false;
    engine->load(b);
    ASSERT_EQ(log->alive.size(), 1u) << "the first player must be released";
    FakeItem *second = current();
    EXPECT_EQ(second->url, b);
    second->followClock = false;
    second->positionValue = 7.25;
    engine->play();
    // The engine picks up the player's position on a tick, so the test waits for it rather than
    // reading it at once.
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine->currentPosition() == 7.25; }));
    second->observer.durationChanged(99.0);
    EXPECT_EQ(engine->duration(), 99.0);
}

TEST_F(EngineStateTest, TicksAboutEveryTenthOfASecondWhilePlayingOnly)
{
    engine->load(a);
    QElapsedTimer clock;
    std::vector<qint64> ticks;
    QObject::connect(engine.get(), &AudioPlayerEngine::currentPositionChanged,
                     [&] { ticks.push_back(clock.elapsed()); });
    clock.start();
    engine->play();
    spin(1050ms);
    // About ten a second; the median gap is robust against a loaded machine delaying a timer.
    ASSERT_GE(ticks.size(), 4u);
    EXPECT_LE(ticks.size(), 13u);
    std::vector<qint64> gaps;
    for (size_t i = 1; i < ticks.size(); ++i)
        gaps.push_back(ticks[i] - ticks[i - 1]);
    // nth_element places the median gap at the middle index; with 10 gaps that is index 5.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_GT(gaps[gaps.size() / 2], 70);
    EXPECT_LT(gaps[gaps.size() / 2], 160);
    // With followClock the fake's position follows the roughly 1 s of wall time spent playing.
    EXPECT_NEAR(engine->currentPosition(), 1.0, 0.3);

    engine->pause();
    const double held = engine->currentPosition();
    const size_t count = ticks.size();
    spin(400ms);
    EXPECT_EQ(ticks.size(), count) << "no position updates while paused";
    EXPECT_EQ(engine->currentPosition(), held);
}

// Pausing publishes where the player stopped, not the last tick up to 0.1 s before it.
TEST_F(EngineStateTest, PauseRefreshesThePosition)
{
    engine->load(a);
    engine->play();
    spin(250ms);
    engine->pause();
    FakeItem *item = current();
    EXPECT_FALSE(item->playing);
    EXPECT_EQ(engine->currentPosition(), item->positionValue);
    EXPECT_GT(engine->currentPosition(), 0.2);
}

TEST_F(EngineStateTest, EndOfTrackStopsPlayingAndTheNextPlayStartsOver)
{
    engine->load(a);
    FakeItem *item = current();
    item->followClock = false;
    item->observer.durationChanged(30.0);
    engine->play();
    // Acts as the backend finishing the track: position at the end, no longer playing, then the
    // end notice.
    item->positionValue = 30.0;
    item->playing = false;
    item->observer.reachedEnd();

    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->currentPosition(), 30.0);
    EXPECT_EQ(engine->duration(), 30.0);
    std::vector<double> positions;
    QObject::connect(engine.get(), &AudioPlayerEngine::currentPositionChanged,
                     [&](double p) { positions.push_back(p); });
    spin(300ms);
    EXPECT_TRUE(positions.empty()) << "no ticks after the end";

    item->calls.clear();
    engine->play();
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_EQ(engine->currentPosition(), 0.0);
    // After the end, play first seeks the player back to 0 and then plays; the expected text uses
    // std::to_string(0.0) to match the recorded seek call.
    EXPECT_EQ(item->calls, (std::vector<std::string>{"seek " + std::to_string(0.0), "play"}));

    // A seek after the end is where the next play starts.
    item->observer.reachedEnd();
    engine->seek(10.0);
    item->calls.clear();
    engine->play();
    // After a seek following the end, play issues no extra seek to 0.
    EXPECT_EQ(item->calls, std::vector<std::string>{"play"});
    EXPECT_EQ(engine->currentPosition(), 10.0);
}

TEST_F(EngineStateTest, ReleasesThePlayerWhenDestroyed)
{
    engine->load(a);
    engine->play();
    ASSERT_EQ(log->alive.size(), 1u);
    engine.reset();
    // Destroying the engine leaves no live player in the log.
    EXPECT_TRUE(log->alive.empty());
}

} // namespace
