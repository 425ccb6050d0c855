/*
 * Decodes a window from the middle of a file's audio into mono floats at kAnalysisSampleRate, and
 * turns media-layer failures into the two AudioDecoderError kinds. decodeAnalysisPCM does the work
 * on the calling thread: it reuses a file handle passed in, or opens the file itself. decode runs
 * that same call on the decoder's pool and hands the result back to the awaiting coroutine. Window
 * bounds are turned into whole ticks of a 44100 timescale before the media layer sees them.
 */
#include "Core/Services/Analysis/AudioDecoder.h"

#include "Platform/FileUrl.h"
#include "Platform/MediaFile.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
// Window times are whole ticks of this timescale, as the window rule is stated in them.
constexpr int kWindowTimescale = 44100;

// Rounds to the nearest tick: 30 s becomes 1,323,000 ticks and 85 s becomes 3,748,500.
long long ticks(double seconds)
{
    return std::llround(seconds * kWindowTimescale);
}
} // namespace

AudioDecoderError::AudioDecoderError(Kind kind, QUrl url)
    : qv::ServiceError(qv::ErrorKind::media, describe(kind, url)), m_kind(kind), m_url(std::move(url))
{
}

QString AudioDecoderError::describe(Kind kind, const QUrl &url)
{
    // Only the last path component appears in the text; a kind with no case below gives an empty
    // description.
    const QString name = url.fileName();
    switch (kind) {
    case Kind::invalidFormat:
        return QStringLiteral("Unsupported or invalid audio format in '") + name + QStringLiteral("'");
    case Kind::emptyAudioData:
        return QStringLiteral("Audio file '") + name + QStringLiteral("' contains no audio frames");
    }
    return {};
}

AudioDecoder::Decoded AudioDecoder::decodeAnalysisPCM(const QUrl &url, double seconds, std::stop_token stop,
                                                      std::shared_ptr<qv::media::MediaFile> opened)
{
    using qv::media::MediaError;
    // Files are opened with the user's own rights: no access scope to begin or end here.
    std::shared_ptr<qv::media::MediaFile> file = std::move(opened);
    // A file the caller already opened is used as it is; only an open made here has its MediaError
    // reported as invalidFormat.
    if (!file) {
        try {
            file = qv::media::MediaFile::open(qv::localPathBytes(url));
        } catch (const MediaError &) {
            throw AudioDecoderError(AudioDecoderError::Kind::invalidFormat, url);
        }
    }
    if (!file->facts().audio)
        throw AudioDecoderError(AudioDecoderError::Kind::invalidFormat, url);

    Decoded result;
    result.totalDuration = file->facts().durationSeconds;
    const double total = result.totalDuration;
    // For example, a 200 s file with seconds = 30 gives length 30 and start 85, the middle 30 s. A
    // 20 s file gives length 20 and a negative start, clamped to 0, so the whole file is read. A
    // NaN duration asks for `seconds` from the start.
    const double length = std::isnan(total) ? seconds : std::min(total, seconds);
    double start = (total - seconds) * 0.5;
    if (!std::isfinite(start) || start < 0)
        start = 0;

    // This is only a capacity hint: 30 s at 22050 Hz reserves 661,500 samples, and a non-positive
    // or non-finite request reserves nothing.
    const double wanted = seconds * kAnalysisSampleRate;
    const std::size_t reserve = wanted > 0 && std::isfinite(wanted) ? std::size_t(wanted) : 0;
    try {
        result.pcm = file->decodeMono(ticks(start), ticks(length), kWindowTimescale, kAnalysisSampleRate, reserve,
                                      std::move(stop));
    } catch (const MediaError &error) {
        // A missing decoder or audio stream counts as a bad format and a failed read as empty
        // audio; any other MediaError kind is rethrown as it is.
        if (error.kind() == MediaError::Kind::noDecoder || error.kind() == MediaError::Kind::noAudioStream)
            throw AudioDecoderError(AudioDecoderError::Kind::invalidFormat, url);
        if (error.kind() == MediaError::Kind::readFailed)
            throw AudioDecoderError(AudioDecoderError::Kind::emptyAudioData, url);
        throw;
    }
    // A decode that succeeds but yields no samples is reported as empty audio too.
    if (result.pcm.empty())
        throw AudioDecoderError(AudioDecoderError::Kind::emptyAudioData, url);
    return result;
}

QCoro::Task<AudioDecoder::Decoded> AudioDecoder::decode(QUrl url, double seconds,
                                                        std::shared_ptr<qv::media::MediaFile> opened)
{
    // The file moves to the decoding thread with the work and is closed there when it is done.
    auto work = [this, url, seconds, opened = std::move(opened)]() mutable {
        // The work holds `this`, so the decoder must outlive the task. The empty stop token means
        // this path cannot be stopped once it is running.
        return decodeAnalysisPCM(url, seconds, {}, std::move(opened));
    };
    auto task = qv::runOn(m_pool, std::move(work));
    Decoded decoded = co_await std::move(task);
    co_return decoded;
}

} // namespace qv
