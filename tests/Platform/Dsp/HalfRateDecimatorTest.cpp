// The half-rate filter: what it passes and removes, its exact output length, and that the way
// the input is cut into pushes changes nothing.
#include "Platform/Dsp/HalfRateDecimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

namespace {

using qv::dsp::HalfRateDecimator;

// A sine of amplitude 0.5 at the given frequency, sampled at rate; 44100 samples make one second.
std::vector<float> tone(std::size_t length, double hertz, double rate = 44100.0)
{
    std::vector<float> x(length);
    for (std::size_t n = 0; n < length; ++n)
        x[n] = float(0.5 * std::sin(2.0 * std::numbers::pi * hertz * double(n) / rate));
    return x;
}

// Feeds the input in pushes of chunk samples, the last possibly shorter (10 samples in pushes of 4
// go as 4, 4, 2), then finish appends what remains.
std::vector<float> decimate(const std::vector<float> &input, std::size_t chunk)
{
    HalfRateDecimator decimator;
    std::vector<float> output;
    for (std::size_t at = 0; at < input.size(); at += chunk)
        decimator.push(std::span(input).subspan(at, std::min(chunk, input.size() - at)), output);
    decimator.finish(output);
    return output;
}

double rms(std::span<const float> x)
{
    const double sum = std::accumulate(x.begin(), x.end(), 0.0, [](double s, float v) { return s + double(v) * v; });
    // An empty span gives 0 instead of dividing by zero.
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

TEST(HalfRateDecimator, PassesTonesBelowTheCutOffAndRemovesThoseAbove)
{
    struct Case {
        double hertz;
        double minGain, maxGain;
    };
    // Input at 44100 Hz; the output's Nyquist frequency is 11025 Hz.
    const Case cases[] = {
        {50, 0.999, 1.001},   {1000, 0.999, 1.001},  {5000, 0.999, 1.001}, {8000, 0.999, 1.001},
        {13000, 0.0, 1e-4},   {16000, 0.0, 1e-4},    {20000, 0.0, 1e-4},   {21000, 0.0, 1e-4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hertz);
        const auto input = tone(44100, c.hertz);
        const auto output = decimate(input, 4096);
        // One second of input gives half of 44100 samples out.
        ASSERT_EQ(output.size(), 22050u);
        // The middle, away from the mirrored ends.
        const double gain = rms(std::span(output).subspan(1000, 20000)) / rms(std::span(input).subspan(2000, 40000));
        EXPECT_GE(gain, c.minGain);
        EXPECT_LE(gain, c.maxGain);
    }
}

TEST(HalfRateDecimator, GivesHalfTheInputRoundedUpWhateverThePushes)
{
    const std::size_t lengths[] = {0, 1, 2, 3, 31, 32, 33, 34, 65, 66, 67, 100, 1001, 8192, 8193, 44101};
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const auto input = tone(length, 440);
        // One push of the whole input serves as the reference; max keeps the chunk at least 1 when
        // the length is 0.
        const auto whole = decimate(input, std::max<std::size_t>(length, 1));
        // Rounded up: 33 gives 17, 1 gives 1 and 0 gives 0.
        EXPECT_EQ(whole.size(), (length + 1) / 2);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{33}, std::size_t{1000}})
            EXPECT_EQ(decimate(input, chunk), whole) << "pushes of " << chunk;
    }
}

TEST(HalfRateDecimator, KeepsAConstantAndIsUsableAgainAfterFinish)
{
    for (const std::size_t length : {std::size_t{5}, std::size_t{40}, std::size_t{5000}}) {
        SCOPED_TRACE(length);
        const std::vector<float> input(length, 0.25f);
        HalfRateDecimator decimator;
        // The second round reuses the same object after finish, so finish must leave it ready to
        // start again.
        for (int round = 0; round < 2; ++round) {
            std::vector<float> output;
            decimator.push(input, output);
            decimator.finish(output);
            ASSERT_EQ(output.size(), (length + 1) / 2);
            // The mirrored ends keep a constant constant, to the filter's float rounding.
            for (float v : output)
                ASSERT_NEAR(v, 0.25f, 1e-6f);
        }
    }
}

TEST(HalfRateDecimator, FilterIsSymmetricWithUnitGain)
{
    const auto &taps = HalfRateDecimator::taps();
    double sum = 0;
    for (float t : taps)
        sum += t;
    // Taps that sum to 1 pass a constant with a gain of 1, which the constant test above depends
    // on.
    EXPECT_NEAR(sum, 1.0, 1e-6);
    // Compares tap i with tap 2·kCenter−i, a mirror about kCenter.
    for (int i = 0; i <= 2 * HalfRateDecimator::kCenter; ++i)
        EXPECT_EQ(taps[std::size_t(i)], taps[std::size_t(2 * HalfRateDecimator::kCenter - i)]) << i;
    EXPECT_EQ(taps[HalfRateDecimator::kCenter], *std::max_element(taps.begin(), taps.end()));
}

} // namespace
