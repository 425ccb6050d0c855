#include "TempoEngineImpl.h"
#include "TempoStages.h"

#include "ParallelFrames.h"

#include "Platform/Dsp/RealFft.h"
#include "Platform/Dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

using quorvel::dsp::RealFft;

namespace quorvel::audiocore::tempo {

namespace {

// Bands of the magnitude spectrum; bin 0 (DC mixed with Nyquist) belongs to none.
constexpr std::size_t kLowFirst = 1, kMidFirst = 12, kHighFirst = 186, kEnd = 512;

// Flux of eight consecutive frames at once, one frame per lane: the sums over bins keep their
// bin order inside each lane, so every frame's value is the one a plain loop gives.
// Four-float vectors (the x86-64 baseline); a block is two of them.
typedef float Quad __attribute__((vector_size(16)));
constexpr std::size_t kQuad = 4;
constexpr std::size_t kLanes = 2 * kQuad;

struct FluxBlock {
    // magnitudes of the block's frames and of each frame's predecessor, bin-major: [k][lane]
    std::vector<float> current = std::vector<float>(kBins * kLanes);
    std::vector<float> previous = std::vector<float>(kBins * kLanes);
    std::vector<float> power = std::vector<float>(kBins);
};

inline Quad load(const float *p)
{
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void bandFlux(const FluxBlock &b, std::size_t first, std::size_t end, float *out)
{
    const Quad zero = {};
    Quad acc0 = {}, acc1 = {};
    for (std::size_t k = first; k < end; ++k) {
        const Quad d0 = load(&b.current[k * kLanes]) - load(&b.previous[k * kLanes]);
        const Quad d1 = load(&b.current[k * kLanes + kQuad]) - load(&b.previous[k * kLanes + kQuad]);
        acc0 += d0 > zero ? d0 : zero;
        acc1 += d1 > zero ? d1 : zero;
    }
    std::memcpy(out, &acc0, sizeof acc0);
    std::memcpy(out + kQuad, &acc1, sizeof acc1);
}

// Magnitudes of bins 1 … 511 of frame `i` (bin 0 is never read), written into lane `lane` of
// `current` and, as the predecessor of the next lane, into lane + 1 of `previous`.
void frameMagnitudes(RealFft &fft, std::span<const float> pcm, std::span<const float> window,
                     std::size_t i, FluxBlock &b, std::size_t lane, float *carry)
{
    fft.windowedPower(pcm.subspan(i * kHop, kFrame), window, b.power);
    for (std::size_t k = kLowFirst; k < kEnd; ++k) {
        const float m = std::sqrt(b.power[k]);
        b.current[k * kLanes + lane] = m;
        if (lane + 1 < kLanes)
            b.previous[k * kLanes + lane + 1] = m;
        else
            carry[k] = m;
    }
}

void onsetChunk(RealFft &fft, std::span<const float> pcm, std::span<const float> window, std::size_t begin,
                std::size_t end, Onsets &out, FluxBlock &b, std::vector<float> &carry)
{
    // The predecessor of the chunk's first frame: zeros before frame 0, else its magnitudes.
    std::fill(carry.begin(), carry.end(), 0.0f);
    if (begin > 0) {
        fft.windowedPower(pcm.subspan((begin - 1) * kHop, kFrame), window, b.power);
        for (std::size_t k = kLowFirst; k < kEnd; ++k)
            carry[k] = std::sqrt(b.power[k]);
    }
    for (std::size_t first = begin; first < end; first += kLanes) {
        const std::size_t count = std::min(kLanes, end - first);
        for (std::size_t k = kLowFirst; k < kEnd; ++k)
            b.previous[k * kLanes] = carry[k];
        for (std::size_t lane = 0; lane < count; ++lane)
            frameMagnitudes(fft, pcm, window, first + lane, b, lane, carry.data());
        for (std::size_t lane = count; lane < kLanes; ++lane)
            for (std::size_t k = kLowFirst; k < kEnd; ++k) {
                b.current[k * kLanes + lane] = 0.0f;
                if (lane + 1 < kLanes)
                    b.previous[k * kLanes + lane + 1] = 0.0f;
            }
        float low[kLanes], mid[kLanes], high[kLanes];
        bandFlux(b, kLowFirst, kMidFirst, low);
        bandFlux(b, kMidFirst, kHighFirst, mid);
        bandFlux(b, kHighFirst, kEnd, high);
        for (std::size_t lane = 0; lane < count; ++lane) {
            out.low[first + lane] = low[lane];
            out.mid[first + lane] = mid[lane];
            out.high[first + lane] = high[lane];
        }
    }
}

} // namespace

float meanOf(const std::vector<float> &v)
{
    float s = 0.0f;
    for (float x : v)
        s += x;
    return s / static_cast<float>(v.size());
}

void normalizeODF(std::vector<float> &odf)
{
    const float m = meanOf(odf);
    if (m > 0.0f)
        for (float &x : odf)
            x /= m;
}

// sums[L] = Σ c[n]·c[n+L] over n = 0 … N−L−1, in float and in n order, for L = lo … hi.
// Thirty-two lags advance together (one lag per vector lane) while every one of them has terms left;
// each lag then finishes its own tail.
void lagSums(const std::vector<float> &c, std::size_t lo, std::size_t hi, std::vector<float> &sums)
{
    const std::size_t n = c.size();
    constexpr std::size_t kVectors = 8;
    constexpr std::size_t kGroup = kVectors * kQuad;
    for (std::size_t l0 = lo; l0 <= hi; l0 += kGroup) {
        const std::size_t lastLag = l0 + kGroup - 1;
        const std::size_t common = n > lastLag ? n - lastLag : 0;
        Quad acc[kVectors] = {};
        const float *base = c.data() + l0;
        for (std::size_t i = 0; i < common; ++i) {
            const Quad ci = {c[i], c[i], c[i], c[i]};
            for (std::size_t v = 0; v < kVectors; ++v)
                acc[v] += ci * load(base + i + v * kQuad);
        }
        float partial[kGroup];
        std::memcpy(partial, acc, sizeof acc);
        for (std::size_t lane = 0; lane < kGroup && l0 + lane <= hi; ++lane) {
            const std::size_t lag = l0 + lane;
            float s = partial[lane];
            for (std::size_t i = common; i + lag < n; ++i)
                s += c[i] * c[i + lag];
            sums[lag] = s;
        }
    }
}

std::vector<TempoEngineImpl::InternalCandidate> refineAndPrune(const std::vector<Peak> &ranked,
                                                              const std::vector<double> &acf)
{
    std::vector<TempoEngineImpl::InternalCandidate> accepted;
    for (const Peak &p : ranked) {
        const double a = acf[p.lag - 1], b = acf[p.lag], cc = acf[p.lag + 1];
        const double d = (a - 2.0 * b) + cc;
        double delta = d != 0.0 ? 0.5 * (a - cc) / d : 0.0;
        if (std::isnan(delta))
            delta = 0.5;
        delta = std::clamp(delta, -0.5, 0.5);
        const double tempo = kBpmPerInverseLag / (static_cast<double>(p.lag) + delta);
        if (!(tempo >= 50.0 && tempo <= 220.0))
            continue;
        const bool distinct = std::all_of(accepted.begin(), accepted.end(),
                                          [&](const auto &q) { return std::fabs(tempo - q.bpm) >= 3.0; });
        if (!distinct)
            continue;
        accepted.push_back({tempo, p.w, 0.0});
        if (accepted.size() == 5)
            break;
    }
    if (accepted.empty())
        return {};
    const double ref = std::max(accepted.front().score, 0.000001);
    for (auto &q : accepted)
        q.confidence = std::min(q.score / ref, 1.0);
    return accepted;
}

std::vector<TempoEngineImpl::InternalCandidate> evaluatePeriodicity(const std::vector<float> &odf)
{
    const std::size_t n = odf.size();
    const float mean = meanOf(odf);
    std::vector<float> c(n);
    for (std::size_t i = 0; i < n; ++i)
        c[i] = odf[i] - mean;

    const std::size_t maxLag = std::min<std::size_t>(n / 2, 208);
    if (maxLag < 50)
        return {};

    // Every multiple k·L < maxLag lies inside 46 … maxLag − 1, so one sum per lag serves all terms.
    std::vector<float> sums(maxLag, 0.0f);
    lagSums(c, 46, maxLag - 1, sums);
    std::vector<double> acf(maxLag + 1, 0.0);
    for (std::size_t lag = 46; lag < maxLag; ++lag)
        acf[lag] = static_cast<double>(sums[lag]) / static_cast<double>(n - lag);

    std::vector<double> score(maxLag + 1, 0.0);
    for (std::size_t lag = 46; lag < maxLag; ++lag) {
        double value = acf[lag];
        if (2 * lag < maxLag)
            value += 0.25 * acf[2 * lag];
        if (3 * lag < maxLag)
            value += acf[3 * lag] / 9.0;
        if (4 * lag < maxLag)
            value += 0.0625 * acf[4 * lag];
        const double bpm = kBpmPerInverseLag / static_cast<double>(lag);
        const double x = std::log2(bpm / 125.0) / 0.55;
        const double prior = std::exp(-0.5 * (x * x));
        score[lag] = value * (1.0 + 0.15 * prior);
    }

    std::vector<Peak> peaks;
    for (std::size_t j = 47; j + 2 <= maxLag; ++j)
        if (score[j] >= score[j - 1] && score[j] > score[j + 1])
            peaks.push_back({j, score[j]});
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) { return a.w > b.w; });

