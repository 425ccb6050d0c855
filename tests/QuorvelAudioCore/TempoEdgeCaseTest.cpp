// Edge cases of the tempo estimation, through the engine and stage by stage.
#include "support/Signals.h"

#include "QuorvelAudioCore/QuorvelTempoEngine.h"
#include "TempoStages.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qv::audiocore;

namespace {

using namespace qv::audiocore::tempo;

TEST(TempoEdgeCases, TooShortForTheLagRange)
{
    const QuorvelTempoEngine engine;
    const AudioCoreTempoResult none(120.0, 0.0, {});
    for (std::size_t n : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{9000}, std::size_t{13695}}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(engine.detectTempoNow(signals::clicks(n, 200.0)), none);
    }
    // Silence: every onset value is 0, so no strict peak exists.
    EXPECT_EQ(engine.detectTempoNow(signals::silence(100000)), none);
}

TEST(TempoEdgeCases, OnsetFrames)
{
    struct Case {
        std::size_t samples;
        std::size_t frames;
    };
    const Case cases[] = {{1024, 1}, {1151, 1}, {1152, 2}, {13695, 99}, {13696, 100}, {54143, 415}, {54144, 416}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.samples);
        const auto onsets = onsetFunctions(signals::noise(c.samples, 9));
        ASSERT_TRUE(onsets);
        EXPECT_EQ(onsets->low.size(), c.frames);
        EXPECT_EQ(onsets->mid.size(), c.frames);
        EXPECT_EQ(onsets->high.size(), c.frames);
    }
    // Frame 0's flux is the plain sum of its band magnitudes: positive for noise.
    const auto onsets = onsetFunctions(signals::noise(1024, 4));
    EXPECT_GT(onsets->low[0], 0.0f);
    EXPECT_GT(onsets->high[0], 0.0f);
}

TEST(TempoEdgeCases, OnsetsAcrossThreadBoundariesMatchOneLoop)
{
    // The frame loop is split across threads; each part starts from its predecessor's spectrum.
    const auto x = signals::mix(signals::clicks(300000, 133.0), signals::noise(300000, 11, 0.05f));
    const auto whole = onsetFunctions(x);
    ASSERT_TRUE(whole);
    for (std::size_t start : {std::size_t{0}, std::size_t{128 * 700}, std::size_t{128 * 1001}}) {
        SCOPED_TRACE(start);
        const std::span<const float> tail(x.data() + start, x.size() - start);
        const auto part = onsetFunctions(tail);
        ASSERT_TRUE(part);
        const std::size_t offset = start / 128;
        // Beyond the first frame of the part, flux only depends on two neighbouring frames.
        for (std::size_t i = 1; i < part->low.size(); ++i) {
            ASSERT_EQ(part->low[i], whole->low[i + offset]) << i;
            ASSERT_EQ(part->mid[i], whole->mid[i + offset]) << i;
            ASSERT_EQ(part->high[i], whole->high[i + offset]) << i;
        }
    }
}

TEST(TempoEdgeCases, LagRangeThresholds)
{
    // A pulse every `period` onset frames; the lags that can be peaks depend on N.
    struct Case {
        std::size_t n;
        std::size_t period;
        bool found;
    };
    const Case cases[] = {
        {99, 48, false},   // maxLag 49: no candidates at all
        {100, 48, true},   // maxLag 50: lags 46 … 49 scored, 47 and 48 can be peaks
        {100, 49, false},  // lag 49 = maxLag − 1 can never be a peak
        {415, 206, false}, // maxLag 207: lag 206 is scored but is not a peak candidate
        {416, 206, true},  // maxLag 208: lag 206 can be a peak
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " / " << c.period);
        std::vector<float> odf(c.n, 0.0f);
        for (std::size_t i = 0; i < c.n; i += c.period)
            odf[i] = 1.0f;
        const auto candidates = evaluatePeriodicity(odf);
        bool found = false;
        for (const auto &q : candidates)
            found = found || std::fabs(q.bpm - kBpmPerInverseLag / static_cast<double>(c.period)) < 1.5;
        EXPECT_EQ(found, c.found);
        if (c.n == 99) {
            EXPECT_TRUE(candidates.empty());
        }
        if (c.n == 100) {
            for (const auto &q : candidates)
                EXPECT_GE(q.bpm, kBpmPerInverseLag / 48.5);
        }
    }
}

