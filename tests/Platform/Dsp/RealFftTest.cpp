// The packed real FFT against a direct DFT, and its thread-safety.
#include "Platform/Dsp/RealFft.h"
#include "Platform/Dsp/Vector.h"
#include "Platform/Dsp/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using qv::dsp::RealFft;

// A linear congruential sequence: seed >> 8 keeps 24 bits (0 to 16777215), and dividing by 8388608
// = 2^23 then subtracting 1 maps them to [−1, 1).
std::vector<float> noise(std::size_t n, std::uint32_t seed)
{
    std::vector<float> x(n);
    for (auto &v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return x;
}

// X[k] = Σ x[n]·e^(−2πikn/N) in double, k = 0 … N/2.
std::vector<std::complex<double>> dft(const std::vector<float> &x)
{
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // Reducing k·i modulo n first keeps the angle within one turn, which changes nothing
            // because the exponential repeats every n, and it keeps cos and sin accurate.
            const double phase = -2.0 * std::numbers::pi * static_cast<double>((k * i) % n) / static_cast<double>(n);
            s += static_cast<double>(x[i]) * std::complex<double>(std::cos(phase), std::sin(phase));
        }
        out[k] = s;
    }
    return out;
}

TEST(RealFft, PackedLayoutAndScaleMatchADirectTransform)
{
    for (int log2n : {10, 12, 13}) {
        SCOPED_TRACE(log2n);
        auto fft = RealFft::create(log2n);
        ASSERT_TRUE(fft);
        const std::size_t n = std::size_t{1} << log2n;
        ASSERT_EQ(fft->size(), n);
        EXPECT_EQ(fft->log2Size(), log2n);
        const auto x = noise(n, static_cast<std::uint32_t>(log2n));
        const auto X = dft(x);
        std::vector<float> re(n / 2), im(n / 2);
        // The packed output has N/2 slots: re and im of bins 1 to N/2−1, DC in re[0] and the real
        // Nyquist term in im[0], all at twice the DFT's scale.
        fft->forward(x, re, im);
        // The allowed error grows with n: about 0.002 at n = 1024 and 0.016 at n = 8192.
        const double tolerance = 2e-6 * static_cast<double>(n);
        EXPECT_NEAR(re[0], 2.0 * X[0].real(), tolerance);
        EXPECT_NEAR(im[0], 2.0 * X[n / 2].real(), tolerance); // Nyquist in the first imaginary slot
        for (std::size_t k = 1; k < n / 2; ++k) {
            ASSERT_NEAR(re[k], 2.0 * X[k].real(), tolerance) << k;
            ASSERT_NEAR(im[k], 2.0 * X[k].imag(), tolerance) << k;
        }
        // Squared magnitudes: bin 0 mixes the DC and Nyquist terms.
        std::vector<float> p(n / 2);
        qv::dsp::squaredMagnitudes(re, im, p);
        // An error in a value grows in its square in proportion to the value's size, so this
        // tolerance scales with the magnitudes of the two terms.
        EXPECT_NEAR(p[0], 4.0 * (std::norm(X[0]) + std::norm(X[n / 2])), 4.0 * tolerance * (std::abs(X[0]) + std::abs(X[n / 2]) + 1.0));
    }
}

