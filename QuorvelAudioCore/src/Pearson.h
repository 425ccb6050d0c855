#pragma once

#include <cmath>
#include <cstddef>

namespace qv::audiocore {

// Pearson correlation of two float vectors of length n, all in float, sums in index order.
// A denominator whose product rounds to zero or below (cancellation in n·Σa² − (Σa)² for a nearly
// constant vector) counts as zero, giving correlation 0 instead of the NaN of a square root of a
// negative number.
inline float pearsonCorrelation(const float *a, const float *b, std::size_t n)
{
    float sa = 0.0f, sb = 0.0f, saa = 0.0f, sbb = 0.0f, sab = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
        saa += a[i] * a[i];
        sbb += b[i] * b[i];
        sab += a[i] * b[i];
    }
    const float nf = static_cast<float>(n);
    const float product = (nf * saa - sa * sa) * (nf * sbb - sb * sb);
    if (!(product > 0.0f))
        return 0.0f;
    const float den = std::sqrt(product);
    if (den == 0.0f)
        return 0.0f;
    return (nf * sab - sa * sb) / den;
}

} // namespace qv::audiocore
