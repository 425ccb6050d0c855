/*
 * Element-wise functions loop over the length of their first span (a, re or x) and write that many
 * outputs. Any extra elements of the other spans are neither read nor written. Lengths are checked
 * only by assert, which does nothing under NDEBUG. Reductions keep one float accumulator and use
 * no extra buffers.
 */
#include "Platform/Dsp/Vector.h"

#include <cassert>
#include <cmath>

namespace qv::dsp {

void multiply(std::span<const float> a, std::span<const float> b, std::span<float> c)
{
    // Precondition: b and c hold at least a.size() elements. The same pattern holds in each
    // element-wise function below.
    assert(b.size() >= a.size() && c.size() >= a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        c[i] = a[i] * b[i];
}

void add(std::span<const float> a, std::span<const float> b, std::span<float> c)
{
    assert(b.size() >= a.size() && c.size() >= a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        c[i] = a[i] + b[i];
}

void divideScalar(std::span<const float> a, float s, std::span<float> c)
{
    assert(c.size() >= a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        c[i] = a[i] / s;
}

void addScalar(std::span<const float> a, float s, std::span<float> c)
{
    assert(c.size() >= a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        c[i] = a[i] + s;
}

void absolute(std::span<const float> a, std::span<float> c)
{
    assert(c.size() >= a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        c[i] = std::fabs(a[i]);
}

void squareRoot(std::span<const float> a, std::span<float> c)
{
    assert(c.size() >= a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        c[i] = std::sqrt(a[i]);
}

void squaredMagnitudes(std::span<const float> re, std::span<const float> im, std::span<float> p)
{
    assert(im.size() >= re.size() && p.size() >= re.size());
    for (std::size_t i = 0; i < re.size(); ++i)
        p[i] = re[i] * re[i] + im[i] * im[i];
}

void interleavedToSplit(std::span<const float> x, std::span<float> re, std::span<float> im)
{
    // An odd trailing element of x is ignored. With 5 floats, pairs is 2 and x[4] is never read.
    const std::size_t pairs = x.size() / 2;
    assert(re.size() >= pairs && im.size() >= pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        re[i] = x[2 * i];
        im[i] = x[2 * i + 1];
    }
}

float maximum(std::span<const float> a)
{
    if (a.empty())
        return 0.0f;
    // Seeding with a[0] instead of 0 keeps all-negative input right: {−3, −1, −2} gives −1.
    float m = a[0];
    for (std::size_t i = 1; i < a.size(); ++i)
        if (a[i] > m)
            m = a[i];
    // With equal maxima the first is kept, because the comparison is strict.
    return m;
}

float sum(std::span<const float> a)
{
    float s = 0.0f;
    for (float v : a)
        s += v;
    return s;
}

float mean(std::span<const float> a)
{
    if (a.empty())
        return 0.0f;
    // Sums first and divides once: {1, 2, 3, 4} gives 10 / 4 = 2.5. The empty check above avoids
    // 0/0, which would be NaN.
    return sum(a) / static_cast<float>(a.size());
}

float sumOfSquares(std::span<const float> a)
{
    float s = 0.0f;
    for (float v : a)
        s += v * v;
    return s;
}

float dot(std::span<const float> a, std::span<const float> b)
{
    // Only the first a.size() elements of b take part in the product.
    assert(b.size() >= a.size());
    float s = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

} // namespace qv::dsp