TEST(RealFft, SingleBinSignals)
{
    constexpr std::size_t n = 1024;
    auto fft = RealFft::create(10);
    ASSERT_TRUE(fft);
    std::vector<float> re(n / 2), im(n / 2);
    struct Case {
        const char *name;
        double (*signal)(std::size_t);
        float re0, im0;
        std::size_t bin;
        float reBin, imBin;
    };
    // Expected values at twice DFT scale: 0.5 over 1024 samples sums to 512, stored as 1024;
    // alternating ±1 gives 1024 at Nyquist, stored as 2048; a unit cosine at bin 5 gives 512 real,
    // stored as 1024; a unit sine at bin 100 gives −512 imaginary, stored as −1024.
    const Case cases[] = {
        {"DC", [](std::size_t) { return 0.5; }, 2.0f * 512.0f, 0.0f, 0, 0.0f, 0.0f},
        {"Nyquist", [](std::size_t i) { return i % 2 ? -1.0 : 1.0; }, 0.0f, 2.0f * 1024.0f, 0, 0.0f, 0.0f},
        {"cosine at bin 5", [](std::size_t i) { return std::cos(2.0 * std::numbers::pi * 5.0 * i / 1024.0); }, 0.0f, 0.0f, 5, 1024.0f, 0.0f},
        {"sine at bin 100", [](std::size_t i) { return std::sin(2.0 * std::numbers::pi * 100.0 * i / 1024.0); }, 0.0f, 0.0f, 100, 0.0f, -1024.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = static_cast<float>(c.signal(i));
        fft->forward(x, re, im);
        EXPECT_NEAR(re[0], c.re0, 1e-3);
        EXPECT_NEAR(im[0], c.im0, 1e-3);
        // Every bin other than the case's own must be near zero.
        for (std::size_t k = 1; k < n / 2; ++k) {
            const bool at = k == c.bin;
            ASSERT_NEAR(re[k], at ? c.reBin : 0.0f, 2e-3) << k;
            ASSERT_NEAR(im[k], at ? c.imBin : 0.0f, 2e-3) << k;
        }
    }
}

TEST(RealFft, WindowedVariantsEqualTheStepsBitForBit)
{
    for (int log2n : {10, 12, 13}) {
        SCOPED_TRACE(log2n);
        auto fft = RealFft::create(log2n);
        ASSERT_TRUE(fft);
        const std::size_t n = fft->size();
        const auto x = noise(n, 77);
        std::vector<float> w(n), frame(n), re(n / 2), im(n / 2), p(n / 2), re2(n / 2), im2(n / 2), p2(n / 2);
        qv::dsp::fillHannNormalized(w);
        qv::dsp::multiply(x, w, frame);
        fft->forward(frame, re, im);
        qv::dsp::squaredMagnitudes(re, im, p);
        // The combined calls must reproduce the step-by-step results exactly, because EXPECT_EQ
        // compares every float element with ==.
        fft->forwardWindowed(x, w, re2, im2);
        fft->windowedPower(x, w, p2);
        EXPECT_EQ(re, re2);
        EXPECT_EQ(im, im2);
        EXPECT_EQ(p, p2);
        // An object made by withOwnBuffers must compute the same power spectrum as the one it came
        // from.
        auto copy = fft->withOwnBuffers();
        ASSERT_TRUE(copy);
        copy->windowedPower(x, w, p2);
        EXPECT_EQ(p, p2);
    }
}

TEST(RealFft, UnsupportedSizes)
{
    // Exponents 0, −3 and 25 yield no object; exponent 1, a two-point transform, yields one.
    EXPECT_FALSE(RealFft::create(0));
    EXPECT_FALSE(RealFft::create(-3));
    EXPECT_FALSE(RealFft::create(25));
    EXPECT_TRUE(RealFft::create(1));
}

TEST(RealFft, PlansAreMadeAndReleasedSafelyFromManyThreads)
{
    const auto x = noise(8192, 5);
    std::vector<float> want(4096), w(8192, 1.0f);
    // The reference spectrum comes from one object made before any thread starts; a window of ones
    // leaves the input unweighted.
    RealFft::create(13)->windowedPower(x, w, want);
    std::vector<std::thread> threads;
    // Each thread writes only its own counter slot, so the counters need no locking.
    std::vector<int> mismatches(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            std::vector<float> p(4096);
            for (int i = 0; i < 30; ++i) {
                // Sizes 2^10 to 2^12 cycle with i and t, and each iteration also makes a 2^13
                // object, so threads create and drop objects of overlapping sizes at the same
                // time.
                auto small = RealFft::create(10 + (i + t) % 3);
                auto fft = RealFft::create(13);
                if (!fft || !small) {
                    ++mismatches[t];
                    continue;
                }
                fft->windowedPower(x, w, p);
                // Results from every thread must equal the reference element for element, not
                // merely be close to it.
                if (p != want)
                    ++mismatches[t];
            }
        });
    for (auto &th : threads)
        th.join();
    for (int m : mismatches)
        EXPECT_EQ(m, 0);
}

} // namespace