TEST(TempoEdgeCases, MultiplesCountOnlyBelowMaxLag)
{
    // Which multiples enter each lag's score: the second for L <= 103, the third for L <= 69 and
    // the fourth for L <= 51 at maxLag 208; at maxLag 50 none of them.
    std::vector<float> c(416);
    std::uint32_t seed = 12345;
    for (auto &v : c) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    struct Case {
        std::size_t n, maxLag, lastSecond, lastThird, lastFourth;
    };
    const Case cases[] = {{416, 208, 103, 69, 51}, {100, 50, 0, 0, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.maxLag);
        const std::vector<float> part(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(k.n));
        const LagScores lags = scoreLags(part, k.maxLag);
        ASSERT_EQ(lags.score.size(), k.maxLag + 1);
        // The first-lag autocorrelation against a plain sum, over every scored lag.
        for (std::size_t lag = 46; lag < k.maxLag; ++lag) {
            float s = 0.0f;
            for (std::size_t i = 0; i + lag < part.size(); ++i)
                s += part[i] * part[i + lag];
            ASSERT_EQ(lags.acf[lag], static_cast<double>(s) / static_cast<double>(part.size() - lag)) << lag;
        }
        EXPECT_EQ(lags.score[45], 0.0);
        EXPECT_EQ(lags.score[k.maxLag], 0.0);
        for (std::size_t lag = 46; lag < k.maxLag; ++lag) {
            SCOPED_TRACE(lag);
            double value = lags.acf[lag];
            if (lag <= k.lastSecond)
                value += 0.25 * lags.acf[2 * lag];
            if (lag <= k.lastThird)
                value += lags.acf[3 * lag] / 9.0;
            if (lag <= k.lastFourth)
                value += 0.0625 * lags.acf[4 * lag];
            const double x = std::log2(kBpmPerInverseLag / static_cast<double>(lag) / 125.0) / 0.55;
            EXPECT_EQ(lags.score[lag], value * (1.0 + 0.15 * std::exp(-0.5 * (x * x))));
        }
    }
}

// Crafted peaks must lie at least three lags apart (each sets three autocorrelation values).
// A peak at lag j whose refinement lands exactly on `tempo`: with a = 2δ, b = δ − 0.5, c = 0 the
// parabola's denominator is exactly 1 and its offset exactly δ.
struct CraftedPeak {
    std::size_t lag;
    double a, b, c;
};
CraftedPeak peakFor(double tempo)
{
    const double x = kBpmPerInverseLag / tempo;
    const auto j = static_cast<std::size_t>(std::lround(x));
    const double delta = x - static_cast<double>(j);
    return {j, 2.0 * delta, delta - 0.5, 0.0};
}

std::vector<TempoEngineImpl::InternalCandidate> prune(std::initializer_list<std::pair<double, double>> tempoAndWeight)
{
    std::vector<double> acf(260, 0.0);
    std::vector<Peak> peaks;
    for (auto [tempo, w] : tempoAndWeight) {
        const CraftedPeak p = peakFor(tempo);
        acf[p.lag - 1] = p.a;
        acf[p.lag] = p.b;
        acf[p.lag + 1] = p.c;
        peaks.push_back({p.lag, w});
    }
    return refineAndPrune(peaks, acf);
}

