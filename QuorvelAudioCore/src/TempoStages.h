#pragma once

#include "TempoEngineImpl.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// Stages of the tempo estimation, each testable on its own.
namespace qv::audiocore::tempo {

constexpr std::size_t kFrame = 1024;
constexpr std::size_t kHop = 128;
constexpr std::size_t kBins = 512;
constexpr double kBpmPerInverseLag = 10335.9375; // 60 · 22050 / 128, exact in binary

// The three band onset arrays (low, mid, high), one value per frame.
struct Onsets {
    std::vector<float> low, mid, high;
};

// A local maximum of the lag score.
struct Peak {
    std::size_t lag;
    double w;
};

// Input of at least kFrame samples; empty when the transform cannot be set up.
std::optional<Onsets> onsetFunctions(std::span<const float> pcm);

float meanOf(const std::vector<float> &v);
void normalizeODF(std::vector<float> &odf);

// Normalised and mixed into one onset function.
std::vector<float> combinedOnsets(Onsets onsets);

// sums[L] = Σ c[n]·c[n+L] for n = 0 … N−L−1, in float and n order, for L = lo … hi < N.
void lagSums(const std::vector<float> &c, std::size_t lo, std::size_t hi, std::vector<float> &sums);

// First-lag autocorrelation and score for lags 46 … maxLag − 1 of the centred onset function c
// (50 <= maxLag <= c.size() / 2); both indexed by lag, maxLag + 1 values, 0 where not computed.
struct LagScores {
    std::vector<double> acf;
    std::vector<double> score;
};
LagScores scoreLags(const std::vector<float> &c, std::size_t maxLag);

// Steps through the ranked peaks: refines each lag from the first-lag autocorrelation around it,
// keeps tempi in 50 … 220 that lie at least 3 apart, at most five; fills in the confidences.
std::vector<TempoEngineImpl::InternalCandidate> refineAndPrune(const std::vector<Peak> &ranked,
                                                              const std::vector<double> &acf);

// Candidates from the combined onset function, best first.
std::vector<TempoEngineImpl::InternalCandidate> evaluatePeriodicity(const std::vector<float> &odf);

// Confidence of a result whose first candidate's score is above the weak-periodicity floor.
double tempoConfidence(const std::vector<float> &odf,
                       const std::vector<TempoEngineImpl::InternalCandidate> &candidates);

} // namespace qv::audiocore::tempo
