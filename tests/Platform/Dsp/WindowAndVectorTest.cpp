// Windows at their characteristic points, and the element-wise and reducing helpers.
#include "Platform/Dsp/Vector.h"
#include "Platform/Dsp/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(Window, ValuesAtStartQuarterAndHalf)
{
    for (std::size_t n : {std::size_t{1024}, std::size_t{4096}, std::size_t{8192}}) {
        SCOPED_TRACE(n);
        std::vector<float> normalized(n), plain(n), half(n, 0.0f);
        qv::dsp::fillHannNormalized(normalized);
        qv::dsp::fillHannDenormalized(plain);
        qv::dsp::fillHannHalf(half);
        struct Point {
            std::size_t index;
            float normalized, plain, half;
        };
        // Plain Hann is 0.5 at N/4 and 1 at N/2. Its mean square is 3/8, so scaling by √(8/3) ≈
        // 1.633 brings it to 1, which gives 0.8165 at the quarter points.
        const Point points[] = {
            {0, 0.0f, 0.0f, 0.0f},
            {n / 4, 0.8165f, 0.5f, 0.5f},
            {n / 2, 1.633f, 1.0f, 0.0f}, // the half window stops before N/2
            {3 * n / 4, 0.8165f, 0.5f, 0.0f},
        };
        for (const Point &p : points) {
            SCOPED_TRACE(p.index);
            EXPECT_NEAR(normalized[p.index], p.normalized, 1e-6f);
            EXPECT_NEAR(plain[p.index], p.plain, 1e-6f);
            // Checks exact zero as well as closeness, so the half window must be exactly 0 where 0
            // is expected, not merely tiny.
            EXPECT_EQ(half[p.index] == 0.0f, p.half == 0.0f);
            EXPECT_NEAR(half[p.index], p.half, 1e-6f);
        }
        // Symmetric about N/2; the half window equals the plain one on its first half only.
        for (std::size_t i = 1; i < n / 2; ++i) {
            ASSERT_NEAR(normalized[i], normalized[n - i], 1e-6f) << i;
            // Exact equality: the half window must compute its first half with exactly the same
            // values as the plain window.
            ASSERT_EQ(half[i], plain[i]) << i;
        }
        // This relies on half being filled with zeros before fillHannHalf, because that call
        // leaves the tail as it found it.
        for (std::size_t i = n / 2; i < n; ++i)
            ASSERT_EQ(half[i], 0.0f) << i;
        // Mean square of the normalised window is 1 (to the precision of 0.8165).
        double ms = 0.0;
        for (float v : normalized)
            ms += static_cast<double>(v) * v;
        EXPECT_NEAR(ms / static_cast<double>(n), 1.0, 1e-4);
    }
    // The half window leaves whatever the tail held.
    std::vector<float> marked(16, 7.0f);
    // With 16 values, entries 8 and 15 lie in the untouched tail, while entry 0 is the window's
    // zero start.
    qv::dsp::fillHannHalf(marked);
    EXPECT_EQ(marked[8], 7.0f);
    EXPECT_EQ(marked[15], 7.0f);
    EXPECT_EQ(marked[0], 0.0f);
}

TEST(Vector, ElementWiseAndReductions)
{
    const std::vector<float> a = {1.0f, -2.0f, 3.0f, -4.0f};
    const std::vector<float> b = {0.5f, 4.0f, -1.0f, 2.0f};
    std::vector<float> c(4);
    qv::dsp::multiply(a, b, c);
    EXPECT_EQ(c, (std::vector<float>{0.5f, -8.0f, -3.0f, -8.0f}));
    qv::dsp::add(a, b, c);
    EXPECT_EQ(c, (std::vector<float>{1.5f, 2.0f, 2.0f, -2.0f}));
    qv::dsp::divideScalar(a, 2.0f, c);
    EXPECT_EQ(c, (std::vector<float>{0.5f, -1.0f, 1.5f, -2.0f}));
    qv::dsp::addScalar(a, 1.0f, c);
    EXPECT_EQ(c, (std::vector<float>{2.0f, -1.0f, 4.0f, -3.0f}));
    qv::dsp::absolute(a, c);
    EXPECT_EQ(c, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
    qv::dsp::squareRoot(std::vector<float>{4.0f, 9.0f, 0.0f, 2.25f}, c);
    EXPECT_EQ(c, (std::vector<float>{2.0f, 3.0f, 0.0f, 1.5f}));
    // Element-wise a² + b²: 1 + 0.25, 4 + 16, 9 + 1 and 16 + 4.
    qv::dsp::squaredMagnitudes(a, b, c);
    EXPECT_EQ(c, (std::vector<float>{1.25f, 20.0f, 10.0f, 20.0f}));
    std::vector<float> re(2), im(2);
    // Even-index values go to re and odd-index values to im, so each output is half the input's
    // length.
    qv::dsp::interleavedToSplit(a, re, im);
    EXPECT_EQ(re, (std::vector<float>{1.0f, 3.0f}));
    EXPECT_EQ(im, (std::vector<float>{-2.0f, -4.0f}));

    // In place.
    std::vector<float> d = a;
    // Input and output may be the same buffer.
    qv::dsp::absolute(d, d);
    EXPECT_EQ(d, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));

    EXPECT_EQ(qv::dsp::maximum(a), 3.0f);
    EXPECT_EQ(qv::dsp::maximum(std::vector<float>{-5.0f, -7.0f}), -5.0f);
    EXPECT_EQ(qv::dsp::sum(a), -2.0f);
    EXPECT_EQ(qv::dsp::mean(a), -0.5f);
    // 1 + 4 + 9 + 16 = 30; the dot product is 0.5 − 8 − 3 − 8 = −18.5.
    EXPECT_EQ(qv::dsp::sumOfSquares(a), 30.0f);
    EXPECT_EQ(qv::dsp::dot(a, b), -18.5f);
    // Empty input gives 0 for both maximum and mean.
    EXPECT_EQ(qv::dsp::maximum({}), 0.0f);
    EXPECT_EQ(qv::dsp::mean({}), 0.0f);
}

TEST(Vector, SumsRunInIndexOrder)
{
    // 1e8 + 1 − 1e8 in float order is 0; any other grouping could give 1.
    const std::vector<float> v = {1e8f, 1.0f, -1e8f, 1.0f};
    EXPECT_EQ(qv::dsp::sum(v), 1.0f);
    const std::vector<float> ones(4, 1.0f);
    // dot multiplies each value by exactly 1, so it must add in the same order and also give 1.
    EXPECT_EQ(qv::dsp::dot(v, ones), 1.0f);
}

} // namespace
