// Synthetic signals with a known key or tempo.
#include "Signals.h"

#include "QuorvelAudioCore/QuorvelKeyEngine.h"
#include "QuorvelAudioCore/QuorvelTempoEngine.h"

#include <gtest/gtest.h>

namespace {

using signals::midi;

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
        const auto r = engine.detectTempoNow(signals::clicks(1984500, bpm));
        EXPECT_NEAR(r.bpm(), bpm, 0.1);
        EXPECT_GT(r.confidence(), 0.5);
        ASSERT_FALSE(r.candidates().empty());
        EXPECT_LE(r.candidates().size(), 5u);
        EXPECT_EQ(r.candidates()[0].bpm(), r.bpm());
        EXPECT_EQ(r.candidates()[0].confidence(), 1.0);
    }
}

} // namespace
