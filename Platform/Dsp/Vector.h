#pragma once

#include <cstddef>
#include <span>

// Element-wise operations and reductions on 32-bit floats. Reductions accumulate in float, in
// increasing index order, so their results are reproducible bit for bit. Element-wise results
// may alias an input of the same length.
namespace qv::dsp {

// c[i] = a[i]·b[i]
void multiply(std::span<const float> a, std::span<const float> b, std::span<float> c);
// c[i] = a[i] + b[i]
void add(std::span<const float> a, std::span<const float> b, std::span<float> c);
// c[i] = a[i] / s
void divideScalar(std::span<const float> a, float s, std::span<float> c);
// c[i] = a[i] + s
void addScalar(std::span<const float> a, float s, std::span<float> c);
// c[i] = |a[i]|
void absolute(std::span<const float> a, std::span<float> c);
// c[i] = √a[i]
void squareRoot(std::span<const float> a, std::span<float> c);
// p[k] = re[k]² + im[k]²
void squaredMagnitudes(std::span<const float> re, std::span<const float> im, std::span<float> p);
// Split form of interleaved pairs: re[i] = x[2i], im[i] = x[2i+1].
void interleavedToSplit(std::span<const float> x, std::span<float> re, std::span<float> im);

// Largest value; 0 for an empty array. A NaN element is skipped unless it is the first.
float maximum(std::span<const float> a);
// Sum / count in float; 0 for an empty array.
float mean(std::span<const float> a);
float sum(std::span<const float> a);
float sumOfSquares(std::span<const float> a);
float dot(std::span<const float> a, std::span<const float> b);

} // namespace qv::dsp