    return refineAndPrune(peaks, acf);
}

namespace {
std::vector<AudioCoreTempoCandidate> mapCandidates(const std::vector<TempoEngineImpl::InternalCandidate> &c)
{
    std::vector<AudioCoreTempoCandidate> out;
    out.reserve(c.size());
    for (const auto &q : c)
        out.emplace_back(q.bpm, q.score, q.confidence);
    return out;
}
} // namespace

namespace {
AudioCoreTempoResult noTempo() { return AudioCoreTempoResult(120.0, 0.0, {}); }
} // namespace

std::optional<Onsets> onsetFunctions(std::span<const float> pcm)
{
    if (pcm.size() < kFrame)
        return std::nullopt;
    auto fft = RealFft::create(10);
    if (!fft)
        return std::nullopt;
    std::vector<float> window(kFrame);
    quorvel::dsp::fillHannNormalized(window);

    const std::size_t frames = (pcm.size() - kFrame) / kHop + 1;
    Onsets onsets{std::vector<float>(frames), std::vector<float>(frames), std::vector<float>(frames)};

    std::vector<RealFft> ffts;
    ffts.push_back(std::move(*fft));
    const std::size_t wanted = quorvel::audiocore::frameThreads(frames, 512);
    while (ffts.size() < wanted) {
        auto copy = ffts.front().withOwnBuffers();
        if (!copy)
            break;
        ffts.push_back(std::move(*copy));
    }
    std::vector<FluxBlock> blocks(ffts.size());
    std::vector<std::vector<float>> carries(ffts.size(), std::vector<float>(kBins));
    quorvel::audiocore::forEachChunk(frames, ffts.size(), [&](std::size_t c, std::size_t begin, std::size_t end) {
        onsetChunk(ffts[c], pcm, window, begin, end, onsets, blocks[c], carries[c]);
    });
    return onsets;
}

