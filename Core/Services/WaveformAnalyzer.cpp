#include "Core/Services/WaveformAnalyzer.h"

#include "Core/Services/WaveformZonedPeaks.h"

#include "Platform/FileUrl.h"
#include "Platform/MediaFile.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

namespace {

using qv::media::PlanarFormat;

std::atomic<std::size_t> g_perFrameLimit{std::size_t(8) << 20}; // 8 Mi frames, 32 MiB
std::atomic<int> g_secondPasses{0};

// How far a lossy file's decoded length may lie from the length its header gives (encoder
// delay, padding, priming) for its bins to be found in one pass.
constexpr long long kEstimateSlack = 4096;

// Folds frames into T bins of s frames for a stream of n frames known in advance.
class BinFolder {
public:
    BinFolder(long long frames, int bins)
        : m_frames(frames), m_bins(bins), m_perBin(std::max(1LL, frames / bins)), m_peaks(std::size_t(bins), 0.0f)
    {
    }

    void add(std::span<const float *const> channels, long long count)
    {
        long long pos = 0;
        while (pos < count) {
            const long long index = m_seen + pos;
            const long long bin = index / m_perBin;
            if (bin >= m_bins || index >= m_frames)
                break;
            const long long binEnd = std::min((bin + 1) * m_perBin, m_frames);
            const long long take = std::min(count - pos, binEnd - index);
            float peak = m_peaks[std::size_t(bin)];
            for (const float *channel : channels) {
                for (long long k = pos; k < pos + take; ++k)
                    peak = std::max(peak, std::fabs(channel[k]));
            }
            m_peaks[std::size_t(bin)] = peak;
            pos += take;
        }
        m_seen += count;
    }

    long long seen() const { return m_seen; }
    long long expected() const { return m_frames; }
    std::vector<float> take() { return std::move(m_peaks); }

private:
    long long m_frames;
    long long m_bins;
    long long m_perBin;
    long long m_seen = 0;
    std::vector<float> m_peaks;
};

// One mono peak per frame, in blocks (no reallocation of a huge array while it grows).
class FramePeaks {
public:
    static constexpr std::size_t kBlock = 1 << 20;

    // False once the limit is passed; the peaks are then dropped and only frames counted.
    bool add(std::span<const float *const> channels, long long count, std::size_t limit)
    {
        if (channels.empty() || count <= 0)
            return true;
        if (m_overflowed || m_count + std::size_t(count) > limit) {
            m_overflowed = true;
            m_blocks.clear();
            m_blocks.shrink_to_fit();
            m_count += std::size_t(count);
            return false;
        }
        long long k = 0;
        while (k < count) {
            const std::size_t at = m_count % kBlock;
            if (at == 0)
                m_blocks.push_back(std::make_unique_for_overwrite<float[]>(kBlock));
            const long long run = std::min<long long>(count - k, (long long)(kBlock - at));
            float *out = m_blocks.back().get() + at;
            const float *head = channels.front() + k;
            for (long long i = 0; i < run; ++i)
                out[i] = std::fabs(head[i]);
            for (const float *channel : channels.subspan(1)) {
                const float *in = channel + k;
                for (long long i = 0; i < run; ++i) {
                    const float v = std::fabs(in[i]);
                    out[i] = out[i] < v ? v : out[i];
                }
            }
            m_count += std::size_t(run);
            k += run;
        }
        return true;
    }

    bool overflowed() const { return m_overflowed; }
    long long count() const { return (long long)m_count; }

    std::vector<float> bins(int binCount) const
    {
        const long long n = (long long)m_count;
        const long long perBin = std::max(1LL, n / binCount);
        std::vector<float> peaks(std::size_t(binCount), 0.0f);
        for (long long b = 0; b < binCount; ++b) {
            const long long start = b * perBin;
            const long long end = std::min(start + perBin, n);
            float peak = 0.0f;
            for (long long i = start; i < end; ++i)
                peak = std::max(peak, m_blocks[std::size_t(i) / kBlock][std::size_t(i) % kBlock]);
            peaks[std::size_t(b)] = peak;
        }
        return peaks;
    }

private:
    std::vector<std::unique_ptr<float[]>> m_blocks;
    std::size_t m_count = 0;
    bool m_overflowed = false;
};

constexpr double kWholeFile = std::numeric_limits<double>::infinity();

// One pass that folds into bins for a frame count known in advance. The file is opened
// afresh: a second stream through the same open file does not reproduce the first one's
// samples exactly for every codec (AAC keeps decoder state across the rewind).
// A read error partway fails the whole extraction: the waveform of part of a file would pass
// for the whole file's.
void throwIfReadFailed(const qv::media::StreamOutcome &outcome)
{
    if (outcome.end == qv::media::StreamEnd::readError)
        throw qv::media::MediaError(qv::media::MediaError::Kind::readFailed, outcome.errorText.toStdString());
}

BinFolder foldPass(const QByteArray &path, long long frames, int bins, std::stop_token stop)
{
    ++g_secondPasses;
    BinFolder folder(frames, bins);
    throwIfReadFailed(qv::media::MediaFile::open(path)->streamPlanar(
        kWholeFile, nullptr,
        [&](std::span<const float *const> channels, long long count) { folder.add(channels, count); }, stop));
    return folder;
}

WaveformAnalyzer::WaveformData normalized(std::vector<float> peaks)
{
    const float largest = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
    WaveformAnalyzer::WaveformData data;
    data.samples.reserve(qsizetype(peaks.size()));
    for (float peak : peaks)
        data.samples.append(largest > 0.0f ? peak / largest : peak);
    return data;
}

} // namespace

