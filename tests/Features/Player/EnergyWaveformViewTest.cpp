/*
 * Checks the bar layout from layoutBars (bar rects, played flags, colour ramp index, corner
 * radius) against hand-worked numbers, then checks EnergyWaveformView by rendering it inside an
 * opaque host and sampling pixels. The layout cases fix the arithmetic the view draws with, so the
 * pixel probes can be placed from the same numbers. For example, four bars in 300 points give a
 * 75-point pitch and 73.5-point bars. The view tests set the dark appearance first, because the
 * expected colours come from the theme.
 */
#include "UI/Appearance.h"
#include "Features/Player/EnergyWaveformView.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"

#include <gtest/gtest.h>

#include <QPalette>

#include <cmath>
#include <limits>
#include <vector>

using namespace qv;
using qv::test::colorNear;
using qv::test::grabWidget;
using qv::test::over;

namespace {

// A float NaN for samples and a double NaN for progress, matching the two parameter types of
// layoutBars.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The defaults match the view built in WaveformStage (spacing 1.5, minimum bar height 2) and give
// five ramp colours, so the layout cases and the pixel probes share one set of numbers.
WaveformLayout layout(const std::vector<float> &samples, QSizeF size, double progress = 0, qreal spacing = 1.5,
                      qreal minHeight = 2, int ramp = 5)
{
    return layoutBars(samples, size, progress, spacing, minHeight, ramp);
}

TEST(WaveformLayoutTest, NoSamplesGiveNoBars)
{
    EXPECT_TRUE(layout({}, QSizeF(300, 48), 0.5).bars.empty());
}

TEST(WaveformLayoutTest, OneSampleSpansTheWidthLessTheSpacing)
{
    struct Case {
        double width, barWidth;
    };
    // The bar is the width less the 1.5 spacing, but never under 1 point: at widths 2 and 0 the
    // result of 0.5 or -1.5 is held at 1. A level of 0.5 gives 24 of the 48 points, centred on y
    // 24.
    const Case cases[] = {{100, 98.5}, {300, 298.5}, {2, 1.0}, {0, 1.0}};
    for (const Case &c : cases) {
        const WaveformLayout l = layout({0.5f}, QSizeF(c.width, 48));
        ASSERT_EQ(l.bars.size(), 1u);
        EXPECT_EQ(l.bars[0].rect, QRectF(0, 12, c.barWidth, 24)) << "width " << c.width;
    }
}

TEST(WaveformLayoutTest, NarrowPitchesGiveOnePointBarsThatMayOverlap)
{
    // 40 and 50 samples in 100 points: pitch 2.5 and 2, under spacing + 1, so every bar is 1 wide.
    for (int n : {40, 50}) {
        const WaveformLayout l = layout(std::vector<float>(std::size_t(n), 0.5f), QSizeF(100, 48));
        ASSERT_EQ(l.bars.size(), std::size_t(n));
        for (std::size_t i = 0; i < l.bars.size(); ++i) {
            EXPECT_DOUBLE_EQ(l.bars[i].rect.width(), 1.0);
            // Each bar starts at its own pitch, i times width over n, even where that pitch is
            // narrower than a bar.
            EXPECT_DOUBLE_EQ(l.bars[i].rect.x(), double(i) * 100.0 / n);
        }
        EXPECT_DOUBLE_EQ(l.cornerRadius, 0.5);
    }
    // 150 samples in 100 points: pitch 2/3, neighbours overlap, and at progress 1 the last bar
    // (ending past the width) is the only one not played.
    const WaveformLayout l = layout(std::vector<float>(150, 0.5f), QSizeF(100, 48), 1.0);
    ASSERT_EQ(l.bars.size(), 150u);
    for (std::size_t i = 1; i < l.bars.size(); ++i)
        EXPECT_LT(l.bars[i].rect.left(), l.bars[i - 1].rect.right()) << i;
    // Bar 149 starts at 149 × 2/3 ≈ 99.33 and is 1 wide, so its right edge is about 100.33, and
    // progress 1 (100 points) does not pass it.
    EXPECT_GT(l.bars.back().rect.right(), 100.0);
    EXPECT_FALSE(l.bars.back().played);
    for (std::size_t i = 0; i + 1 < l.bars.size(); ++i)
        EXPECT_TRUE(l.bars[i].played) << i;
}

TEST(WaveformLayoutTest, LevelsSetHeightAndRampIndex)
{
    struct Case {
        float sample;
        double top, height;
        int rampIndex;
    };
    // Height 48, minimum 2, five colours: the bounds of indices 2, 3 and 4 are 0.1768, 0.4204
    // and 0.6980.
    const Case cases[] = {
        {-1.0f, 23, 2, 1},    {0.0f, 23, 2, 1},     {0.02f, 23, 2, 1},     {0.17f, 19.92, 8.16, 1},
        {0.18f, 19.68, 8.64, 2}, {0.42f, 13.92, 20.16, 2}, {0.43f, 13.68, 20.64, 3}, {0.69f, 7.44, 33.12, 3},
        {0.70f, 7.2, 33.6, 4}, {1.0f, 0, 48, 4},      {2.0f, 0, 48, 4},      {kNaNf, 0, 48, 4},
    };
    // Heights are the level times 48, held at the 2-point minimum (0.02 gives 0.96, drawn as 2)
    // and at the full 48 above 1. Negative levels fall to the minimum, and a NaN level draws the
    // full height. Each bar is centred on y 24, so its top is 24 less half the height: 0.17 gives
    // 8.16 high and a top of 19.92. Levels under the first bound, even -1, take index 1, not 0.
    for (const Case &c : cases) {
        const WaveformLayout l = layout({c.sample}, QSizeF(100, 48));
        ASSERT_EQ(l.bars.size(), 1u);
        const WaveformBar &bar = l.bars[0];
        EXPECT_NEAR(bar.rect.top(), c.top, 1e-4) << "sample " << c.sample;
        EXPECT_NEAR(bar.rect.height(), c.height, 1e-4) << "sample " << c.sample;
        EXPECT_NEAR(bar.rect.center().y(), 24.0, 1e-9) << "sample " << c.sample;
        EXPECT_EQ(bar.rampIndex, c.rampIndex) << "sample " << c.sample;
    }
}

TEST(WaveformLayoutTest, CornerRadiusFollowsTheBarWidth)
{
    struct Case {
        double width;
        int n;
        qreal radius;
    };
    const Case cases[] = {
        {300, 4, 1.5},  // bars 73.5 wide
        {45, 10, 1.5},  // bars exactly 3 wide
        {35, 10, 1.0},  // bars 2 wide
        {100, 50, 0.5}, // bars held at 1
    };
    // In these cases the radius is half the bar width, at most 1.5: widths 73.5 and 3 give 1.5,
    // width 2 gives 1, and the 1-point minimum gives 0.5. Each bar width is the pitch less 1.5,
    // e.g. 45 / 10 = 4.5 less 1.5 gives 3.
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(layout(std::vector<float>(std::size_t(c.n), 0.5f), QSizeF(c.width, 48)).cornerRadius,
                         c.radius)
            << c.n << " bars in " << c.width;
}

TEST(WaveformLayoutTest, ProgressMarksOnlyFullyPassedBars)
{
    // Four bars with no spacing in 256 points: each 64 wide, so the edges are exact.
    struct Case {
        double progress;
        std::vector<bool> played;
    };
    const Case cases[] = {
        {0, {false, false, false, false}},
        {-0.5, {false, false, false, false}},
        {kNaN, {false, false, false, false}},
        {0.2, {false, false, false, false}},  // the first bar only partly covered
        {0.25, {true, false, false, false}},  // exactly its right edge
        {0.7, {true, true, false, false}},    // the third bar partly covered
        {0.75, {true, true, true, false}},
        {1.0, {true, true, true, true}},
        {3.0, {true, true, true, true}},
    };
    for (const Case &c : cases) {
        // A bar counts as played only once progress × width reaches its right edge. For example,
        // 0.25 × 256 = 64 is exactly the first bar's edge, while 0.2 gives 51.2, short of it.
        // Negative and NaN progress play nothing; progress past 1 plays all.
        const WaveformLayout l = layout({0.1f, 0.4f, 0.7f, 1.0f}, QSizeF(256, 48), c.progress, 0);
        ASSERT_EQ(l.bars.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(l.bars[i].played, c.played[i]) << "progress " << c.progress << " bar " << i;
    }
    // With the spacing the bar ends 1.5 before the next pitch: at progress 0.5 of 300 points the
    // second bar (75 to 148.5) is played, the third (150 to 223.5) is not.
    const WaveformLayout spaced = layout({0, 0.3f, 0.6f, 1}, QSizeF(300, 48), 0.5);
    EXPECT_TRUE(spaced.bars[1].played);
    EXPECT_FALSE(spaced.bars[2].played);
}

TEST(WaveformLayoutTest, RampSizesPickTheColourIndex)
{
    struct Case {
        int rampCount;
        std::vector<int> indices; // for the levels 0, 0.3, 0.6 and 1
    };
    const Case cases[] = {
        {0, {-1, -1, -1, -1}},
        {1, {0, 0, 0, 0}},
        {2, {1, 1, 1, 1}},
        {5, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        // Ramp 0 gives index -1 for every bar, ramp 1 gives 0, and ramp 2 gives 1 whatever the
        // level; only with five colours do the levels spread over indices 1 to 4.
        const WaveformLayout l = layout({0, 0.3f, 0.6f, 1}, QSizeF(300, 48), 0, 1.5, 2, c.rampCount);
        ASSERT_EQ(l.bars.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(l.bars[i].rampIndex, c.indices[i]) << "ramp " << c.rampCount << " bar " << i;
    }
}

// The view on an opaque host, so faint bars can be predicted over the host's colour.
struct WaveformStage {
    // The host fills its background with bgBase, so a translucent unplayed bar is composited over
    // a known colour that the tests can reproduce with over(). The view is parented to the host
    // and covers all of its 300 × 48.
    WaveformStage(QVector<float> samples, double progress)
    {
        host.setAutoFillBackground(true);
        QPalette p = host.palette();
        p.setColor(QPalette::Window, Theme::Colors::bgBase());
        host.setPalette(p);
        host.resize(300, 48);
        view = new EnergyWaveformView(std::move(samples), progress, 1.5, 2, &host);
        view->setGeometry(0, 0, 300, 48);
    }
    QWidget host;
    EnergyWaveformView *view;
};

TEST(EnergyWaveformViewTest, PlayedBarsAreFullAndTheOthersFaint)
{
    Appearance::shared().setMode(AppearanceMode::dark);
    WaveformStage stage({0, 0.3f, 0.6f, 1}, 0.5);
    const QImage image = grabWidget(stage.host, QStringLiteral("waveform-progress-half"));
    ASSERT_EQ(image.size(), QSize(300, 48));
    const QColor bg = Theme::Colors::bgBase();
    const auto &ramp = Theme::Colors::waveformRamp();
    // An unplayed bar is its ramp colour at kUnplayedBarOpacity, composited over bgBase.
    auto faint = [&](const QColor &c) { return over(Theme::withOpacity(c, kUnplayedBarOpacity), bg); };
    struct Probe {
        QPoint at;
        QColor expected;
        const char *what;
    };
    // Bars sit at x 0, 75, 150 and 225, each 73.5 wide. Level 0 is held at 2 points (y 23 to 25),
    // 0.3 is 14.4 high from y 16.8, 0.6 is 28.8 high from y 9.6, and 1 fills the height. Progress
    // 0.5 is 150 points: the second bar ends at 148.5 and is played, while the third ends at 223.5
    // and is not.
    const Probe probes[] = {
        {{36, 24}, ramp[1], "level 0: a 2-point bar in the second colour, played"},
        {{36, 21}, bg, "above the lowest bar"},
        {{110, 24}, ramp[2], "level 0.3, played"},
        {{110, 14}, bg, "above the 0.3 bar"},
        {{74, 24}, bg, "the gap between the first two bars"},
        {{186, 24}, faint(ramp[3]), "level 0.6, not played"},
        {{186, 11}, faint(ramp[3]), "near the top of the 0.6 bar"},
        {{186, 8}, bg, "above the 0.6 bar"},
        {{260, 1}, faint(ramp[4]), "level 1: the full height in the last colour, not played"},
        {{299, 24}, bg, "right of the last bar"},
    };
    for (const Probe &probe : probes)
        EXPECT_TRUE(colorNear(image.pixelColor(probe.at), probe.expected)) << probe.what;
}

TEST(EnergyWaveformViewTest, NoSamplesLeaveTheAreaUntouched)
{
    Appearance::shared().setMode(AppearanceMode::dark);
    WaveformStage stage({}, 0.5);
    const QImage image = grabWidget(stage.host, QStringLiteral("waveform-empty"));
    // With no samples no bars are drawn, so the host's bgBase shows at every probe.
    for (QPoint at : {QPoint(1, 24), QPoint(150, 24), QPoint(298, 2)})
        EXPECT_TRUE(colorNear(image.pixelColor(at), Theme::Colors::bgBase()));
}

TEST(EnergyWaveformViewTest, ANewProgressIsDrawnAtOnce)
{
    Appearance::shared().setMode(AppearanceMode::dark);
    WaveformStage stage({0, 0.3f, 0.6f, 1}, 0.0);
    const QColor bg = Theme::Colors::bgBase();
    const QColor lightest = Theme::Colors::waveformRamp()[4];
    // At progress 0 the last, full-height bar is still faint at y 1.
    EXPECT_TRUE(colorNear(grabWidget(stage.host, {}).pixelColor(260, 1),
                          over(Theme::withOpacity(lightest, kUnplayedBarOpacity), bg)));
    // The grab taken straight after setProgress, with no event-loop turn between them, must
    // already show the bar in its full colour.
    stage.view->setProgress(1.0);
    EXPECT_TRUE(colorNear(grabWidget(stage.host, QStringLiteral("waveform-progress-full")).pixelColor(260, 1), lightest));
}

} // namespace
