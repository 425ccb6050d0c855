// The frame loops' helper threads: the same ones serve every detection of a thread, and the
// chunks come out as one loop's would.
#include "ParallelFrames.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace qv::audiocore;

namespace {

TEST(ParallelFrames, EveryDetectionOfAThreadUsesTheSameHelpers)
{
    const auto runOnce = [] {
        std::mutex mutex;
        std::set<pid_t> helpers;
        std::vector<int> out(1000, 0);
        const pid_t caller = ::gettid();
        forEachChunk(out.size(), 4, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                out[i] = int(i) * 3;
            std::lock_guard lock(mutex);
            if (::gettid() != caller)
                helpers.insert(::gettid());
        });
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], int(i) * 3);
        return helpers;
    };
    // Off the main thread, as the import's lanes call it; each lane keeps helpers of its own.
    std::set<pid_t> first, second, other;
    std::thread lane([&] {
        first = runOnce();
        second = runOnce();
    });
    lane.join();
    std::thread anotherLane([&] { other = runOnce(); });
    anotherLane.join();
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(other.size(), 3u);
    for (pid_t tid : other)
        EXPECT_EQ(first.count(tid), 0u);
}

TEST(ParallelFrames, AHelpersExceptionReachesTheCaller)
{
    std::vector<int> done(4, 0);
    EXPECT_THROW(forEachChunk(4, 4,
                              [&](std::size_t c, std::size_t, std::size_t) {
                                  if (c == 2)
                                      throw std::runtime_error("chunk 2");
                                  done[c] = 1;
                              }),
                 std::runtime_error);
    EXPECT_EQ(std::accumulate(done.begin(), done.end(), 0), 3);
    // The helpers still serve the next loop.
    std::vector<int> again(4, 0);
    forEachChunk(4, 4, [&](std::size_t c, std::size_t, std::size_t) { again[c] = 1; });
    EXPECT_EQ(std::accumulate(again.begin(), again.end(), 0), 4);
}

} // namespace
