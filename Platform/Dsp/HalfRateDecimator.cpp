#include "Platform/Dsp/HalfRateDecimator.h"

#include "Platform/Dsp/DecimatorBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qv::dsp {

namespace {

constexpr int kTaps = HalfRateDecimator::kTaps;
constexpr int kCenter = HalfRateDecimator::kCenter;
// Samples needed after an output's centre: taps kCenter + 1 … kTaps − 1.
constexpr int kAfter = kTaps - 1 - kCenter;
// Outputs computed per block; the scratch streams hold a block and the filter's reach.
constexpr int kBlock = 512;
// Consumed input is dropped in steps of at least this many samples.
constexpr long long kDropStep = 8192;

std::array<float, kTaps> makeTaps()
{
    // Windowed sinc at a cut-off of 0.97 × 0.5 of the input rate, over 66 taps, normalised to
    // unit gain at DC (computed in double, stored in float).
    constexpr double factor = 0.97 * 0.5;
    constexpr double beta = 9.0;
    std::array<double, kTaps> values{};
    double sum = 0;
    for (int i = 0; i < kTaps; ++i) {
        const double x = std::numbers::pi * double(i - kCenter) * factor;
        double y = x == 0 ? 1.0 : std::sin(x) / x;
        const double w = 2.0 * x / (factor * kTaps * std::numbers::pi);
        y *= std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(1.0 - w * w, 0.0)));
        values[std::size_t(i)] = y;
        sum += y;
    }
    std::array<float, kTaps> taps{};
    for (int i = 0; i < kTaps; ++i)
        taps[std::size_t(i)] = float(values[std::size_t(i)] / sum);
    return taps;
}

// Eight floats; the operations act on each lane alone, so every output sums its terms in one
// fixed order, whatever vector width the target has.
typedef float Lanes __attribute__((vector_size(32)));
// The same, read from any float address.
typedef float LanesAt __attribute__((vector_size(32), aligned(4), may_alias));
#define QV_LANES_AT(address) (*reinterpret_cast<const LanesAt *>(address))

// Outputs k … k + 8·N − 1, N vectors at once so their sums proceed side by side. Tap 2m acts on
// even[k + m], tap 2m + 1 on odd[k + m]; taps i and 64 − i are equal.
template <int N>
inline void filterLanes(const float *even, const float *odd, const float *taps, float *out)
{
    Lanes sum[N];
#pragma GCC unroll 4
    for (int v = 0; v < N; ++v)
        sum[v] = taps[kCenter] * QV_LANES_AT(even + 8 * v + kCenter / 2);
    for (int m = 0; m < kCenter / 2; ++m) {
        const float t = taps[2 * m];
#pragma GCC unroll 4
        for (int v = 0; v < N; ++v)
            sum[v] += t * (QV_LANES_AT(even + 8 * v + m) + QV_LANES_AT(even + 8 * v + kCenter - m));
    }
    for (int m = 0; m < kCenter / 2; ++m) {
        const float t = taps[2 * m + 1];
#pragma GCC unroll 4
        for (int v = 0; v < N; ++v)
            sum[v] += t * (QV_LANES_AT(odd + 8 * v + m) + QV_LANES_AT(odd + 8 * v + kCenter - 1 - m));
    }
#pragma GCC unroll 4
    for (int v = 0; v < N; ++v) {
        sum[v] += taps[kTaps - 1] * QV_LANES_AT(odd + 8 * v + kCenter);
        std::memcpy(out + 8 * v, &sum[v], sizeof(Lanes));
    }
}

