#include "Platform/Dsp/PolyphaseDecimator.h"

#include "Platform/Dsp/DecimatorBuffer.h"

#include <immintrin.h>

#include <algorithm>

namespace qv::dsp {

namespace {

// Consumed input is dropped in steps of at least this many samples.
constexpr long long kDropStep = 8192;

// Outputs first … first + count − 1 into `out`, each in eight lanes of fused multiply-adds over
// its row and the lanes then folded pairwise. Four outputs go side by side, so their sums do not
// wait on each other, and are folded together (the same additions, lane by lane).
__attribute__((target("avx,fma"))) void filterOutputs(const float *x, long long base, const PolyphaseFilter &f,
                                                      int center, long long first, int count, float *out)
{
    const int stride = f.stride;
    const float *taps = f.taps.data();
    const long long indexStep = f.step / f.phaseCount;
    const int phaseStep = f.step % f.phaseCount;
    long long index = first * f.step / f.phaseCount - center - base;
    int phase = int(first * f.step % f.phaseCount);
    auto next = [&](const float *&samples, const float *&row) {
        samples = x + index;
        row = taps + std::size_t(phase) * std::size_t(stride);
        index += indexStep;
        phase += phaseStep;
        if (phase >= f.phaseCount) {
            phase -= f.phaseCount;
            ++index;
        }
    };
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const float *samples[4];
        const float *rows[4];
        for (int u = 0; u < 4; ++u)
            next(samples[u], rows[u]);
        __m256 sum[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int t = 0; t < stride; t += 8)
            for (int u = 0; u < 4; ++u)
                sum[u] = _mm256_fmadd_ps(_mm256_loadu_ps(samples[u] + t), _mm256_loadu_ps(rows[u] + t), sum[u]);
        // Lanes l and l + 4 of each; then, transposed, lanes 0 and 2, 1 and 3, and the two pairs.
        __m128 quad[4];
        for (int u = 0; u < 4; ++u)
            quad[u] = _mm_add_ps(_mm256_castps256_ps128(sum[u]), _mm256_extractf128_ps(sum[u], 1));
        _MM_TRANSPOSE4_PS(quad[0], quad[1], quad[2], quad[3]);
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_add_ps(quad[0], quad[2]), _mm_add_ps(quad[1], quad[3])));
    }
    for (; i < count; ++i) {
        const float *samples = nullptr;
        const float *row = nullptr;
        next(samples, row);
        __m256 sum = _mm256_setzero_ps();
        for (int t = 0; t < stride; t += 8)
            sum = _mm256_fmadd_ps(_mm256_loadu_ps(samples + t), _mm256_loadu_ps(row + t), sum);
        const __m128 quad = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
        const __m128 pair = _mm_add_ps(quad, _mm_movehl_ps(quad, quad));
        out[i] = _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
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
        prependMirroredStart(m_buffer, m_base, length);
        m_prefixed = true;
    }
    if (!m_prefixed)
        return;
    // A row is read whole, its zero padding included, so only outputs whose stored row lies
    // within the input so far.
    emitWhile(output, m_total, m_filter->stride);
    dropConsumed(m_buffer, m_base, sampleIndexOf(m_next), kDropStep);
}

void PolyphaseDecimator::emitWhile(std::vector<float> &output, long long available, int reach)
{
    // Output k fits while floor(k · step / phaseCount) ≤ limit, that is k · step < (limit + 1) ·
    // phaseCount.
    const PolyphaseFilter &f = *m_filter;
    const long long limit = available - reach + m_center;
    if (limit < 0)
        return;
    const long long last = ((limit + 1) * f.phaseCount - 1) / f.step;
    const long long count = last - m_next + 1;
    if (count <= 0)
        return;
    const std::size_t size = output.size();
    output.resize(size + std::size_t(count));
    filterOutputs(m_buffer.data(), m_base, f, m_center, m_next, int(count), output.data() + size);
    m_next = last + 1;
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
