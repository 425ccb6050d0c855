#pragma once

#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// Four-float vectors (the x86-64 baseline width) through the compiler's vector extension. Every
// operation is the IEEE operation of each lane, so a lane computes exactly what scalar code
// computes for it.
namespace qv::audiocore {

typedef float Quad __attribute__((vector_size(16)));
constexpr std::size_t kQuad = 4;

inline Quad loadQuad(const float *p)
{
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeQuad(float *p, Quad v) { std::memcpy(p, &v, sizeof v); }

// Correctly rounded square root of each lane.
inline Quad sqrtQuad(Quad v)
{
#if defined(__SSE__)
    return reinterpret_cast<Quad>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
    return Quad{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

} // namespace qv::audiocore
