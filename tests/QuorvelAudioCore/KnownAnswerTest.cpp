// Synthetic signals with a known key or tempo.
#include "support/Signals.h"

#include "QuorvelAudioCore/QuorvelKeyEngine.h"
#include "QuorvelAudioCore/QuorvelTempoEngine.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qv::audiocore;

namespace {

using signals::midi;

// Relative keys share a wheel number, so C major and A minor both expect 8 and differ only in
// isMinor.
TEST(KnownAnswer, ChordsGiveTheirKey)
{
    struct Case {
        const char *name;
        std::initializer_list<double> notes;
        std::int64_t camelot;
        bool minor;
    };
    const Case cases[] = {
        {"C major", {midi(60), midi(64), midi(67)}, 8, false},
        {"A minor", {midi(57), midi(60), midi(64)}, 8, true},
        {"F# major", {midi(66), midi(70), midi(73)}, 2, false},
        {"D minor", {midi(62), midi(65), midi(69)}, 7, true},
    };
    const QuorvelKeyEngine engine;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 300000 samples give 72 full key frames, enough for stability to push confidence above
        // 0.9.
        const auto r = engine.detectKeyNow(signals::chord(300000, c.notes));
        EXPECT_EQ(r.camelotNumber(), c.camelot);
        EXPECT_EQ(r.isMinor(), c.minor);
        EXPECT_GT(r.confidence(), 0.9);
        EXPECT_EQ(r.candidates().size(), 24u);
    }
}

TEST(KnownAnswer, ClickTrainsGiveTheirTempo)
{
    const QuorvelTempoEngine engine;
    for (double bpm : {60.0, 87.5, 120.0, 126.0, 174.0}) {
        SCOPED_TRACE(bpm);
        // These are 90 s click trains. 0.1 BPM is finer than the lag spacing, so this also tests
        // the sub-lag refinement.
        const auto r = engine.detectTempoNow(signals::clicks(1984500, bpm));
        EXPECT_NEAR(r.bpm(), bpm, 0.1);
        EXPECT_GT(r.confidence(), 0.5);
        ASSERT_FALSE(r.candidates().empty());
        EXPECT_LE(r.candidates().size(), 5u);
        // The first candidate is the reported tempo, and its confidence is 1 because each
        // candidate's confidence is its score relative to the first.
        EXPECT_EQ(r.candidates()[0].bpm(), r.bpm());
        EXPECT_EQ(r.candidates()[0].confidence(), 1.0);
    }
}

} // namespace

namespace {

TEST(KnownAnswer, NonFiniteSamplesKeepTheCallersGuarantees)
{
    // Whatever the samples, a result names a wheel position, confidences stay in 0 … 1 and a
    // tempo is either the 120 of "none found" or a kept candidate.
    const float inf = std::numeric_limits<float>::infinity();
    // The non-finite cases cover NaN and both infinities, each both scattered through a real
    // signal and filling a whole buffer.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<float> pcm;
    };
    std::vector<Case> cases;
    for (float bad : {nan, inf, -inf}) {
        auto x = signals::mix(signals::clicks(200000, 120.0), signals::chord(200000, {signals::midi(60), signals::midi(64)}));
        // This replaces samples 30000, 80000, 130000 and 180000 in each 200000-sample mix.
        for (std::size_t i = 30000; i < x.size(); i += 50000)
            x[i] = bad;
        cases.push_back({"sprinkled", x});
        cases.push_back({"all", std::vector<float>(100000, bad)});
    }
    // The square of 3e38 is beyond the float range, so power values overflow even though the
    // samples are finite.
    cases.push_back({"huge", std::vector<float>(100000, 3e38f)});
    const QuorvelKeyEngine key;
    const QuorvelTempoEngine tempo;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto k = key.detectKeyNow(c.pcm);
        EXPECT_GE(k.camelotNumber(), 1);
        EXPECT_LE(k.camelotNumber(), 12);
        EXPECT_TRUE(k.confidence() >= 0.0 && k.confidence() <= 1.0) << k.confidence();
        EXPECT_EQ(k.candidates().size(), 24u);
        const auto t = tempo.detectTempoNow(c.pcm);
        // A tempo is valid if it is either the 120 returned when nothing is found or a value
        // inside the 50–220 BPM range the reference keeps.
        EXPECT_TRUE(t.bpm() == 120.0 || (t.bpm() >= 50.0 && t.bpm() <= 220.0)) << t.bpm();
        EXPECT_TRUE(t.confidence() >= 0.0 && t.confidence() <= 1.0) << t.confidence();
        EXPECT_LE(t.candidates().size(), 5u);
    }
}

} // namespace