WaveformAnalyzer::WaveformAnalyzer() = default;

WaveformAnalyzer::~WaveformAnalyzer()
{
    {
        std::lock_guard lock(m_mutex);
        m_latest.request_stop();
    }
    m_executor.waitForDone();
}

void WaveformAnalyzer::setPerFrameLimitForTesting(std::size_t frames)
{
    g_perFrameLimit = frames;
}

int WaveformAnalyzer::secondPasses()
{
    return g_secondPasses;
}

WaveformAnalyzer::WaveformData WaveformAnalyzer::compute(const QByteArray &path, int targetSampleCount,
                                                         std::stop_token stop)
{
    qv::throwIfCancelled(stop);
    auto file = qv::media::MediaFile::open(path);
    if (targetSampleCount <= 0)
        return {};
    qv::throwIfCancelled(stop);

    std::optional<PlanarFormat> format;
    std::optional<BinFolder> folder;
    std::optional<qv::ZonedPeaks> zoned;
    FramePeaks framePeaks;
    const std::size_t limit = g_perFrameLimit;
    const double estimatedSeconds = file->facts().durationSeconds;
    const qv::media::StreamOutcome outcome = file->streamPlanar(
        kWholeFile,
        [&](const PlanarFormat &f) {
            format = f;
            if (f.totalFrames) {
                folder.emplace(*f.totalFrames, targetSampleCount);
            } else if (std::isfinite(estimatedSeconds) && estimatedSeconds > 0 && f.sampleRate > 0) {
                const double estimate = estimatedSeconds * f.sampleRate;
                if (estimate < 1e15)
                    zoned = qv::ZonedPeaks::plan((long long)std::llround(estimate), targetSampleCount,
                                                 kEstimateSlack, limit);
            }
        },
        [&](std::span<const float *const> channels, long long count) {
            if (folder)
                folder->add(channels, count);
            else if (zoned)
                zoned->add(channels, count);
            else
                framePeaks.add(channels, count, limit);
        },
        stop);
    throwIfReadFailed(outcome);

    if (!format || format->channelCount <= 0)
        return {};
    if (zoned) {
        if (auto peaks = zoned->bins())
            return normalized(std::move(*peaks));
        // The decoded length lay too far from the header's: fold again over the frames that came.
        return normalized(foldPass(path, zoned->seen(), targetSampleCount, stop).take());
    }
    if (folder) {
        // A damaged file may deliver fewer frames than it announced (or more): fold again over
        // the frames that really came.
        if (folder->seen() != folder->expected())
            folder.emplace(foldPass(path, folder->seen(), targetSampleCount, stop));
        return normalized(folder->take());
    }
    if (framePeaks.overflowed()) {
        BinFolder second = foldPass(path, framePeaks.count(), targetSampleCount, stop);
        return normalized(second.take());
    }
    return normalized(framePeaks.bins(targetSampleCount));
}

QCoro::Task<WaveformAnalyzer::WaveformData> WaveformAnalyzer::generateWaveform(QUrl url, int targetSampleCount,
                                                                               qv::CancellationToken stop)
{
    std::stop_source request;
    {
        std::lock_guard lock(m_mutex);
        m_latest.request_stop();
        m_latest = request;
    }
    // The caller's cancellation reaches the worker through the request's own source.
    std::stop_callback forward(stop, [request]() mutable { request.request_stop(); });

    const QByteArray path = qv::localPathBytes(url);
    auto task = qv::runOn(m_executor, [path, targetSampleCount, token = request.get_token()] {
        return compute(path, targetSampleCount, token);
    });
    WaveformData data = co_await std::move(task);
    co_return data;
}

} // namespace qv
