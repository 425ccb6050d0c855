#include "KeyEngineImpl.h"
#include "KeyStages.h"

#include "ParallelFrames.h"
#include "Pearson.h"
#include "Quad.h"

#include "Platform/Dsp/RealFft.h"
#include "Platform/Dsp/Window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

using qv::dsp::RealFft;

namespace qv::audiocore::key {

namespace {
constexpr float kMajorProfile[12] = {24.0f, 2.5f, 11.5f, 3.0f, 15.5f, 12.0f, 3.0f, 18.0f, 3.5f, 9.5f, 3.0f, 8.5f};
constexpr float kMinorProfile[12] = {24.0f, 4.0f, 13.5f, 14.5f, 6.0f, 10.5f, 4.5f, 18.0f, 8.5f, 7.5f, 4.0f, 6.0f};

// 0.6^h for h = 0 … 5, computed in double and rounded to float once.
struct HarmonicWeights {
    float w[kHarmonics];
    HarmonicWeights()
    {
        for (int h = 0; h < kHarmonics; ++h)
            w[h] = static_cast<float>(std::pow(0.6, h));
    }
};
const HarmonicWeights &harmonicWeights()
{
    static const HarmonicWeights weights;
    return weights;
}
} // namespace

float largest(const float *p, std::size_t n)
{
    // Four running maxima with the scalar rule (a NaN is skipped unless it comes first), then
    // the same rule across them: the result is the scalar loop's for every input without NaN.
    if (n < 8 || n % 4 != 0) {
        float m = p[0];
        for (std::size_t k = 1; k < n; ++k)
            if (p[k] > m)
                m = p[k];
        return m;
    }
    Quad m = loadQuad(p);
    for (std::size_t k = 4; k < n; k += 4) {
        const Quad v = loadQuad(p + k);
        m = v > m ? v : m;
    }
    float r = m[0];
    for (int i = 1; i < 4; ++i)
        if (m[i] > r)
            r = m[i];
    return r;
}

double mod12(double x)
{
    // For 0 < x < 2^40 the estimated quotient q is an integer within one of the true one, 12·q
    // is exact, and x − 12·q is a multiple of x's last place below 24 in magnitude, so it is
    // computed exactly; one exact step of ±12 brings it into [0, 12). The result is then
    // exactly fmod's, without its long division.
    if (!(x > 0.0 && x < 1099511627776.0))
        return std::fmod(x, 12.0);
    const double q = static_cast<double>(static_cast<std::int64_t>(x * (1.0 / 12.0)));
    double r = x - 12.0 * q;
    if (r < 0.0)
        r += 12.0;
    else if (r >= 12.0)
        r -= 12.0;
    return r;
}

// One frame's pitch-class profile from its magnitudes. Only the square roots that are read are
// taken: the silence test uses the largest magnitude, which is the square root of the largest
// power, and the peak search reads bins 19 … 744.
FrameChroma frameChroma(const float *power, float *mag)
{
    const HarmonicWeights &weights = harmonicWeights();
    FrameChroma frame;
    Chroma &chroma = frame.chroma;
    const float maxPower = largest(power, kBins);
    const float maxMagnitude = std::sqrt(maxPower);
    if (!(maxMagnitude > 0.000001f))
        return frame;
    const float threshold = 0.02f * maxMagnitude;
    // Bins 16 … 747 (a whole number of vectors around the searched 19 … 744).
    constexpr std::size_t kMagFirst = 16, kMagEnd = 748;
    for (std::size_t k = kMagFirst; k < kMagEnd; k += kQuad)
        storeQuad(mag + k, sqrtQuad(loadQuad(power + k)));

    // Peak candidates four bins at a time, without a branch per bin; then, in increasing bin
    // order, the peaks themselves.
    std::uint16_t peaks[kLastPeakBin - kFirstPeakBin + 1];
    std::size_t peakCount = 0;
    const Quad t = {threshold, threshold, threshold, threshold};
    for (std::size_t k = kFirstPeakBin; k <= kLastPeakBin; k += kQuad) {
        const Quad m0 = loadQuad(mag + k);
        const auto isPeak = (m0 > t) & (m0 > loadQuad(mag + k - 1)) & (m0 >= loadQuad(mag + k + 1));
        for (std::size_t lane = 0; lane < kQuad; ++lane) {
            peaks[peakCount] = static_cast<std::uint16_t>(k + lane);
            peakCount += isPeak[lane] != 0 && k + lane <= kLastPeakBin;
        }
    }

    for (std::size_t i = 0; i < peakCount; ++i) {
        const std::size_t k = peaks[i];
        const float m0 = mag[k];
        const float ml = mag[k - 1];
        const float mr = mag[k + 1];
        const float d = (ml - 2.0f * m0) + mr;
        const float delta = d != 0.0f ? 0.5f * (ml - mr) / d : 0.0f;
        const double f = (static_cast<double>(k) + static_cast<double>(delta)) * kBinWidth;
        if (!(f >= 55.0 && f <= 2000.0))
            continue;
        const float p = m0 - 0.25f * (ml - mr) * delta;
        const float g = static_cast<float>(130.81 / std::max(f, 130.81));
        const float amplitude = g * std::max(p, 0.0f);
        for (int h = 0; h < kHarmonics; ++h) {
            const double fh = f / static_cast<double>(h + 1);
            if (fh < 55.0)
                break;
            const float w = weights.w[h] * amplitude;
            double c = mod12(12.0 * std::log2(fh / 440.0) + 69.0);
            if (c < 0.0)
                c += 12.0;
            // Truncation is floor for the [0, 12) that mod12 gives.
            const double fl = c >= 0.0 && c < 12.0 ? static_cast<double>(static_cast<int>(c)) : std::floor(c);
            const int lo = static_cast<int>(fl) % 12;
            const int hi = (lo + 1) % 12;
            const float phi = static_cast<float>(c - fl);
            chroma[lo] += (1.0f - phi) * w;
            chroma[hi] += phi * w;
        }
    }

    float s = 0.0f;
    for (float v : chroma)
        s += v;
    if (s > 0.0f) {
        for (float &v : chroma)
            v /= s;
        frame.counted = true;
    }
    return frame;
}

std::vector<KeyEngineImpl::InternalCandidate> correlateProfiles(const Chroma &chroma)
{
    std::vector<KeyEngineImpl::InternalCandidate> candidates;
    candidates.reserve(24);
    for (int t = 0; t < 12; ++t) {
        float major[12];
        float minor[12];
        for (int j = 0; j < 12; ++j) {
            major[j] = kMajorProfile[(j - t + 12) % 12];
            minor[j] = kMinorProfile[(j - t + 12) % 12];
        }
        const float cMaj = pearsonCorrelation(chroma.data(), major, 12);
        const float cMin = pearsonCorrelation(chroma.data(), minor, 12);
        candidates.push_back({KeyEngineImpl::majorCamelot[t], false, static_cast<double>(cMaj)});
        candidates.push_back({KeyEngineImpl::minorCamelot[t], true, static_cast<double>(cMin) * 1.07});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto &a, const auto &b) { return a.correlation > b.correlation; });
    return candidates;
}

