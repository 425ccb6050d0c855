/*
 * Plain step-by-step reference versions of the key and tempo estimators, which the equivalence
 * test compares bit for bit with the engines, so the order of every float operation here sets the
 * expected values. detectKey splits the input into 8192-sample Hann frames with hop 4096 and maps
 * spectral peaks between 55 and 2000 Hz into a 12-bin chroma per frame. It sums the normalised
 * frames, correlates the total with 24 rotated profiles, and scores confidence from the top two
 * correlations and frame-to-frame stability. detectTempo builds three band flux curves from
 * 1024-sample frames with hop 128, scores autocorrelation lags and keeps up to five separated
 * tempi.
 */
#include "LiteralAnalysis.h"

#include "Platform/Dsp/RealFft.h"
#include "Platform/Dsp/Vector.h"
#include "Platform/Dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace qv;

using namespace qv::audiocore;

namespace literal {

namespace {

// Each sum is built in its own loop in index order, and the bit-for-bit test depends on that
// order. Both vectors are assumed to share a.size() as n. Constant or zero vectors give a zero
// spread term and return 0 rather than dividing by zero.
float pearson(const std::vector<float> &a, const std::vector<float> &b)
{
    const float n = static_cast<float>(a.size());
    float sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sa += a[i];
    for (std::size_t i = 0; i < b.size(); ++i)
        sb += b[i];
    for (std::size_t i = 0; i < a.size(); ++i)
        saa += a[i] * a[i];
    for (std::size_t i = 0; i < b.size(); ++i)
        sbb += b[i] * b[i];
    for (std::size_t i = 0; i < a.size(); ++i)
        sab += a[i] * b[i];
    // Constant inputs can round one factor slightly below zero in float. An example is 12 equal
    // values of 1e-6, which the edge-case test uses.
    float product = (n * saa - sa * sa) * (n * sbb - sb * sb);
    if (product <= 0.0f)
        product = 0.0f; // rounding below zero: no square root of a negative number
    const float den = std::sqrt(product);
    if (den == 0.0f)
        return 0.0f;
    return (n * sab - sa * sb) / den;
}

struct KeyCandidate {
    std::int64_t camelotNumber;
    bool isMinor;
    double correlation;
};

} // namespace

AudioCoreKeyResult detectKey(std::span<const float> pcm)
{
    // Index t is the tonic's pitch class counted up from the profile's first degree. Relative keys
    // share a number: major t = 0 and minor t = 9 both give 8.
    const std::int64_t majorCamelot[12] = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};
    const std::int64_t minorCamelot[12] = {5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10};
    const float majorProfile[12] = {24, 2.5f, 11.5f, 3, 15.5f, 12, 3, 18, 3.5f, 9.5f, 3, 8.5f};
    const float minorProfile[12] = {24, 4, 13.5f, 14.5f, 6, 10.5f, 4.5f, 18, 8.5f, 7.5f, 4, 6};

    // 1. short input
    if (pcm.size() < 8192)
        return AudioCoreKeyResult(8, false, 0.0, {});

    std::vector<float> total(12, 0.0f);
    double stability = 0.0;