TEST(TempoEdgeCases, TempoRangeAndSpacing)
{
    struct Case {
        const char *name;
        std::initializer_list<std::pair<double, double>> peaks;
        std::vector<double> accepted;
    };
    const Case cases[] = {
        {"49.9 rejected", {{49.9, 1.0}}, {}},
        {"50.0 accepted", {{50.0, 1.0}}, {50.0}},
        {"220.5 rejected", {{220.5, 1.0}}, {}},
        {"219.99 accepted", {{219.99, 1.0}}, {219.99}},
        {"2.9 apart keeps the first", {{63.0, 1.0}, {60.1, 0.9}}, {63.0}},
        {"exactly 3.0 apart keeps both", {{63.0, 1.0}, {60.0, 0.9}}, {63.0, 60.0}},
        {"spacing against every accepted tempo", {{60.0, 1.0}, {70.0, 0.9}, {62.0, 0.8}, {67.5, 0.7}, {65.0, 0.6}},
         {60.0, 70.0, 65.0}},
        {"at most five", {{60, 7}, {70, 6}, {80, 5}, {90, 4}, {100, 3}, {110, 2}, {120, 1}}, {60, 70, 80, 90, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = prune(c.peaks);
        ASSERT_EQ(got.size(), c.accepted.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i].bpm, c.accepted[i], 1e-9);
    }
    // The crafted refinement is exact where the tempo's lag is a binary fraction.
    EXPECT_EQ(prune({{50.0, 1.0}})[0].bpm, 50.0);
    EXPECT_EQ(prune({{63.0, 1.0}})[0].bpm, 63.0);
    EXPECT_EQ(prune({{60.0, 1.0}})[0].bpm, 60.0);
}

TEST(TempoEdgeCases, RefinementOfTheLag)
{
    struct Case {
        const char *name;
        double a, b, c;
        double expectedLag; // refined, at peak lag 86
    };
    const Case cases[] = {
        {"symmetric: unrefined", 0.5, 1.0, 0.5, 86.0},
        {"flat: no curvature", 1.0, 1.0, 1.0, 86.0},
        {"left neighbour higher", 1.0, 1.0, 0.0, 85.5},
        {"right neighbour higher", 0.0, 1.0, 1.0, 86.5},
        {"offset limited to +0.5", 3.0, 1.0, 0.0, 86.5},
        {"offset limited to -0.5", 0.0, 1.0, 3.0, 85.5},
        {"offset inside the limits", 0.25, 1.0, 0.75, 86.25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> acf(100, 0.0);
        acf[85] = c.a;
        acf[86] = c.b;
        acf[87] = c.c;
        const auto got = refineAndPrune({{86, 1.0}}, acf);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_DOUBLE_EQ(got[0].bpm, kBpmPerInverseLag / c.expectedLag);
    }
    // An unrefined peak at lag 86 gives the unrounded 120.185… beats per minute.
    std::vector<double> acf(100, 0.0);
    acf[86] = 1.0;
    EXPECT_EQ(refineAndPrune({{86, 1.0}}, acf)[0].bpm, 10335.9375 / 86.0);
    EXPECT_NEAR(10335.9375 / 86.0, 120.185, 0.001);
}

TEST(TempoEdgeCases, CandidateConfidences)
{
    const auto got = prune({{120.0, 0.5}, {90.0, 0.25}, {150.0, -0.1}});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].confidence, 1.0);
    EXPECT_EQ(got[1].confidence, 0.5);
    EXPECT_EQ(got[2].confidence, -0.1 / 0.5);
    EXPECT_EQ(got[1].score, 0.25);

    // A best score below the floor is divided by the floor instead.
    const auto weak = prune({{120.0, 0.0000005}, {90.0, 0.00000025}});
    EXPECT_EQ(weak[0].confidence, 0.5);
    EXPECT_EQ(weak[1].confidence, 0.25);
}

TEST(TempoEdgeCases, ResultConfidence)
{
    using Candidates = std::vector<TempoEngineImpl::InternalCandidate>;
    std::vector<float> spike(100, 0.0f);
    spike[10] = 100.0f; // max/mean = 100: P = 12.25
    const std::vector<float> flat(100, 1.0f); // max/mean = 1: P < 0
    std::vector<float> mild(100, 1.0f);
    mild[0] = 6.0f; // max/mean = 6/1.05: P ≈ 0.464
    const std::vector<float> zero(100, 0.0f);
    struct Case {
        const char *name;
        const std::vector<float> &odf;
        Candidates candidates;
        double expected;
    };
    const Case cases[] = {
        {"single, P ≥ 1", spike, {{120, 0.3, 1}}, 1.0},
        {"single, P < 0", flat, {{120, 0.3, 1}}, 0.4},
        {"mean not positive", zero, {{120, 0.3, 1}}, 0.4},
        {"second score not positive", flat, {{120, 0.3, 1}, {90, 0.0, 0}}, 0.4},
        {"dominance from the lead", flat, {{120, 0.3, 1}, {90, 0.2, 0.66}}, (0.3 / 0.2 - 1.0) / 1.5 * 0.4},
        {"dominance capped", flat, {{120, 0.9, 1}, {90, 0.1, 0.1}}, 0.4},
        {"peak and dominance", mild, {{120, 0.3, 1}},
         (static_cast<double>(6.0f / (105.0f / 100.0f)) - 2.0) * 0.125 * 0.6 + 0.4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(tempoConfidence(c.odf, c.candidates), c.expected, 1e-6);
    }
}

TEST(TempoEdgeCases, WeakPeriodicityKeepsCandidates)
{
    // A constant offset or a lone impulse: only the first frames have onsets, so every score is
    // negative. No tempo is claimed, but the candidates are kept for display.
    std::vector<float> impulse(200000, 0.0f);
    impulse[50000] = 1.0f;
    const std::vector<float> inputs[] = {signals::dc(100000, 0.3f), impulse};
    const QuorvelTempoEngine engine;
    for (const auto &x : inputs) {
        const auto r = engine.detectTempoNow(x);
        EXPECT_EQ(r.bpm(), 120.0);
        EXPECT_EQ(r.confidence(), 0.0);
        ASSERT_FALSE(r.candidates().empty());
        EXPECT_LE(r.candidates()[0].score(), 0.00001);
        for (const auto &c : r.candidates())
            EXPECT_TRUE(c.bpm() >= 50.0 && c.bpm() <= 220.0);
    }
}

} // namespace
