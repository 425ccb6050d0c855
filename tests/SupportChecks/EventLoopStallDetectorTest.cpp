#include "Platform/Async.h"
#include "support/AsyncTest.h"
#include "support/EventLoopStallDetector.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A block far longer than any scheduling delay of a loaded machine, so the two cases below
// cannot be confused.
constexpr auto kBlock = 600ms;

} // namespace

TEST(EventLoopStallDetector, SeesABlockingCallOnTheLoopsThread)
{
    qvtest::EventLoopStallDetector detector;
    detector.start();
    bool blocked = false;
    QTimer::singleShot(20ms, [&] {
        std::this_thread::sleep_for(kBlock);
        blocked = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return blocked; }, 10s));
    qvtest::waitUntil([] { return false; }, 50ms); // a few more ticks after the block
    detector.stop();
    EXPECT_GE(detector.longestStall(), kBlock - 10ms);
    EXPECT_EQ(detector.stallsLongerThan(kBlock / 2), 1);
}

TEST(EventLoopStallDetector, WorkOffTheThreadLeavesTheLoopTurning)
{
    qvtest::EventLoopStallDetector detector;
    detector.start();
    // The same work on a pool while the loop waits for it: the loop never stops.
    auto task = qv::runOn(qv::cpuPool(), [] {
        std::this_thread::sleep_for(kBlock);
        return 1;
    });
    EXPECT_EQ(qvtest::awaitTask(std::move(task), 10s), 1);
    detector.stop();
    EXPECT_LT(detector.longestStall(), kBlock / 2);
    EXPECT_EQ(detector.stallsLongerThan(kBlock / 2), 0);
}

TEST(EventLoopStallDetector, ABlockThatLastsUntilStopCounts)
{
    qvtest::EventLoopStallDetector detector;
    detector.start();
    qvtest::waitUntil([] { return false; }, 30ms);
    std::this_thread::sleep_for(kBlock); // the loop never runs again before stop()
    EXPECT_GE(detector.longestStall(), kBlock - 10ms); // seen while still running
    detector.stop();
    EXPECT_GE(detector.longestStall(), kBlock - 10ms);
    EXPECT_FALSE(detector.isRunning());

    // A new start measures afresh.
    detector.start();
    qvtest::waitUntil([] { return false; }, 30ms);
    detector.stop();
    EXPECT_LT(detector.longestStall(), kBlock / 2);
}
