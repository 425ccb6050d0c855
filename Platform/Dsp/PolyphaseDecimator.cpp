#include "Platform/Dsp/PolyphaseDecimator.h"

#include <immintrin.h>

#include <algorithm>

namespace qv::dsp {

namespace {

// Consumed input is dropped in steps of at least this many samples.
constexpr long long kDropStep = 8192;

// One output: eight lanes of fused multiply-adds over the row, then the lanes folded pairwise.
__attribute__((target("avx,fma"))) float dotInLanes(const float *x, const float *taps, int stride)
{
    __m256 sum = _mm256_setzero_ps();
    for (int t = 0; t < stride; t += 8)
        sum = _mm256_fmadd_ps(_mm256_loadu_ps(x + t), _mm256_loadu_ps(taps + t), sum);
    const __m128 quad = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    const __m128 pair = _mm_add_ps(quad, _mm_movehl_ps(quad, quad));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

} // namespace

PolyphaseDecimator::PolyphaseDecimator(std::shared_ptr<const PolyphaseFilter> filter)
    : m_filter(std::move(filter)), m_center((m_filter->length - 1) / 2)
{
}

bool PolyphaseDecimator::supported()
{
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
}

long long PolyphaseDecimator::sampleIndexOf(long long k) const
{
    return k * m_filter->step / m_filter->phaseCount - m_center;
}

void PolyphaseDecimator::push(std::span<const float> input, std::vector<float> &output)
{
    const int length = m_filter->length;
    m_buffer.insert(m_buffer.end(), input.begin(), input.end());
    m_total += static_cast<long long>(input.size());
    if (!m_prefixed && m_total > length) {
        // Mirror about the first sample: x[−n] = x[n].
        std::vector<float> prefix(static_cast<std::size_t>(length));
        for (int n = 1; n <= length; ++n)
            prefix[std::size_t(length - n)] = m_buffer[std::size_t(n)];
        m_buffer.insert(m_buffer.begin(), prefix.begin(), prefix.end());
        m_base = -length;
        m_prefixed = true;
    }
    if (!m_prefixed)
        return;
    // A row is read whole, its zero padding included, so only outputs whose stored row lies
    // within the input so far.
    emitWhile(output, m_total, m_filter->stride);
    const long long keepFrom = sampleIndexOf(m_next);
    if (keepFrom - m_base >= kDropStep) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + (keepFrom - m_base));
        m_base = keepFrom;
    }
}

void PolyphaseDecimator::emitWhile(std::vector<float> &output, long long available, int reach)
{
    const PolyphaseFilter &f = *m_filter;
    const float *x = m_buffer.data();
    for (;;) {
        const long long position = m_next * f.step;
        const long long index = position / f.phaseCount - m_center;
        if (index + reach > available)
            break;
        const auto phase = std::size_t(position % f.phaseCount);
        output.push_back(dotInLanes(x + (index - m_base), f.taps.data() + phase * std::size_t(f.stride), f.stride));
        ++m_next;
    }
}

bool PolyphaseDecimator::finish(std::vector<float> &output)
{
    if (!m_prefixed) {
        if (m_total != 0)
            return false;
        reset();
        return true;
    }
    const long long n = m_total;
    const int length = m_filter->length;
    // The resampler mirrors the end over half of what it still holds: the input from the first
    // output that no longer fits on, at most a filter's length of it.
    long long k = m_next;
    while (sampleIndexOf(k) + length <= n)
        ++k;
    const long long held = std::min<long long>(n - sampleIndexOf(k), length);
    const long long reflection = (held + 1) / 2;
    const long long end = n - m_base;
    for (long long j = 0; j < reflection; ++j)
        m_buffer.push_back(m_buffer[std::size_t(end - 1 - j)]);
    // The rows' zero padding reads past the reflection.
    m_buffer.insert(m_buffer.end(), std::size_t(m_filter->stride - length), 0.0f);
    emitWhile(output, n + reflection, length);
    reset();
    return true;
}

std::span<const float> PolyphaseDecimator::heldInput() const
{
    if (m_prefixed)
        return {};
    return m_buffer;
}

void PolyphaseDecimator::reset()
{
    m_buffer.clear();
    m_base = 0;
    m_total = 0;
    m_next = 0;
    m_prefixed = false;
}

} // namespace qv::dsp
