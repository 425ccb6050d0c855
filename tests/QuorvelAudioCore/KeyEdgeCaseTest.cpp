// Edge cases of the key estimation, through the engine and stage by stage.
#include "support/Signals.h"

#include "KeyStages.h"
#include "Pearson.h"
#include "QuorvelAudioCore/QuorvelKeyEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

using namespace qv::audiocore;

namespace {

using namespace qv::audiocore::key;

TEST(KeyEdgeCases, ShortInputAndSilence)
{
    const QuorvelKeyEngine engine;
    const auto shortResult = engine.detectKeyNow(signals::tones(8191, {440.0}));
    EXPECT_EQ(shortResult, AudioCoreKeyResult(8, false, 0.0, {}));
    EXPECT_TRUE(engine.detectKeyNow({}).candidates().empty());

    // Step order: tonics upward, major before minor; all correlations 0, so nothing moves.
    const std::pair<std::int64_t, bool> order[24] = {
        {8, false}, {5, true},  {3, false}, {12, true}, {10, false}, {7, true},  {5, false}, {2, true},
        {12, false}, {9, true}, {7, false}, {4, true},  {2, false}, {11, true}, {9, false}, {6, true},
        {4, false}, {1, true},  {11, false}, {8, true}, {6, false}, {3, true},  {1, false}, {10, true}};
    for (std::size_t n : {std::size_t{8192}, std::size_t{40000}}) {
        SCOPED_TRACE(n);
        const auto r = engine.detectKeyNow(signals::silence(n));
        EXPECT_EQ(r.camelotNumber(), 8);
        EXPECT_FALSE(r.isMinor());
        EXPECT_EQ(r.confidence(), 0.0);
        ASSERT_EQ(r.candidates().size(), 24u);
        for (std::size_t i = 0; i < 24; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.candidates()[i], AudioCoreKeyCandidate(order[i].first, order[i].second, 0.0));
        }
    }
}

TEST(KeyEdgeCases, FramesAndStability)
{
    // A steady chord: neighbouring frames correlate, so two frames or more give a stability.
    struct Case {
        std::size_t length;
        bool stable;
    };
    const Case cases[] = {{8192, false}, {12287, false}, {12288, true}, {16383, true}, {16384, true}};
    const auto chord = signals::chord(16384, {signals::midi(60), signals::midi(64), signals::midi(67)});
    const QuorvelKeyEngine engine;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        const std::span<const float> pcm(chord.data(), c.length);
        const auto a = analyseFrames(pcm);
        ASSERT_TRUE(a);
        if (c.stable)
            EXPECT_GT(a->stability, 0.9);
        else
            EXPECT_EQ(a->stability, 0.0);
        const auto r = engine.detectKeyNow(pcm);
        if (!c.stable) {
            EXPECT_LE(r.confidence(), 0.8);
        }
    }
}

TEST(KeyEdgeCases, SamplesAfterTheLastFullFrameAreIgnored)
{
    // Noise after the last full frame leaves the result of the prefix unchanged.
    struct Case {
        std::size_t prefix;
        std::size_t length;
    };
    const Case cases[] = {{8192, 12287}, {12288, 16383}, {16384, 20479}};
    const QuorvelKeyEngine engine;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        auto x = signals::chord(c.prefix, {signals::midi(62), signals::midi(65), signals::midi(69)});
        const auto tail = signals::noise(c.length - c.prefix, 5, 0.9f);
        x.insert(x.end(), tail.begin(), tail.end());
        EXPECT_EQ(engine.detectKeyNow(x), engine.detectKeyNow(std::span<const float>(x.data(), c.prefix)));
    }
}

// Packed squared magnitudes holding a few peaks: bin → magnitude (power = magnitude²).
std::vector<float> spectrum(std::initializer_list<std::pair<std::size_t, float>> bins)
{
    std::vector<float> power(kBins, 0.0f);
    for (auto [k, m] : bins)
        power[k] = m * m;
    return power;
}

// The frame chroma expected from symmetric peaks (no refinement shift) of equal strength
// conventions, computed independently in double.
Chroma expectedChroma(std::initializer_list<std::pair<std::size_t, double>> peaks)
{
    double c[12] = {};
    for (auto [k, m] : peaks) {
        const double f = static_cast<double>(k) * kBinWidth;
        const double g = 130.81 / std::max(f, 130.81);
        for (int h = 0; h < 6 && f / (h + 1) >= 55.0; ++h) {
            const double pc = std::fmod(12.0 * std::log2(f / (h + 1) / 440.0) + 69.0 + 120.0, 12.0);
            const int lo = static_cast<int>(pc) % 12;
            const double frac = pc - std::floor(pc);
            c[lo] += (1.0 - frac) * std::pow(0.6, h) * g * m;
            c[(lo + 1) % 12] += frac * std::pow(0.6, h) * g * m;
        }
    }
    double s = 0.0;
    for (double v : c)
        s += v;
    Chroma out{};
    for (int i = 0; i < 12; ++i)
        out[i] = static_cast<float>(c[i] / s);
    return out;
}

