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
// cannot be confused: on a machine whose cores are busy several times over, a thread that is
// ready to run has been seen to wait over half a second for one.
constexpr auto kBlock = 2000ms;
// Below this, the loop was not held up by the block; a held-up loop stalls for about kBlock.
constexpr auto kHeldUp = kBlock * 3 / 4;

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
    ASSERT_TRUE(qvtest::waitUntil([&] { return blocked; }, 60s));
    qvtest::waitUntil([] { return false; }, 50ms); // a few more ticks after the block
    detector.stop();
    EXPECT_GE(detector.longestStall(), kBlock - 10ms);
    EXPECT_EQ(detector.stallsLongerThan(kHeldUp), 1);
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
    EXPECT_EQ(qvtest::awaitTask(std::move(task), 60s), 1);
    detector.stop();
    EXPECT_LT(detector.longestStall(), kHeldUp);
    EXPECT_EQ(detector.stallsLongerThan(kHeldUp), 0);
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
    EXPECT_LT(detector.longestStall(), kHeldUp);
}
