/*
 * Estimates a whole-number BPM and a key name from samples read out of a local file. Both
 * estimates mix the channels to mono. Tempo comes from the autocorrelation of an onset-strength
 * curve, weighted toward 120 BPM. Key comes from a 12-bin chroma vector correlated against a major
 * and a minor profile at each of the 12 tonics. analyzeNow does everything on the calling thread.
 * analyze reads on m_executor, then runs both estimates at once on the CPU pool over a shared
 * const buffer. Either estimate is nullopt when the input is too short, malformed or silent.
 */
#include "Core/Services/Analysis/AudioAnalyzerEngine.h"

#include "Platform/Dsp/RealFft.h"
#include "Platform/Dsp/Vector.h"
#include "Platform/Dsp/Window.h"
#include "Platform/FileUrl.h"
#include "Platform/MediaFile.h"


#include <cmath>
#include <memory>

namespace qv {

namespace dsp = qv::dsp;

namespace {

// Indexed by pitch class with C as 0, sharps only; it names the tonic.
const std::array<QString, 12> &pitchNames()
{
    static const std::array<QString, 12> names = {
        QStringLiteral("C"), QStringLiteral("C\u266F"), QStringLiteral("D"), QStringLiteral("D\u266F"),
        QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("F\u266F"), QStringLiteral("G"),
        QStringLiteral("G\u266F"), QStringLiteral("A"), QStringLiteral("A\u266F"), QStringLiteral("B"),
    };
    return names;
}

// mono[i] = (Σ over channels of x_c[i]) / C, in float.
std::optional<std::vector<float>> monoMix(const qv::media::PlanarBuffers &buffer)
{
    // Returns nullopt when there is no channel, or a buffer is missing or shorter than
    // frameLength. Example: two channels [1,2,3] and [3,2,1] mix to [2,2,2].
    const int channels = buffer.channelCount;
    if (channels <= 0 || int(buffer.channels.size()) < channels)
        return std::nullopt;
    const std::size_t n = std::size_t(buffer.frameLength);
    for (int c = 0; c < channels; ++c)
        if (buffer.channels[std::size_t(c)].size() < n)
            return std::nullopt;
    std::vector<float> mono(buffer.channels[0].begin(), buffer.channels[0].begin() + std::ptrdiff_t(n));
    for (int c = 1; c < channels; ++c)
        dsp::add(mono, std::span<const float>(buffer.channels[std::size_t(c)].data(), n), mono);
    dsp::divideScalar(mono, float(channels), mono);
    return mono;
}

} // namespace

std::optional<int> AudioAnalyzerEngine::detectBPM(const qv::media::PlanarBuffers &buffer)
{
    auto mono = monoMix(buffer);
    if (!mono)
        return std::nullopt;
    std::vector<float> &a = *mono;
    // Rectified in place, so each envelope value is a mean absolute amplitude.
    dsp::absolute(a, a);

    // Gives 100 envelope values per second; at 44100 Hz the hop is 441. A rate below 100 gives 0
    // and so nullopt.
    const int hop = int(float(buffer.sampleRate) / 100.0f);
    if (hop <= 0)
        return std::nullopt;
    const std::size_t envelopeCount = a.size() / std::size_t(hop);
    // The longest lag is 85, so 86 values leave at least one pair to correlate. Trailing samples
    // that do not fill a hop are dropped.
    if (envelopeCount < 86)
        return std::nullopt;

    std::vector<float> envelope(envelopeCount);
    for (std::size_t j = 0; j < envelopeCount; ++j)
        envelope[j] = dsp::sum(std::span<const float>(a).subspan(j * std::size_t(hop), std::size_t(hop))) / float(hop);
    std::vector<float> flux(envelopeCount, 0.0f);
    // Only rises in loudness count as onsets; flux[0] stays 0.
    for (std::size_t j = 1; j < envelopeCount; ++j)
        flux[j] = std::max(0.0f, envelope[j] - envelope[j - 1]);

    float bestScore = -1.0f;
    int bestLag = 0;
    const std::span<const float> f(flux);
    // Lags of 30 to 85 hundredths of a second span 200 down to about 70.6 BPM.
    for (int lag = 30; lag <= 85; ++lag) {
        const std::size_t pairs = envelopeCount - std::size_t(lag);
        // Dividing by the pair count keeps long lags, which have fewer pairs, comparable.
        const float c = dsp::dot(f.subspan(0, pairs), f.subspan(std::size_t(lag), pairs)) / float(pairs);
        const float tempo = 60.0f / (float(lag) / 100.0f);
        const float x = std::log2(tempo / 120.0f);
        // A log-scale Gaussian centred on 120 BPM: lag 50 (120 BPM) weighs 1, lag 30 (200 BPM)
        // about 0.34.
        const float weight = std::exp(-0.5f * (2.0f * x) * (2.0f * x));
        const float score = c * weight;
        // The comparison is strict, so a tie keeps the shorter lag. bestLag stays 0 only if no
        // score compares greater than -1, as with NaN.
        if (score > bestScore) {
            bestScore = score;
            bestLag = lag;
        }
    }
    if (bestLag == 0)
        return std::nullopt;
    // Example: lag 47 gives 60 / 0.47 = 127.66, rounded to 128.
    return int(std::round(60.0f / (float(bestLag) / 100.0f)));
}

std::optional<QString> AudioAnalyzerEngine::detectKey(const qv::media::PlanarBuffers &buffer)
{
    // Frames of 4096 samples; nullopt if the FFT cannot be created.
    constexpr int kLog2Size = 12;
    constexpr std::size_t kSize = std::size_t(1) << kLog2Size;
    auto fft = dsp::RealFft::create(kLog2Size);
    if (!fft)
        return std::nullopt;
    auto mono = monoMix(buffer);
    if (!mono)
        return std::nullopt;

    // The first half of a Hann window over a zero tail.
    std::vector<float> window(kSize, 0.0f);
    dsp::fillHannHalf(window);

    // The pitch class of each bin from 20 Hz to 8 kHz; -1 outside. Bin 0 is never used.
    const float rate = float(buffer.sampleRate);
    std::array<int, kSize / 2> pitchClass{};
    pitchClass[0] = -1;
    // Bin k lies at k·rate/4096 Hz. At 44100 Hz, bin 41 is 441.4 Hz, which rounds to MIDI 69,
    // class 9, A.
    for (std::size_t k = 1; k < kSize / 2; ++k) {
        const float frequency = float(k) * rate / float(kSize);
        if (frequency >= 20.0f && frequency <= 8000.0f) {
            const long midi = std::lround(12.0f * std::log2(frequency / 440.0f) + 69.0f);
            // The double modulo keeps the class in 0…11, the index of pitchNames.
            pitchClass[k] = int(((midi % 12) + 12) % 12);
        } else {
            pitchClass[k] = -1;
        }
    }

    std::array<float, 12> chroma{};
    std::vector<float> power(kSize / 2);
    // Only whole, non-overlapping frames are used. Audio shorter than 4096 samples gives a zero
    // total and so nullopt.
    const std::size_t frames = mono->size() / kSize;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        fft->windowedPower(std::span<const float>(*mono).subspan(frame * kSize, kSize), window, power);
        for (std::size_t k = 1; k < kSize / 2; ++k)
            if (pitchClass[k] >= 0)
                chroma[std::size_t(pitchClass[k])] += power[k];
    }
    const float total = dsp::sum(chroma);
    // Written as a negation so that NaN is rejected along with zero.
    if (!(total > 0.0f))
        return std::nullopt;
    dsp::divideScalar(chroma, total, chroma);

