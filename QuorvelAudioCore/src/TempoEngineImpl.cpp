/*
 * Estimates tempo from a spectral-flux onset curve. onsetFunctions splits the frames into chunks,
 * each with its own transform and FluxBlock, and fills three band fluxes. combinedOnsets mixes
 * these into one curve. evaluatePeriodicity autocorrelates the curve, scores lags with their
 * multiples and a tempo prior, and turns the best local maxima into at most five tempos.
 * tempoConfidence rates the winner. Input that is too short, a transform that cannot be set up, no
 * accepted peak or lack of memory each give 120 BPM with confidence 0.
 */
#include "TempoEngineImpl.h"
#include "TempoStages.h"

#include "ParallelFrames.h"
#include "Quad.h"

#include "Platform/Dsp/RealFft.h"
#include "Platform/Dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

using qv::dsp::RealFft;

namespace qv::audiocore::tempo {

namespace {

// Bands of the magnitude spectrum; bin 0 (DC mixed with Nyquist) belongs to none.
constexpr std::size_t kLowFirst = 1, kMidFirst = 12, kHighFirst = 186, kEnd = 512;

// Flux of eight consecutive frames at once, one frame per vector lane: the sums over bins keep
// their bin order inside each lane, so every frame's value is the one a plain loop gives. Each
// frame's predecessor is the lane before it; the first lane's is carried over from the last
// frame of the previous block (zeros before frame 0).
constexpr std::size_t kLanes = 2 * kQuad;

// This is per-chunk scratch that is reused block after block. power is overwritten by each block's
// frames. When a block starts, carry must hold the previous frame's magnitudes for bins 1 … 511.
struct FluxBlock {
    std::vector<float> power = std::vector<float>(kLanes * kBins); // [lane][k]
    std::vector<float> carry = std::vector<float>(kBins);          // magnitudes of the last frame
};

// Computes a frame's power spectrum, then takes square roots in place. It seeds carry when a chunk
// starts after frame 0, so that chunk's first flux is measured against the real previous frame,
// exactly as one sequential loop would measure it.
void magnitudesOf(RealFft &fft, std::span<const float> pcm, std::span<const float> window, std::size_t frame,
                  float *out)
{
    fft.windowedPower(pcm.subspan(frame * kHop, kFrame), window, {out, kBins});
    for (std::size_t k = 0; k < kBins; k += kQuad)
        storeQuad(out + k, sqrtQuad(loadQuad(out + k)));
}

void onsetChunk(RealFft &fft, std::span<const float> pcm, std::span<const float> window, std::size_t begin,
                std::size_t end, Onsets &out, FluxBlock &b)
{
    float *carry = b.carry.data();
    std::fill(b.carry.begin(), b.carry.end(), 0.0f);
    if (begin > 0)
        magnitudesOf(fft, pcm, window, begin - 1, carry);

    const Quad zero = {};
    for (std::size_t first = begin; first < end; first += kLanes) {
        // count drops below eight only in the chunk's last block, so the carry of a partial block
        // is never read.
        const std::size_t count = std::min(kLanes, end - first);
        float *rows = b.power.data();
        for (std::size_t lane = 0; lane < count; ++lane)
            fft.windowedPower(pcm.subspan((first + lane) * kHop, kFrame), window, {rows + lane * kBins, kBins});
        // Lanes past the chunk's end compute on zeros and are dropped.
        std::fill(rows + count * kBins, rows + kLanes * kBins, 0.0f);

        float flux[3][kLanes];
        // k is not reset between bands, so each bin is counted once. The low band takes bins 1 …
        // 11, mid takes 12 … 185 and high takes 186 … 511.
        std::size_t k = kLowFirst;
        const std::size_t bandEnd[3] = {kMidFirst, kHighFirst, kEnd};
        for (int band = 0; band < 3; ++band) {
            Quad acc0 = zero, acc1 = zero;
            for (; k < bandEnd[band]; ++k) {
                const Quad p0 = {rows[k], rows[kBins + k], rows[2 * kBins + k], rows[3 * kBins + k]};
                const Quad p1 = {rows[4 * kBins + k], rows[5 * kBins + k], rows[6 * kBins + k], rows[7 * kBins + k]};
                const Quad m0 = sqrtQuad(p0);
                const Quad m1 = sqrtQuad(p1);
                // Each lane is compared with the lane before it. Lane 0 takes carry[k], and lane 4
                // takes lane 3's magnitude.
                const Quad q0 = {carry[k], m0[0], m0[1], m0[2]};
                const Quad q1 = {m0[3], m1[0], m1[1], m1[2]};
                const Quad d0 = m0 - q0;
                const Quad d1 = m1 - q1;
                acc0 += d0 > zero ? d0 : zero;
                acc1 += d1 > zero ? d1 : zero;
                carry[k] = m1[3]; // read only when this block was full
            }
            storeQuad(flux[band], acc0);
            storeQuad(flux[band] + kQuad, acc1);
        }
        // Only real lanes are written, and only at this chunk's own frame indices, so no two
        // chunks share an output element.
        for (std::size_t lane = 0; lane < count; ++lane) {
            out.low[first + lane] = flux[0][lane];
            out.mid[first + lane] = flux[1][lane];
            out.high[first + lane] = flux[2][lane];
        }
    }
}

} // namespace

// Sums in float, in index order. Every caller here passes one value per frame, and there is always
// at least one frame.
float meanOf(const std::vector<float> &v)
{
    float s = 0.0f;
    for (float x : v)
        s += x;
    return s / static_cast<float>(v.size());
}

// Scaling to mean 1 puts the three bands on a common footing before they are weighted. An all-zero
// curve, with mean 0, is left unchanged.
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
        // common is the number of leading terms that all 32 lags of the group have. With n = 100
        // and l0 = 46, lastLag is 77 and common is 23; after that, lag 46 adds its terms i = 23 …
        // 53 on its own.
        const std::size_t common = n > lastLag ? n - lastLag : 0;
        Quad acc[kVectors] = {};
        const float *base = c.data() + l0;
        // For i < common, the highest index loaded is i + lastLag < n, so the loads stay inside c.
        // Lanes past hi are computed but not stored.
        for (std::size_t i = 0; i < common; ++i) {
            const Quad ci = {c[i], c[i], c[i], c[i]};
            for (std::size_t v = 0; v < kVectors; ++v)
                acc[v] += ci * loadQuad(base + i + v * kQuad);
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
        // The refinement fits a parabola to the autocorrelation, not to the score. A flat
        // neighbourhood (d = 0) keeps the integer lag, a NaN delta becomes 0.5, and any shift is
        // limited to half a lag.
        const double a = acf[p.lag - 1], b = acf[p.lag], cc = acf[p.lag + 1];
        const double d = (a - 2.0 * b) + cc;
        double delta = d != 0.0 ? 0.5 * (a - cc) / d : 0.0;
        if (std::isnan(delta))
            delta = 0.5;
        delta = std::clamp(delta, -0.5, 0.5);
        const double tempo = kBpmPerInverseLag / (static_cast<double>(p.lag) + delta);
        if (!(tempo >= 50.0 && tempo <= 220.0))
            continue;
        // ranked is best first, so of two tempos within 3 BPM of each other, the better-scored one
        // is kept.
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
    // Confidence is each score relative to the best one. The floor keeps a zero best score from
    // becoming the divisor.
    const double ref = std::max(accepted.front().score, 0.000001);
    for (auto &q : accepted)
        q.confidence = std::min(q.score / ref, 1.0);
    return accepted;
}

LagScores scoreLags(const std::vector<float> &c, std::size_t maxLag)
{
    const std::size_t n = c.size();
    // Every multiple k·L < maxLag lies inside 46 … maxLag − 1, so one sum per lag serves all terms.
    std::vector<float> sums(maxLag, 0.0f);
    lagSums(c, 46, maxLag - 1, sums);
    LagScores lags{std::vector<double>(maxLag + 1, 0.0), std::vector<double>(maxLag + 1, 0.0)};
    std::vector<double> &acf = lags.acf;
    // Dividing by the number of terms, n − lag, keeps long lags comparable to short ones. Lags
    // below 46 keep an acf and score of 0.
    for (std::size_t lag = 46; lag < maxLag; ++lag)
        acf[lag] = static_cast<double>(sums[lag]) / static_cast<double>(n - lag);

    for (std::size_t lag = 46; lag < maxLag; ++lag) {
        double value = acf[lag];
        if (2 * lag < maxLag)
            value += 0.25 * acf[2 * lag];
        if (3 * lag < maxLag)
            value += acf[3 * lag] / 9.0;
        if (4 * lag < maxLag)
            value += 0.0625 * acf[4 * lag];
        const double bpm = kBpmPerInverseLag / static_cast<double>(lag);
        // Prefers tempos near 125 BPM on a log scale with a width of 0.55 octave. 125 BPM gets
        // ×1.15, and about 183 BPM (x = 1) gets ×1.09.
        const double x = std::log2(bpm / 125.0) / 0.55;
        const double prior = std::exp(-0.5 * (x * x));
        lags.score[lag] = value * (1.0 + 0.15 * prior);
    }
    return lags;
}

std::vector<TempoEngineImpl::InternalCandidate> evaluatePeriodicity(const std::vector<float> &odf)
{
    const std::size_t n = odf.size();
    const float mean = meanOf(odf);
    std::vector<float> c(n);
    for (std::size_t i = 0; i < n; ++i)
        c[i] = odf[i] - mean;

    // Fewer than 100 frames leaves fewer than 50 lags, so no candidates are returned.
    const std::size_t maxLag = std::min<std::size_t>(n / 2, 208);
    if (maxLag < 50)
        return {};
    const LagScores lags = scoreLags(c, maxLag);

    std::vector<Peak> peaks;
    // A peak must be at least its left neighbour and above its right one, so a flat top yields its
    // last lag. The stable sort keeps equal scores in lag order.
    for (std::size_t j = 47; j + 2 <= maxLag; ++j)
        if (lags.score[j] >= lags.score[j - 1] && lags.score[j] > lags.score[j + 1])
            peaks.push_back({j, lags.score[j]});
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) { return a.w > b.w; });

    return refineAndPrune(peaks, lags.acf);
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
    qv::dsp::fillHannNormalized(window);

    // Only whole frames are counted. The last frame ends less than kHop samples before the input's
    // end, and the tail after it is not analysed.
    const std::size_t frames = (pcm.size() - kFrame) / kHop + 1;
    Onsets onsets{std::vector<float>(frames), std::vector<float>(frames), std::vector<float>(frames)};

    std::vector<RealFft> ffts;
    ffts.push_back(std::move(*fft));
    // Each thread gets at least 512 frames. If a transform copy fails, there are just fewer
    // chunks, because forEachChunk is given ffts.size().
    const std::size_t wanted = qv::audiocore::frameThreads(frames, 512);
    while (ffts.size() < wanted) {
        auto copy = ffts.front().withOwnBuffers();
        if (!copy)
            break;
        ffts.push_back(std::move(*copy));
    }
    std::vector<FluxBlock> blocks(ffts.size());
    qv::audiocore::forEachChunk(frames, ffts.size(), [&](std::size_t c, std::size_t begin, std::size_t end) {
        onsetChunk(ffts[c], pcm, window, begin, end, onsets, blocks[c]);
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
    // Once each band has mean 1, the weights set each band's share. A frame at twice the low mean,
    // at the mid mean and with no high flux gives 0.5·2 + 0.3·1 = 1.3.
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
    // A max/mean of 2 counts as no peakiness and 10 as full peakiness. A non-positive mean gives
    // none.
    const double peakiness = meanOdf > 0.0f ? (static_cast<double>(maxOdf / meanOdf) - 2.0) * 0.125 : -0.125;
    const double peakTerm = peakiness >= 0.0 ? std::min(peakiness, 1.0) * 0.6 : 0.0;
    double dominance = 0.4;
    // A score ratio of 1 counts as no dominance and 2.5 as full dominance. With a single
    // candidate, or a non-positive second score, the full 0.4 applies. For example, max/mean 6 and
    // ratio 1.6 give 0.3 + 0.16 = 0.46.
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
    // A best score at or below 0.00001, or a NaN, keeps the candidates but reports 120 BPM with
    // confidence 0.
    if (!(s0 > 0.00001))
        return AudioCoreTempoResult(120.0, 0.0, mapCandidates(candidates));
    return AudioCoreTempoResult(candidates.front().bpm, tempoConfidence(odf, candidates), mapCandidates(candidates));
}
} // namespace

} // namespace qv::audiocore::tempo

namespace qv::audiocore {

AudioCoreTempoResult TempoEngineImpl::detectTempo(std::span<const float> pcm) const
{
    try {
        // Exceptions other than bad_alloc, including one rethrown from a helper thread, reach the
        // caller.
        return qv::audiocore::tempo::detect(pcm);
    } catch (const std::bad_alloc &) {
        // Working memory that cannot be had counts like a set-up that cannot be made.
        return AudioCoreTempoResult(120.0, 0.0, {});
    }
}

} // namespace qv::audiocore