std::vector<float> combinedOnsets(Onsets onsets)
{
    const std::size_t frames = onsets.low.size();
    normalizeODF(onsets.low);
    normalizeODF(onsets.mid);
    normalizeODF(onsets.high);
    std::vector<float> odf(frames);
    for (std::size_t i = 0; i < frames; ++i)
        odf[i] = (0.5f * onsets.low[i] + 0.3f * onsets.mid[i]) + 0.2f * onsets.high[i];
    return odf;
}

double tempoConfidence(const std::vector<float> &odf, const std::vector<TempoEngineImpl::InternalCandidate> &candidates)
{
    const double s0 = candidates.front().score;
    float maxOdf = odf[0];
    for (float v : odf)
        if (v > maxOdf)
            maxOdf = v;
    const float meanOdf = meanOf(odf);
    const double peakiness = meanOdf > 0.0f ? (static_cast<double>(maxOdf / meanOdf) - 2.0) * 0.125 : -0.125;
    const double peakTerm = peakiness >= 0.0 ? std::min(peakiness, 1.0) * 0.6 : 0.0;
    double dominance = 0.4;
    if (candidates.size() >= 2 && candidates[1].score > 0.0) {
        const double q = (s0 / candidates[1].score - 1.0) / 1.5;
        dominance = q >= 0.0 ? std::min(q, 1.0) * 0.4 : 0.0;
    }
    return std::clamp(peakTerm + dominance, 0.0, 1.0);
}

namespace {
AudioCoreTempoResult detect(std::span<const float> pcm)
{
    if (pcm.size() < 4096)
        return noTempo();
    auto onsets = onsetFunctions(pcm);
    if (!onsets)
        return noTempo();
    const std::vector<float> odf = combinedOnsets(std::move(*onsets));
    const auto candidates = evaluatePeriodicity(odf);
    if (candidates.empty())
        return noTempo();
    const double s0 = candidates.front().score;
    if (!(s0 > 0.00001))
        return AudioCoreTempoResult(120.0, 0.0, mapCandidates(candidates));
    return AudioCoreTempoResult(candidates.front().bpm, tempoConfidence(odf, candidates), mapCandidates(candidates));
}
} // namespace

} // namespace quorvel::audiocore::tempo

AudioCoreTempoResult TempoEngineImpl::detectTempo(std::span<const float> pcm) const
{
    try {
        return quorvel::audiocore::tempo::detect(pcm);
    } catch (const std::bad_alloc &) {
        // Working memory that cannot be had counts like a set-up that cannot be made.
        return AudioCoreTempoResult(120.0, 0.0, {});
    }
}