    // 2. set-up
    auto fft = qv::dsp::RealFft::create(13);
    if (fft) {
        // 3. window
        std::vector<float> window(8192);
        qv::dsp::fillHannNormalized(window);
        std::vector<float> frame(8192), re(4096), im(4096), power(4096), m(4096);
        std::vector<std::vector<float>> frameList;

        // 4. frames
        const std::size_t frames = (pcm.size() - 8192) / 4096 + 1;
        for (std::size_t i = 0; i < frames; ++i) {
            std::vector<float> chroma(12, 0.0f);
            // 4.1
            for (std::size_t n = 0; n < 8192; ++n)
                frame[n] = pcm[4096 * i + n] * window[n];
            fft->forward(frame, re, im);
            qv::dsp::squaredMagnitudes(re, im, power);
            for (std::size_t k = 0; k < 4096; ++k)
                m[k] = std::sqrt(power[k]);
            // 4.2 silence
            float M = m[0];
            for (std::size_t k = 1; k < 4096; ++k)
                if (m[k] > M)
                    M = m[k];
            if (M <= 0.000001f || std::isnan(M)) {
                // Silent frames still add an all-zero chroma to frameList, so they take part in
                // the stability pairs, where pearson returns 0 for them.
                frameList.push_back(chroma);
                continue;
            }
            // 4.3
            const float T = 0.02f * M;
            // 4.4 peaks
            for (std::size_t k = 20; k <= 743; ++k) {
                // A peak must exceed 2 % of the frame maximum, rise strictly from its left
                // neighbour and not fall short of its right one. On a plateau only the first bin
                // qualifies. The range keeps k ± 1 inside bins 19 … 744.
                if (!(m[k] > T && m[k] > m[k - 1] && m[k] >= m[k + 1]))
                    continue;
                // 4.5 refinement
                const float d = (m[k - 1] - 2.0f * m[k]) + m[k + 1];
                float delta = 0.0f;
                if (d != 0.0f)
                    delta = 0.5f * (m[k - 1] - m[k + 1]) / d;
                // 2.691650390625 equals 22050 / 8192, the bin width at the 22050 samples per
                // second implied by the tests (1984500 samples = 90 s). Bin 20.5 gives 55.18 Hz,
                // which is kept, while bin 20 alone gives 53.8 Hz and is dropped.
                const double f = (static_cast<double>(k) + static_cast<double>(delta)) * 2.691650390625;
                if (!(55.0 <= f && f <= 2000.0))
                    continue;
                // 4.6 strength
                const float p = m[k] - 0.25f * (m[k - 1] - m[k + 1]) * delta;
                // Peaks above 130.81 Hz are scaled down in proportion, so 261.62 Hz gets g = 0.5.
                // Lower peaks keep g = 1.
                const float g = static_cast<float>(130.81 / std::max(f, 130.81));
                const float A = g * std::max(p, 0.0f);
                // 4.7 sub-harmonics
                for (int h = 0; h <= 5; ++h) {
                    const double fh = f / (h + 1);
                    if (fh < 55.0)
                        break;
                    const float w = static_cast<float>(std::pow(0.6, h)) * A;
                    // 12·log2(f/440) + 69 is the fractional MIDI number taken modulo 12, so 440 Hz
                    // lands exactly on pitch class 9.
                    double c = std::fmod(12.0 * std::log2(fh / 440.0) + 69.0, 12.0);
                    if (c < 0.0)
                        c += 12.0;
                    const int lo = static_cast<int>(std::floor(c)) % 12;
                    const int hi = (lo + 1) % 12;
                    const float phi = static_cast<float>(c - std::floor(c));
                    // The weight is split linearly between the two neighbouring pitch classes. c =
                    // 9.25 gives 0.75 of w to class 9 and 0.25 to class 10.
                    chroma[lo] += (1.0f - phi) * w;
                    chroma[hi] += phi * w;
                }
            }
            // 4.8 frame total
            float S = 0.0f;
            for (int j = 0; j < 12; ++j)
                S += chroma[j];
            // Only frames that found a peak add to the total. Dividing by S first means each such
            // frame contributes equally, however loud it is.
            if (S > 0.0f) {
                for (int j = 0; j < 12; ++j)
                    chroma[j] = chroma[j] / S;
                for (int j = 0; j < 12; ++j)
                    total[j] += chroma[j];
            }
            frameList.push_back(chroma);
        }

        // 5. total normalisation
        float sum = 0.0f;
        for (int j = 0; j < 12; ++j)
            sum += total[j];
        if (sum > 0.0f)
            for (int j = 0; j < 12; ++j)
                total[j] = total[j] / sum;

        // 6. stability
        if (pcm.size() >= 12288) {
            float s = 0.0f;
            for (std::size_t i = 0; i + 1 < frameList.size(); ++i) {
                const float r = pearson(frameList[i], frameList[i + 1]);
                if (!std::isnan(r))
                    s += std::max(r, 0.0f);
            }
            stability = static_cast<double>(s / static_cast<float>(frames - 1));
        }
    }

    // 8. candidates
    std::vector<KeyCandidate> candidates;
    for (int t = 0; t < 12; ++t) {
        std::vector<float> maj(12), min(12);
        for (int j = 0; j < 12; ++j) {
            // Rotating by t moves the profile's first degree onto pitch class t. The double modulo
            // keeps the index in 0 … 11 when j < t.
            maj[j] = majorProfile[((j - t) % 12 + 12) % 12];
            min[j] = minorProfile[((j - t) % 12 + 12) % 12];
        }
        const float cMaj = pearson(total, maj);
        const float cMin = pearson(total, min);
        candidates.push_back({majorCamelot[t], false, static_cast<double>(cMaj)});
        // Minor correlations get a fixed 1.07 weighting, so a minor key can outrank a major one
        // whose plain correlation is slightly higher.
        candidates.push_back({minorCamelot[t], true, static_cast<double>(cMin) * 1.07});
    }
    // 9. ranking
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const KeyCandidate &a, const KeyCandidate &b) { return a.correlation > b.correlation; });

    // 11. confidence
    const double c0 = candidates[0].correlation;
    const double c1 = candidates[1].correlation;
    double margin = 0.0;
    const double mq = (c0 - c1) / 0.2;
    if (mq >= 0.0)
        margin = std::min(mq, 1.0) * 0.3;
    double strength = 0.0;
    const double sq = (c0 - 0.2) / 0.6;
    if (sq >= 0.0)
        strength = std::min(sq, 1.0) * 0.5;
    double confidence = 0.2 * stability + (strength + margin);
    if (confidence < 0.0)
        confidence = 0.0;
    if (confidence > 1.0)
        confidence = 1.0;

    // 12. result
    std::vector<AudioCoreKeyCandidate> out;
    for (const auto &c : candidates)
        out.emplace_back(c.camelotNumber, c.isMinor, c.correlation);
    return AudioCoreKeyResult(candidates[0].camelotNumber, candidates[0].isMinor, confidence, out);
}

