#pragma once

#include "KeyEngineImpl.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// Stages of the key estimation, each testable on its own.
namespace qv::audiocore::key {

constexpr std::size_t kFrame = 8192;
constexpr std::size_t kHop = 4096;
constexpr std::size_t kBins = 4096;
constexpr std::size_t kFirstPeakBin = 20;
constexpr std::size_t kLastPeakBin = 743;
constexpr double kBinWidth = 2.691650390625; // 22050 / 8192, exact in binary
constexpr int kHarmonics = 6;

using Chroma = std::array<float, 12>;

struct FrameChroma {
    Chroma chroma{};
    bool counted = false; // had a positive sum: normalised, and part of the total
};

// Largest of n values, bit for bit the result of a scalar running maximum for input without NaN.
float largest(const float *p, std::size_t n);

// fmod(x, 12) exactly, fast for the positive values the pitch-class formula produces.
double mod12(double x);

// One frame's pitch-class profile from its packed squared magnitudes (kBins values). `mag` is
// scratch of kBins floats.
FrameChroma frameChroma(const float *power, float *mag);

// The 24 keys' correlations with the normalised total chroma, ranked best first (stable).
std::vector<KeyEngineImpl::InternalCandidate> correlateProfiles(const Chroma &chroma);

struct Analysis {
    Chroma total{};
    double stability = 0.0;
};

// Frames, chroma, total and stability of input of at least kFrame samples; empty when the
// transform cannot be set up.
std::optional<Analysis> analyseFrames(std::span<const float> pcm);

double confidenceOf(double c0, double c1, double stability);

} // namespace qv::audiocore::key