// `count` outputs from the even and odd input streams (count + kCenter samples each) that start
// kCenter samples before the first output's centre.
__attribute__((target_clones("avx2", "default"))) void filterBlock(const float *even, const float *odd,
                                                                   const float *taps, float *out, int count)
{
    int k = 0;
    for (; k + 32 <= count; k += 32)
        filterLanes<4>(even + k, odd + k, taps, out + k);
    for (; k + 8 <= count; k += 8)
        filterLanes<1>(even + k, odd + k, taps, out + k);
    for (; k < count; ++k) {
        float sum = taps[kCenter] * even[k + kCenter / 2];
        for (int m = 0; m < kCenter / 2; ++m)
            sum += taps[2 * m] * (even[k + m] + even[k + kCenter - m]);
        for (int m = 0; m < kCenter / 2; ++m)
            sum += taps[2 * m + 1] * (odd[k + m] + odd[k + kCenter - 1 - m]);
        out[k] = sum + taps[kTaps - 1] * odd[k + kCenter];
    }
}

} // namespace

const std::array<float, kTaps> &HalfRateDecimator::taps()
{
    static const std::array<float, kTaps> values = makeTaps();
    return values;
}

void HalfRateDecimator::push(std::span<const float> input, std::vector<float> &output)
{
    m_buffer.insert(m_buffer.end(), input.begin(), input.end());
    m_total += static_cast<long long>(input.size());
    if (!m_prefixed && m_total > kCenter) {
        prependMirroredStart(m_buffer, m_base, kCenter);
        m_prefixed = true;
    }
    if (m_prefixed)
        emitUpTo(output, m_total);
}

void HalfRateDecimator::emitUpTo(std::vector<float> &output, long long available)
{
    // Output k needs the samples 2k − kCenter … 2k + kAfter, all below `available`.
    const long long last = (available - 1 - kAfter) / 2;
    while (m_next <= last && available - 1 - kAfter >= 0) {
        const int count = int(std::min<long long>(kBlock, last - m_next + 1));
        const long long first = 2 * m_next - kCenter - m_base;
        const int span = count + kCenter;
        m_even.resize(std::size_t(span));
        m_odd.resize(std::size_t(span));
        const float *x = m_buffer.data() + first;
        for (int j = 0; j < span; ++j) {
            m_even[std::size_t(j)] = x[2 * j];
            m_odd[std::size_t(j)] = x[2 * j + 1];
        }
        // Into a block of our own and then appended: growing the output by resizing would first
        // fill it with zeros, a pass of its own over memory the filter writes anyway.
        float block[kBlock];
        filterBlock(m_even.data(), m_odd.data(), taps().data(), block, count);
        output.insert(output.end(), block, block + count);
        m_next += count;
    }
    dropConsumed(m_buffer, m_base, 2 * m_next - kCenter, kDropStep);
}

void HalfRateDecimator::decimateMirrored(std::vector<float> &output)
{
    // Too short an input for the mirrored prefix: every output from the mirrored signal.
    const long long n = m_total;
    auto at = [&](long long index) {
        for (int guard = 0; guard < 64 && (index < 0 || index >= n); ++guard)
            index = index < 0 ? -index : 2 * n - 1 - index;
        return m_buffer[std::size_t(std::clamp(index, 0LL, n - 1))];
    };
    const auto &h = taps();
    for (long long k = m_next; 2 * k <= n - 1; ++k) {
        float sum = 0;
        for (int i = 0; i < kTaps; ++i)
            sum += h[std::size_t(i)] * at(2 * k + i - kCenter);
        output.push_back(sum);
    }
}

void HalfRateDecimator::finish(std::vector<float> &output)
{
    if (m_total > 0) {
        if (!m_prefixed) {
            decimateMirrored(output);
        } else {
            // Mirror about the end, the last sample repeated: x[N + j] = x[N − 1 − j].
            const long long end = m_total - m_base;
            for (int j = 0; j <= kAfter; ++j)
                m_buffer.push_back(m_buffer[std::size_t(end - 1 - j)]);
            // Outputs up to the one centred on the last sample.
            emitUpTo(output, m_total + kAfter);
        }
    }
    m_buffer.clear();
    m_base = 0;
    m_total = 0;
    m_next = 0;
    m_prefixed = false;
}

} // namespace qv::dsp