    float best = -1.0f;
    QString name;
    std::array<float, 12> major{};
    std::array<float, 12> minor{};
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (int i = 0; i < 12; ++i) {
            // The profile is rotated so that the tonic's bin meets profile[0]; for tonic 2 (D),
            // chroma[2] pairs with entry 0.
            major[std::size_t(i)] = kMajorProfile[std::size_t(((i - tonic) % 12 + 12) % 12)];
            minor[std::size_t(i)] = kMinorProfile[std::size_t(((i - tonic) % 12 + 12) % 12)];
        }
        const float majorCorrelation = pearsonCorrelation(chroma, major);
        // With strict comparisons, ties keep the earlier tonic, and major wins over minor at the
        // same tonic.
        if (majorCorrelation > best) {
            best = majorCorrelation;
            name = pitchNames()[std::size_t(tonic)] + QStringLiteral(" Major");
        }
        const float minorCorrelation = pearsonCorrelation(chroma, minor);
        if (minorCorrelation > best) {
            best = minorCorrelation;
            name = pitchNames()[std::size_t(tonic)] + QStringLiteral(" Minor");
        }
    }
    // A best correlation of 0.4 or below reports no key.
    if (best > 0.4f)
        return name;
    return std::nullopt;
}

// Computes (mΣxy − ΣxΣy) / √((mΣx² − (Σx)²)(mΣy² − (Σy)²)) over x.size() entries; y is read only
// that far, so it must be at least as long as x.
float AudioAnalyzerEngine::pearsonCorrelation(std::span<const float> x, std::span<const float> y)
{
    const float m = float(x.size());
    const float sumX = dsp::sum(x);
    const float sumY = dsp::sum(y.subspan(0, x.size()));
    const float sumXY = dsp::dot(x, y.subspan(0, x.size()));
    const float sumXX = dsp::sumOfSquares(x);
    const float sumYY = dsp::sumOfSquares(y.subspan(0, x.size()));
    const float denominator = (m * sumXX - sumX * sumX) * (m * sumYY - sumY * sumY);
    // A product that rounds below zero would give a NaN root; treat it as no variance.
    if (!(denominator > 0.0f))
        return 0.0f;
    return (m * sumXY - sumX * sumY) / std::sqrt(denominator);
}

AudioAnalyzerEngine::AnalysisResult AudioAnalyzerEngine::analyzeNow(const QUrl &url)
{
    // Reads once, then runs the two estimates one after the other on this thread.
    const qv::media::PlanarBuffers buffer = qv::media::readPlanarFloat(qv::localPathBytes(url), kReadSeconds);
    return AnalysisResult{detectBPM(buffer), detectKey(buffer)};
}

QCoro::Task<AudioAnalyzerEngine::AnalysisResult> AudioAnalyzerEngine::analyze(QUrl url)
{
    // No access scope is begun here: the caller holds whatever the file needs.
    const QByteArray path = qv::localPathBytes(url);
    auto read = [path] { return qv::media::readPlanarFloat(path, kReadSeconds); };
    auto readTask = qv::runOn(m_executor, std::move(read));
    // A shared const buffer lets both lambdas read it without a copy and keeps it alive until both
    // finish.
    auto buffer = std::make_shared<const qv::media::PlanarBuffers>(co_await std::move(readTask));

    // The two estimates run at once on the CPU pool and only read the buffer.
    auto tempo = [buffer] { return detectBPM(*buffer); };
    auto key = [buffer] { return detectKey(*buffer); };
    auto tempoTask = qv::runOn(qv::cpuPool(), std::move(tempo));
    auto keyTask = qv::runOn(qv::cpuPool(), std::move(key));
    AnalysisResult result;
    // Awaits tempo first; the key estimate keeps running meanwhile.
    result.bpm = co_await std::move(tempoTask);
    result.keyName = co_await std::move(keyTask);
    co_return result;
}

} // namespace qv
