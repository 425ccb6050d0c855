/*
 * Checks that ZonedPeaks, fed frames in uneven chunks, gives exactly the per-bin peaks of a plain
 * per-frame scan when the decoded count stays near its estimate, and gives no bins when the count
 * strays far from it. It also checks the inputs for which plan returns nothing.
 */
#include "Core/Services/WaveformZonedPeaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// The per-frame rule the zoned peaks must reproduce exactly.
std::vector<float> perFrameRule(const std::vector<std::vector<float>> &channels, long long n, int bins)
{
    // Frames per bin are floored at one. With n = 2000000 and 150 bins, perBin is 13333, so the
    // bins cover 1999950 frames and the last 50 frames fall in no bin.
    const long long perBin = std::max(1LL, n / bins);
    std::vector<float> peaks(std::size_t(bins), 0.0f);
    for (long long b = 0; b < bins; ++b) {
        float peak = 0.0f;
        for (long long i = b * perBin; i < std::min(b * perBin + perBin, n); ++i) {
            // A frame's value is the largest absolute sample across all channels.
            float v = std::fabs(channels[0][std::size_t(i)]);
            for (std::size_t c = 1; c < channels.size(); ++c)
                v = std::max(v, std::fabs(channels[c][std::size_t(i)]));
            peak = std::max(peak, v);
        }
        peaks[std::size_t(b)] = peak;
    }
    return peaks;
}

TEST(ZonedPeaks, MatchesThePerFrameRuleForEveryCountWithinTheSlack)
{
    struct Case {
        const char *name;
        long long estimate;
        long long actual;
        int bins;
        long long slack;
        int channels;
        bool inRange;
    } cases[] = {
        {"exact estimate", 2000000, 2000000, 150, 4096, 2, true},
        {"decoded shorter", 2000000, 1998500, 150, 4096, 2, true},
        {"decoded longer", 2000000, 2003000, 150, 4096, 1, true},
        {"edges of the slack", 2000000, 2000000 - 4096, 7, 4096, 2, true},
        {"three channels, short bins", 1300000, 1299800, 600, 512, 3, true},
        {"one bin", 100000, 99000, 1, 4096, 2, true},
        {"far shorter than announced", 2000000, 1900000, 150, 4096, 2, false},
        {"far longer than announced", 2000000, 2200000, 7, 4096, 2, false},
    };
    // A fixed seed makes any failing case repeat with the same samples.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto peaks = qv::ZonedPeaks::plan(c.estimate, c.bins, c.slack, std::size_t(1) << 30);
        ASSERT_TRUE(peaks.has_value());
        std::vector<std::vector<float>> channels(std::size_t(c.channels), std::vector<float>(std::size_t(c.actual)));
        for (auto &channel : channels)
            for (float &v : channel)
                v = sample(random) * sample(random);
        // Uneven chunks, as a decoder hands them out.
        long long at = 0;
        // Chunk sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 1655 and so on, always between 1 and
        // 4093, so chunk edges land at many offsets within a bin.
        for (long long chunk = 1; at < c.actual; chunk = chunk * 3 % 4093 + 1) {
            const long long count = std::min(chunk, c.actual - at);
            std::vector<const float *> pointers;
            for (const auto &channel : channels)
                pointers.push_back(channel.data() + at);
            peaks->add(pointers, count);
            at += count;
        }
        // However the count turns out, the zoned peaks hold fewer frames than the whole stream.
        EXPECT_LT(peaks->keptFrames(), std::size_t(c.actual));
        const auto bins = peaks->bins();
        // Whether bins come back depends only on the case's inRange flag.
        ASSERT_EQ(bins.has_value(), c.inRange);
        if (bins) {
            EXPECT_EQ(*bins, perFrameRule(channels, c.actual, c.bins));
        }
    }
}

TEST(ZonedPeaks, DeclinesWhenKeepingEveryFrameWouldCostLess)
{
    // A short estimate, a tiny byte bound and zero bins each make plan return nothing. Only the
    // large estimate with a wide bound gets a plan.
    EXPECT_FALSE(qv::ZonedPeaks::plan(20000, 150, 4096, std::size_t(1) << 30));
    EXPECT_FALSE(qv::ZonedPeaks::plan(8000000, 150, 4096, 1000));
    EXPECT_FALSE(qv::ZonedPeaks::plan(8000000, 0, 4096, std::size_t(1) << 30));
    EXPECT_TRUE(qv::ZonedPeaks::plan(8000000, 150, 4096, std::size_t(1) << 30));
}

} // namespace