std::optional<Analysis> analyseFrames(std::span<const float> pcm)
{
    auto fft = RealFft::create(13);
    if (!fft)
        return std::nullopt;
    std::vector<float> window(kFrame);
    qv::dsp::fillHannNormalized(window);

    const std::size_t frames = (pcm.size() - kFrame) / kHop + 1;
    std::vector<FrameChroma> chroma(frames);

    std::vector<RealFft> ffts;
    ffts.push_back(std::move(*fft));
    const std::size_t wanted = qv::audiocore::frameThreads(frames, 16);
    while (ffts.size() < wanted) {
        auto copy = ffts.front().withOwnBuffers();
        if (!copy)
            break;
        ffts.push_back(std::move(*copy));
    }
    std::vector<std::vector<float>> scratch(ffts.size(), std::vector<float>(2 * kBins));

    qv::audiocore::forEachChunk(frames, ffts.size(), [&](std::size_t c, std::size_t begin, std::size_t end) {
        float *power = scratch[c].data();
        float *mag = power + kBins;
        for (std::size_t i = begin; i < end; ++i) {
            ffts[c].windowedPower(pcm.subspan(i * kHop, kFrame), window, {power, kBins});
            chroma[i] = frameChroma(power, mag);
        }
    });

    Analysis a;
    for (const FrameChroma &c : chroma)
        if (c.counted)
            for (int j = 0; j < 12; ++j)
                a.total[j] += c.chroma[j];
    float totalSum = 0.0f;
    for (float v : a.total)
        totalSum += v;
    if (totalSum > 0.0f)
        for (float &v : a.total)
            v /= totalSum;

    if (pcm.size() >= 12288) {
        float sum = 0.0f;
        for (std::size_t i = 0; i + 1 < frames; ++i) {
            const float r = pearsonCorrelation(chroma[i].chroma.data(), chroma[i + 1].chroma.data(), 12);
            sum += r > 0.0f ? r : 0.0f;
        }
        a.stability = static_cast<double>(sum / static_cast<float>(frames - 1));
    }
    return a;
}

double confidenceOf(double c0, double c1, double stability)
{
    const double m = (c0 - c1) / 0.2;
    const double margin = m >= 0.0 ? std::min(m, 1.0) * 0.3 : 0.0;
    const double s = (c0 - 0.2) / 0.6;
    const double strength = s >= 0.0 ? std::min(s, 1.0) * 0.5 : 0.0;
    const double confidence = 0.2 * stability + (strength + margin);
    return std::clamp(confidence, 0.0, 1.0);
}

} // namespace qv::audiocore::key

namespace qv::audiocore {

using namespace qv::audiocore::key;

AudioCoreKeyResult KeyEngineImpl::detectKey(std::span<const float> pcm) const
{
    if (pcm.size() < kFrame)
        return AudioCoreKeyResult(8, false, 0.0, {});

    Analysis analysis;
    try {
        if (auto a = analyseFrames(pcm))
            analysis = *a;
    } catch (const std::bad_alloc &) {
        // Working memory that cannot be had counts like a set-up that cannot be made.
        analysis = Analysis{};
    }

    const auto ranked = correlateProfiles(analysis.total);
    std::vector<AudioCoreKeyCandidate> candidates;
    candidates.reserve(ranked.size());
    for (const auto &c : ranked)
        candidates.emplace_back(c.camelotNumber, c.isMinor, c.correlation);
    const double confidence = confidenceOf(ranked[0].correlation, ranked[1].correlation, analysis.stability);
    return AudioCoreKeyResult(ranked[0].camelotNumber, ranked[0].isMinor, confidence, std::move(candidates));
}

} // namespace qv::audiocore