AudioCoreTempoResult detectTempo(std::span<const float> pcm)
{
    // 1. short input
    if (pcm.size() < 4096)
        return AudioCoreTempoResult(120.0, 0.0, {});
    // 2. set-up and window
    auto fft = qv::dsp::RealFft::create(10);
    if (!fft)
        return AudioCoreTempoResult(120.0, 0.0, {});
    std::vector<float> window(1024);
    qv::dsp::fillHannNormalized(window);

    // 3. frames, 4. band flux
    const std::size_t F = (pcm.size() - 1024) / 128 + 1;
    std::vector<float> frame(1024), re(512), im(512), power(512), m(512);
    std::vector<float> prevLow(11, 0.0f), prevMid(174, 0.0f), prevHigh(326, 0.0f);
    std::vector<float> low(F), mid(F), high(F);
    for (std::size_t i = 0; i < F; ++i) {
        for (std::size_t n = 0; n < 1024; ++n)
            frame[n] = pcm[128 * i + n] * window[n];
        fft->forward(frame, re, im);
        qv::dsp::squaredMagnitudes(re, im, power);
        for (std::size_t k = 0; k < 512; ++k)
            m[k] = std::sqrt(power[k]);
        float flux = 0.0f;
        // The bands are bins 1–11, 12–185 and 186–511. Bin 0 is never used. Only rises count, so
        // the flux is half-wave rectified.
        for (std::size_t k = 1; k <= 11; ++k) {
            flux += std::max(m[k] - prevLow[k - 1], 0.0f);
            prevLow[k - 1] = m[k];
        }
        low[i] = flux;
        flux = 0.0f;
        for (std::size_t k = 12; k <= 185; ++k) {
            flux += std::max(m[k] - prevMid[k - 12], 0.0f);
            prevMid[k - 12] = m[k];
        }
        mid[i] = flux;
        flux = 0.0f;
        for (std::size_t k = 186; k <= 511; ++k) {
            flux += std::max(m[k] - prevHigh[k - 186], 0.0f);
            prevHigh[k - 186] = m[k];
        }
        high[i] = flux;
    }

    // 5. normalisation
    for (std::vector<float> *odf : {&low, &mid, &high}) {
        float s = 0.0f;
        for (float v : *odf)
            s += v;
        const float mean = s / static_cast<float>(odf->size());
        // Each band is scaled to mean 1 unless its mean is zero, in which case it stays all zeros.
        // When all three bands are active, the weights 0.5 + 0.3 + 0.2 make the mean of o about 1.
        if (mean > 0.0f)
            for (float &v : *odf)
                v = v / mean;
    }

    // 6. combination
    const std::size_t N = F;
    std::vector<float> o(N);
    for (std::size_t i = 0; i < N; ++i)
        o[i] = (0.5f * low[i] + 0.3f * mid[i]) + 0.2f * high[i];

    // 7. centring
    float osum = 0.0f;
    for (float v : o)
        osum += v;
    const float omean = osum / static_cast<float>(N);
    std::vector<float> c(N);
    for (std::size_t i = 0; i < N; ++i)
        c[i] = o[i] - omean;

    // 8. lag range
    const std::size_t maxLag = std::min<std::size_t>(N / 2, 208);
    struct Candidate {
        double bpm, score, confidence;
    };
    std::vector<Candidate> candidates;
    if (maxLag >= 50) {
        // 9. lag scores
        std::vector<double> acf(maxLag + 1, 0.0), score(maxLag + 1, 0.0);
        auto r = [&](std::size_t lag) {
            float s = 0.0f;
            for (std::size_t n = 0; n + lag < N; ++n)
                s += c[n] * c[n + lag];
            // This averages over the N − lag overlapping products, so longer lags are not
            // penalised for having fewer terms.
            return static_cast<double>(s) / static_cast<double>(N - lag);
        };
        for (std::size_t L = 46; L <= maxLag - 1; ++L) {
            double value = r(L);
            // The 2L, 3L and 4L lags are added with weights 1/4, 1/9 and 1/16, but only while they
            // stay below maxLag. A short curve therefore gives long lags fewer harmonic terms.
            if (2 * L < maxLag)
                value += 0.25 * r(2 * L);
            if (3 * L < maxLag)
                value += r(3 * L) / 9.0;
            if (4 * L < maxLag)
                value += 0.0625 * r(4 * L);
            acf[L] = r(L);
            // 10335.9375 equals 22050·60/128, the number of hops per minute, so lag L means
            // 10335.9375/L BPM. L = 83 gives 124.5 BPM, a prior near 1 and a 15 % boost. The prior
            // is a Gaussian in octaves around 125 BPM with width 0.55.
            const double b = 10335.9375 / static_cast<double>(L);
            const double e = std::log2(b / 125.0) / 0.55;
            const double prior = std::exp(-0.5 * (e * e));
            score[L] = value * (1.0 + 0.15 * prior);
        }
        // 10. peaks
        struct Peak {
            std::size_t lag;
            double w;
        };
        std::vector<Peak> peaks;
        // Only lags whose both neighbours were scored are tested, so j ± 1 stays within 46 …
        // maxLag − 1. On a plateau the last lag counts as the peak.
        for (std::size_t j = 47; j <= maxLag - 2; ++j)
            if (score[j] >= score[j - 1] && score[j] > score[j + 1])
                peaks.push_back({j, score[j]});
        // 11. ranking
        std::stable_sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) { return a.w > b.w; });
        // 12. refinement and pruning
        std::vector<std::pair<double, double>> accepted;
        for (const Peak &p : peaks) {
            // Refinement uses the plain autocorrelation rather than the boosted score. The offset
            // is clamped to ±0.5 lag, and a NaN offset becomes +0.5.
            const double a = acf[p.lag - 1], b = acf[p.lag], cc = acf[p.lag + 1];
            const double d = (a - 2.0 * b) + cc;
            double delta = 0.0;
            if (d != 0.0)
                delta = 0.5 * (a - cc) / d;
            if (delta < -0.5)
                delta = -0.5;
            if (delta > 0.5)
                delta = 0.5;
            if (std::isnan(delta))
                delta = 0.5;
            const double tempo = 10335.9375 / (static_cast<double>(p.lag) + delta);
            if (!(50.0 <= tempo && tempo <= 220.0))
                continue;
            bool farEnough = true;
            for (const auto &q : accepted)
                if (std::fabs(tempo - q.first) < 3.0)
                    farEnough = false;
            if (!farEnough)
                continue;
            accepted.push_back({tempo, p.w});
            if (accepted.size() == 5)
                break;
        }
        // 13. candidates
        if (!accepted.empty()) {
            // Candidate confidence is the score relative to the strongest, capped at 1, so the
            // first candidate gets 1 whenever its score is positive. The floor avoids division by
            // zero.
            const double ref = std::max(accepted[0].second, 0.000001);
            for (const auto &q : accepted)
                candidates.push_back({q.first, q.second, std::min(q.second / ref, 1.0)});
        }
    }

    // 14. result
    if (candidates.empty())
        return AudioCoreTempoResult(120.0, 0.0, {});
    std::vector<AudioCoreTempoCandidate> out;
    for (const auto &q : candidates)
        out.emplace_back(q.bpm, q.score, q.confidence);
    const double s0 = candidates[0].score;
    // A weak or NaN top score falls back to 120 with zero confidence but still returns the
    // candidates.
    if (s0 <= 0.00001 || std::isnan(s0))
        return AudioCoreTempoResult(120.0, 0.0, out);
    float omax = o[0];
    for (float v : o)
        if (v > omax)
            omax = v;
    // The peak term measures how far the curve's maximum stands above its mean. A ratio of 6 gives
    // P = 0.5 and a term of 0.3. A mean of zero or below makes the term 0.
    double P = -0.125;
    if (omean > 0.0f)
        P = (static_cast<double>(omax / omean) - 2.0) * 0.125;
    const double peakTerm = P >= 0.0 ? std::min(P, 1.0) * 0.6 : 0.0;
    // With one candidate, or a second score of zero or below, dominance keeps its full 0.4.
    // Otherwise a top-to-second ratio of 2.5 or more gives 0.4, and a ratio of 1 or less gives 0.
    double dominance = 0.4;
    if (candidates.size() >= 2 && candidates[1].score > 0.0) {
        const double q = (s0 / candidates[1].score - 1.0) / 1.5;
        dominance = q >= 0.0 ? std::min(q, 1.0) * 0.4 : 0.0;
    }
    double confidence = peakTerm + dominance;
    if (confidence < 0.0)
        confidence = 0.0;
    if (confidence > 1.0)
        confidence = 1.0;
    return AudioCoreTempoResult(candidates[0].bpm, confidence, out);
}

} // namespace literal
