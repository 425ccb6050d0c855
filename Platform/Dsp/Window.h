#pragma once

#include <span>

namespace qv::dsp {

// Hann window with unit mean square: w[n] = 0.8165·(1 − cos(2πn/N)), n = 0 … N−1, N = w.size().
void fillHannNormalized(std::span<float> w);

// Plain Hann window over the full length: w[n] = 0.5·(1 − cos(2πn/N)), n = 0 … N−1.
void fillHannDenormalized(std::span<float> w);

// First half of the plain Hann window: w[n] = 0.5·(1 − cos(2πn/N)) for n = 0 … N/2 − 1 with
// N = w.size(); w[N/2] … w[N−1] are left untouched, so a caller that wants a half window over a
// zero tail passes a zero-filled array.
void fillHannHalf(std::span<float> w);

} // namespace qv::dsp
