/*
 * Checks the player bar's helpers with case tables: the time text, the mapping of a pointer
 * position to a seek fraction, playback progress, the percentage text, and whether the previous
 * control restarts the track. Each table covers ordinary values as well as non-finite, negative
 * and out-of-range ones, which the helpers turn into fixed results.
 */
#include "Features/Player/PlayerBarFormat.h"
#include "Features/Player/ViewModel/PlayerViewModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PlayerBarFormatTest, FormatTimeTruncatesAndNeverFoldsHours)
{
    struct Case {
        double seconds;
        const char *text;
    };
    const Case cases[] = {
        {0, "0:00"},
        {0.999, "0:00"},
        {59.9, "0:59"},
        {60, "1:00"},
        {61, "1:01"},
        {3725, "62:05"},
        {kNaN, "0:00"},
        {kInf, "0:00"},
        {-kInf, "0:00"},
        {-0.5, "0:00"},
        {-61, "-1:01"},
        // Beyond the 64-bit range the seconds are held at the largest value.
        {1e300, "153722867280912930:07"},
        {-1e300, "-153722867280912930:08"},
        {9223372036854775807.0, "153722867280912930:07"},
    };
    // Seconds are truncated, a negative time shows its minus sign only from a full second (-0.5
    // gives 0:00), and minutes grow past 60: 3725 is 62 × 60 + 5. 1e300 is held at the 64-bit
    // maximum 9223372036854775807, which is 153722867280912930 minutes and 7 seconds. -1e300 is
    // held at the minimum, one further, so it ends in 8.
    for (const Case &c : cases)
        EXPECT_EQ(formatTime(c.seconds).toStdString(), c.text) << "seconds " << c.seconds;
}

TEST(PlayerBarFormatTest, SeekFractionMapsTheBarsOntoZeroToOne)
{
    struct Case {
        double x, width, fraction;
    };
    const Case cases[] = {
        {108, 216, 0.5},         // the centre of a 216-point well
        {8, 216, 0.0},           // the left edge of the bars
        {208, 216, 1.0},         // the right edge
        {3, 216, 0.0},           // left of the bars
        {-50, 216, 0.0},
        {214, 216, 1.0},         // right of the bars
        {1e9, 216, 1.0},
        {58, 116, 0.5},
        {kNaN, 216, 1.0},        // a fraction that is not a number ends as 1
        {kInf, 216, 1.0},
        {-kInf, 216, 0.0},
        {100, kNaN, 1.0},
        {10, 0, 0.0},            // no bar area: every position gives 0
        {0, 0, 0.0},
        {8, 16, 0.0},
        {12, 10, 0.0},
        {5, -40, 0.0},
    };
    // The bars are inset 8 points on each side, so a 216-point well has bars from 8 to 208, and x
    // 108 gives (108 − 8) / 200 = 0.5. Positions outside the bars are clamped, and a width of 16
    // or less gives 0 for any x.
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(seekFraction(c.x, c.width), c.fraction) << "x " << c.x << " width " << c.width;
}

TEST(PlayerBarFormatTest, ProgressIsPositionOverAKnownDuration)
{
    struct Case {
        double position, duration, progress;
    };
    const Case cases[] = {
        {30, 120, 0.25}, {0, 120, 0}, {150, 120, 1.25}, {30, 0, 0}, {30, -5, 0}, {30, kNaN, 0}, {120, 120, 1},
    };
    // Progress is position over duration with no clamping (150 / 120 = 1.25). A duration that is
    // zero, negative or NaN gives 0, but a NaN position with a known duration passes through as
    // NaN.
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(playbackProgress(c.position, c.duration), c.progress)
            << "position " << c.position << " duration " << c.duration;
    EXPECT_TRUE(std::isnan(playbackProgress(kNaN, 120)));
}

TEST(PlayerBarFormatTest, PercentageTruncatesAndGuardsNonFiniteValues)
{
    struct Case {
        double progress;
        const char *text;
    };
    const Case cases[] = {
        {0, "0%"},     {0.4, "40%"},  {0.999, "99%"}, {1, "100%"},  {0.0049, "0%"}, {-0.255, "-25%"},
        {kNaN, "0%"},  {kInf, "0%"},  {-kInf, "0%"},  {1e300, "9223372036854775807%"}, {2e16, "2000000000000000000%"},
    };
    // Percentages truncate toward zero (0.999 gives 99, -0.255 gives -25). Non-finite progress
    // gives 0%, and 1e300 × 100 is held at the 64-bit maximum.
    for (const Case &c : cases)
        EXPECT_EQ(percentageText(c.progress).toStdString(), c.text) << "progress " << c.progress;
}

TEST(PlayerBarFormatTest, PreviousRestartsOnlyAboveTwoSeconds)
{
    // The check is strictly above 2 seconds, and NaN counts as not above it.
    EXPECT_TRUE(previousRestartsTrack(2.01));
    EXPECT_TRUE(previousRestartsTrack(300));
    EXPECT_FALSE(previousRestartsTrack(2.0));
    EXPECT_FALSE(previousRestartsTrack(0.5));
    EXPECT_FALSE(previousRestartsTrack(kNaN));
}

} // namespace
