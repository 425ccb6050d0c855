#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <vector>

// Generated test signals at 22050 Hz, deterministic.
namespace signals {

constexpr double kRate = 22050.0;

inline std::vector<float> silence(std::size_t n) { return std::vector<float>(n, 0.0f); }

inline std::vector<float> dc(std::size_t n, float level) { return std::vector<float>(n, level); }

// Sum of sines with the given frequencies, each of amplitude `amp`.
inline std::vector<float> tones(std::size_t n, std::initializer_list<double> freqs, double amp = 0.2)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        for (double f : freqs)
            v += amp * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / kRate);
        x[i] = static_cast<float>(v);
    }
    return x;
}

// A chord of harmonic tones (fundamental plus three overtones at falling levels).
inline std::vector<float> chord(std::size_t n, std::initializer_list<double> fundamentals)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        const double t = static_cast<double>(i) / kRate;
        for (double f : fundamentals)
            for (int h = 1; h <= 4; ++h)
                v += 0.15 / h * std::sin(2.0 * std::numbers::pi * f * h * t);
        x[i] = static_cast<float>(v);
    }
    return x;
}

// Deterministic white noise in [-amp, amp).
inline std::vector<float> noise(std::size_t n, std::uint32_t seed, float amp = 0.5f)
{
    std::vector<float> x(n);
    std::uint32_t s = seed ? seed : 1u;
    for (auto &v : x) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        v = amp * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// Decaying noise bursts of 10 ms at `bpm` beats per minute, over a little background noise.
inline std::vector<float> clicks(std::size_t n, double bpm, std::uint32_t seed = 7)
{
    std::vector<float> x = noise(n, seed, 0.01f);
    const std::vector<float> burst = noise(221, seed + 1, 0.8f);
    const double period = 60.0 / bpm * kRate;
    for (double start = 0.0; start < static_cast<double>(n); start += period) {
        const std::size_t s = static_cast<std::size_t>(start);
        for (std::size_t j = 0; j < burst.size() && s + j < n; ++j)
            x[s + j] += burst[j] * static_cast<float>(std::exp(-static_cast<double>(j) / 40.0));
    }
    return x;
}

inline std::vector<float> mix(const std::vector<float> &a, const std::vector<float> &b)
{
    std::vector<float> x(a);
    for (std::size_t i = 0; i < x.size() && i < b.size(); ++i)
        x[i] += b[i];
    return x;
}

// Frequency of MIDI note `note` (69 = A4 = 440 Hz).
inline double midi(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

} // namespace signals