TEST(KeyEdgeCases, PeakRangeAndSubHarmonics)
{
    struct Case {
        const char *name;
        std::vector<float> power;
        bool counted;
        Chroma expected; // when counted
    };
    std::vector<float> mag(kBins);
    const Case cases[] = {
        // δ = 0.5 lifts bin 20 to 55.18 Hz; δ = 1/6 leaves it at 54.3 Hz.
        {"bin 20 lifted", spectrum({{20, 1.0f}, {21, 1.0f}}), true, {}},
        {"bin 20 not lifted", spectrum({{20, 1.0f}, {21, 0.5f}}), false, {}},
        {"bin 743 kept", spectrum({{743, 1.0f}}), true, expectedChroma({{743, 1.0}})},
        {"bin 743 pushed above 2000 Hz", spectrum({{743, 1.0f}, {744, 1.0f}}), false, {}},
        {"bin 744 is outside the search", spectrum({{744, 1.0f}}), false, {}},
        {"bin 19 is outside the search", spectrum({{19, 1.0f}}), false, {}},
        // 298.8 Hz: five terms (298.8, 149.4, 99.6, 74.7, 59.8 Hz); the sixth (49.8 Hz) is dropped.
        {"peak near 300 Hz", spectrum({{111, 1.0f}}), true, expectedChroma({{111, 1.0}})},
        // 99.6 Hz: only itself, 49.8 Hz lies below 55 Hz.
        {"peak near 100 Hz", spectrum({{37, 1.0f}}), true, expectedChroma({{37, 1.0}})},
        // Attenuation above 130.81 Hz against an unattenuated peak of the same magnitude.
        {"100 Hz and 300 Hz", spectrum({{37, 1.0f}, {111, 1.0f}}), true, expectedChroma({{37, 1.0}, {111, 1.0}})},
        {"67 Hz and 121 Hz both unattenuated", spectrum({{25, 1.0f}, {45, 1.0f}}), true,
         expectedChroma({{25, 1.0}, {45, 1.0}})},
        // A peak must exceed 2 % of the largest magnitude (here bin 3, outside the search).
        {"below the threshold", spectrum({{3, 100.0f}, {200, 1.9f}}), false, {}},
        {"above the threshold", spectrum({{3, 100.0f}, {200, 2.1f}}), true, expectedChroma({{200, 1.0}})},
        {"silent frame", spectrum({{200, 0.000001f}}), false, {}},
        {"just above silence", spectrum({{200, 0.0000011f}}), true, expectedChroma({{200, 1.0}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FrameChroma got = frameChroma(c.power.data(), mag.data());
        EXPECT_EQ(got.counted, c.counted);
        if (!c.counted) {
            for (float v : got.chroma)
                EXPECT_EQ(v, 0.0f);
            continue;
        }
        float sum = 0.0f;
        for (int i = 0; i < 12; ++i) {
            sum += got.chroma[i];
            if (c.expected != Chroma{}) {
                EXPECT_NEAR(got.chroma[i], c.expected[i], 2e-6) << "pitch class " << i;
            }
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
}

TEST(KeyEdgeCases, MinorBiasAndTies)
{
    const float majorC[12] = {24, 2.5f, 11.5f, 3, 15.5f, 12, 3, 18, 3.5f, 9.5f, 3, 8.5f};
    const float minorC[12] = {24, 4, 13.5f, 14.5f, 6, 10.5f, 4.5f, 18, 8.5f, 7.5f, 4, 6};
    Chroma chroma;
    for (int i = 0; i < 12; ++i)
        chroma[i] = (majorC[i] + 0.5f * minorC[(i + 3) % 12]) / 300.0f;
    const auto ranked = correlateProfiles(chroma);
    ASSERT_EQ(ranked.size(), 24u);
    for (const auto &c : ranked) {
        // Recompute each key's plain correlation from its template.
        const std::int64_t *camelot = c.isMinor ? KeyEngineImpl::minorCamelot : KeyEngineImpl::majorCamelot;
        const float *profile = c.isMinor ? minorC : majorC;
        int tonic = 0;
        while (tonic < 12 && camelot[tonic] != c.camelotNumber)
            ++tonic;
        ASSERT_LT(tonic, 12);
        float tpl[12];
        for (int j = 0; j < 12; ++j)
            tpl[j] = profile[(j - tonic + 12) % 12];
        const double plain = qv::audiocore::pearsonCorrelation(chroma.data(), tpl, 12);
        EXPECT_EQ(c.correlation, c.isMinor ? plain * 1.07 : plain);
    }
    for (std::size_t i = 1; i < ranked.size(); ++i)
        EXPECT_GE(ranked[i - 1].correlation, ranked[i].correlation);
    EXPECT_EQ(ranked[0].camelotNumber, 8);
    EXPECT_FALSE(ranked[0].isMinor);

    // A zero chroma correlates with nothing: the ranking keeps step order.
    const auto tied = correlateProfiles(Chroma{});
    EXPECT_EQ(tied[0].camelotNumber, 8);
    EXPECT_FALSE(tied[0].isMinor);
    EXPECT_EQ(tied[1].camelotNumber, 5);
    EXPECT_TRUE(tied[1].isMinor);
    for (const auto &c : tied)
        EXPECT_EQ(c.correlation, 0.0);
}

TEST(KeyEdgeCases, CorrelationDenominatorNeverGoesNegative)
{
    // Constant vectors: n·Σa² − (Σa)² rounds below zero for these values in float; the correlation
    // is 0, not the NaN of a square root of a negative number. Others must stay finite.
    struct Case {
        float value;
        float wiggle;
        bool roundsBelowZero;
    };
    const Case cases[] = {{1e-6f, 0.0f, true},  {3e-6f, 0.0f, true},       {9e-6f, 0.0f, true},
                          {1.0f / 12.0f, 0.0f, false}, {0.1f, 1e-9f, false}, {7.7f, 1e-7f, false}};
    const float tpl[12] = {24, 2.5f, 11.5f, 3, 15.5f, 12, 3, 18, 3.5f, 9.5f, 3, 8.5f};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        float a[12];
        for (int i = 0; i < 12; ++i)
            a[i] = c.value + (i % 2 ? c.wiggle : 0.0f);
        float sa = 0.0f, saa = 0.0f;
        for (float v : a) {
            sa += v;
            saa += v * v;
        }
        if (c.roundsBelowZero) {
            ASSERT_LT(12.0f * saa - sa * sa, 0.0f);
        }
        const float r = qv::audiocore::pearsonCorrelation(a, tpl, 12);
        EXPECT_FALSE(std::isnan(r));
        if (c.roundsBelowZero) {
            EXPECT_EQ(r, 0.0f);
        }
        EXPECT_LE(std::fabs(r), 1.0f + 1e-5f);
    }
}

TEST(KeyEdgeCases, Confidence)
{
    struct Case {
        double c0, c1, stability, expected;
    };
    const Case cases[] = {
        {0.81, 0.6, 1.0, 1.0},                 // strong, clear winner, stable: capped at 1
        {0.95, 0.5, 1.0, 1.0},
        {0.2, 0.1, 0.0, 0.15},                 // no strength term; margin 0.5 · 0.3
        {0.15, 0.15, 0.5, 0.1},                // only the stability
        {0.5, 0.5, 0.0, 0.25},                 // strength 0.5 · 0.5
        {-0.3, -0.4, 0.0, 0.15},               // negative winner: margin only
        {0.8, 0.8, 0.0, 0.5},
        {std::nan(""), 0.1, 1.0, 0.2},         // not a number: neither term
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.c0);
        EXPECT_NEAR(confidenceOf(c.c0, c.c1, c.stability), c.expected, 1e-12);
    }
    for (double c0 = -1.0; c0 <= 1.07; c0 += 0.01)
        for (double c1 = -1.0; c1 <= c0; c1 += 0.05)
            for (double s : {0.0, 0.5, 1.0}) {
                const double v = confidenceOf(c0, c1, s);
                EXPECT_TRUE(v >= 0.0 && v <= 1.0) << c0 << " " << c1 << " " << s;
            }
}

} // namespace

namespace {

TEST(KeyStages, FastHelpersEqualTheirDefinitionsExactly)
{
    // mod12 against fmod: around every multiple of 12 the pitch formula can reach, and at random.
    std::vector<double> xs = {0.0, -0.0, 1e-300, 11.999999999999998, 12.0, 1e12, -5.5, -12.0, 1099511627776.0};
    for (int m = 0; m <= 20; ++m) {
        double x = 12.0 * m;
        for (int i = 0; i < 6; ++i) {
            xs.push_back(x);
            x = std::nextafter(x, 0.0);
        }
        x = 12.0 * m;
        for (int i = 0; i < 6; ++i)
            xs.push_back(x = std::nextafter(x, 1e300));
    }
    std::uint64_t s = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        xs.push_back(static_cast<double>(s >> 11) / 9007199254740992.0 * 130.0);
    }
    for (double x : xs) {
        const double want = std::fmod(x, 12.0);
        const double got = mod12(x);
        ASSERT_TRUE(got == want && std::signbit(got) == std::signbit(want)) << x;
    }

    // largest against a scalar running maximum, including zeros, negatives and equal values.
    for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{4096}}) {
        SCOPED_TRACE(n);
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<float> v(n);
            for (auto &x : v) {
                s ^= s << 13;
                s ^= s >> 7;
                s ^= s << 17;
                x = static_cast<float>(static_cast<int>(s % 2001) - 1000) * (trial % 2 ? 1.0f : -0.001f);
            }
            float m = v[0];
            for (float x : v)
                if (x > m)
                    m = x;
            ASSERT_EQ(largest(v.data(), n), m);
        }
    }
}

} // namespace
