// The fixed decimators of the analysis decode against the general resampler they stand in for:
// the same samples, not merely close ones, for every rate that has one, whatever the input's
// length and however it is cut into pushes.
#include "Platform/Dsp/PolyphaseDecimator.h"
#include "Platform/FfmpegDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using qv::dsp::PolyphaseDecimator;
using qv::media::exactDecimatorFilter;
using qv::media::resampleMono;

constexpr int kOut = 22050;
const int kRates[] = {48000, 88200, 96000, 176400, 192000};

struct Signal {
    const char *name;
    std::vector<float> (*make)(std::size_t, int);
};

std::vector<float> noise(std::size_t length, int)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(length);
    for (float &v : x)
        v = uniform(random);
    return x;
}

// Tones below and above the cut-off, and a click every 10 ms.
std::vector<float> chordWithClicks(std::size_t length, int rate)
{
    std::vector<float> x(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double t = double(n) / rate;
        double v = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 10500 * t)
                 + 0.2 * std::sin(2 * std::numbers::pi * 15000 * t);
        if (n % std::size_t(rate / 100) == 0)
            v += 0.3;
        x[n] = float(v);
    }
    return x;
}

// Full-scale steps, the end far from zero, so the mirrored ends count.
std::vector<float> square(std::size_t length, int rate)
{
    std::vector<float> x(length);
    for (std::size_t n = 0; n < length; ++n)
        x[n] = (n / std::size_t(rate / 200)) % 2 ? 1.0f : -0.99f;
    return x;
}

const Signal kSignals[] = {{"noise", noise}, {"chord", chordWithClicks}, {"square", square}};

std::vector<float> decimate(PolyphaseDecimator &decimator, const std::vector<float> &input, std::size_t chunk)
{
    std::vector<float> output;
    for (std::size_t at = 0; at < input.size(); at += chunk)
        decimator.push(std::span(input).subspan(at, std::min(chunk, input.size() - at)), output);
    EXPECT_TRUE(decimator.finish(output));
    return output;
}

TEST(FixedDecimator, GivesExactlyTheGeneralResamplersSamplesAtEveryRate)
{
    if (!PolyphaseDecimator::supported())
        GTEST_SKIP() << "no AVX with FMA on this processor";
    for (const int rate : kRates) {
        SCOPED_TRACE(rate);
        const auto filter = exactDecimatorFilter(rate, kOut);
        // This processor has the vector unit the resampler sums with, so the filter must be there.
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->phaseCount * rate, filter->step * kOut);
        const std::size_t length = std::size_t(filter->length);
        // Lengths from just past the filter's own, where the end reflection reaches the start.
        for (const std::size_t count : {length + 1, length + 2, 2 * length + 3, 5 * length, std::size_t(rate) + 4321}) {
            for (const Signal &signal : kSignals) {
                SCOPED_TRACE(std::string(signal.name) + " of " + std::to_string(count));
                const std::vector<float> input = signal.make(count, rate);
                const std::vector<float> expected = resampleMono(input, rate, kOut, "test");
                PolyphaseDecimator decimator(filter);
                for (const std::size_t chunk : {count, std::size_t(1), std::size_t(7), std::size_t(1152)}) {
                    SCOPED_TRACE(chunk);
                    // The same decimator throughout: each finish starts it afresh.
                    const std::vector<float> output = decimate(decimator, input, chunk);
                    ASSERT_EQ(output.size(), expected.size());
                    std::size_t differing = 0;
                    for (std::size_t i = 0; i < output.size(); ++i)
                        differing += output[i] != expected[i];
                    EXPECT_EQ(differing, 0u);
                }
            }
        }
    }
}

TEST(FixedDecimator, InputNoLongerThanTheFilterIsHandedBack)
{
    if (!PolyphaseDecimator::supported())
        GTEST_SKIP() << "no AVX with FMA on this processor";
    const auto filter = exactDecimatorFilter(48000, kOut);
    ASSERT_TRUE(filter);
    PolyphaseDecimator decimator(filter);
    const std::vector<float> input = noise(std::size_t(filter->length), 48000);
    std::vector<float> output;
    decimator.push(input, output);
    EXPECT_FALSE(decimator.finish(output));
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(std::vector<float>(decimator.heldInput().begin(), decimator.heldInput().end()), input);
    decimator.reset();
    // Usable again: a longer input after the short one gives what it gives alone.
    const std::vector<float> longer = noise(9000, 48000);
    EXPECT_EQ(decimate(decimator, longer, 1000), resampleMono(longer, 48000, kOut, "test"));
}

TEST(FixedDecimator, NoneForRatiosWithoutExactPhasesOrForRaisingTheRate)
{
    EXPECT_FALSE(exactDecimatorFilter(44056, kOut));  // 22050/44056 needs more phases than the resampler keeps
    EXPECT_FALSE(exactDecimatorFilter(16000, kOut));
}

} // namespace
