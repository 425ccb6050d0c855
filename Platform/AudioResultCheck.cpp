/*
 * Checks a freshly written audio file in stages and turns any failure into a FileOperationError
 * whose message names the path and whose code is an errno value. checkAudioResult opens, flushes
 * and stats the file, then compares its size, then reads the stated duration and codec through
 * media::readMediaFacts, then reads every packet with FFmpeg to count the length actually present.
 * audioLength and checkAudioResult derive slack with the same frame rule, so a source's recorded
 * tolerance matches the one applied to its result.
 */
#include "Platform/AudioResultCheck.h"

#include "Platform/FfmpegInput.h"
#include "Platform/FileReplace.h"
#include "Platform/MediaFile.h"
#include "Platform/Text.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

// Never returns. The code defaults to EIO and is ENOSPC where an empty or short file points at a
// full disk.
[[noreturn]] void fail(const QString &path, const QString &reason, int code = EIO)
{
    throw FileOperationError(QStringLiteral("The new version \u201C") + path + QStringLiteral("\u201D is incomplete: ")
                                 + reason,
                             code);
}

QString seconds(double s)
{
    return formatC("%.3f s", s);
}

// One frame of the codec in samples; MP3 counts two (see AudioLength).
double frameSamples(const QString &codecCode)
{
    if (codecCode == QLatin1String(".mp3"))
        return 2 * 1152;
    if (codecCode == QLatin1String("aac "))
        return 2048;
    if (codecCode == QLatin1String("lpcm"))
        return 2;
    return 4608; // the largest FLAC and ALAC blocks that encoders write at common rates
}

} // namespace

// Slack is one codec frame in seconds, using 44100 Hz when the rate is not positive: AAC at 48000
// Hz gives 2048 / 48000 ≈ 0.043 s. No audio, a non-finite duration or any std::exception yields no
// value.
std::optional<AudioLength> audioLength(const QString &path)
{
    try {
        const media::MediaFacts facts = media::readMediaFacts(path);
        if (!facts.audio || !std::isfinite(facts.durationSeconds))
            return std::nullopt;
        const double rate = facts.audio->sampleRate > 0 ? facts.audio->sampleRate : 44100;
        return AudioLength{facts.durationSeconds, frameSamples(facts.audio->codecCode) / rate};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<double> audioDurationSeconds(const QString &path)
{
    const std::optional<AudioLength> length = audioLength(path);
    return length ? std::optional<double>(length->seconds) : std::nullopt;
}

void checkAudioResult(const QString &path, const ExpectedResult &expected)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(path, QString::fromLocal8Bit(std::strerror(errno)), errno);
    struct stat st {};
    // errno is copied straight after fsync, before fstat and close can overwrite it. It is used
    // only when fsync failed.
    const bool flushed = ::fsync(fd) == 0;
    const int flushError = errno;
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    // EINVAL means the descriptor does not support syncing, so only other fsync errors count as
    // failures.
    if (!flushed && flushError != EINVAL)
        fail(path, QString::fromLocal8Bit(std::strerror(flushError)), flushError);
    // A failed fstat is reported the same way as an empty file.
    if (!stated || st.st_size == 0)
        fail(path, QStringLiteral("it is empty (is the disk full?)"), ENOSPC);
    if (expected.size && st.st_size != *expected.size)
        fail(path,
             QStringLiteral("%1 bytes on disk where %2 were written (is the disk full?)")
                 .arg(qint64(st.st_size))
                 .arg(qint64(*expected.size)),
             ENOSPC);

    double header = std::numeric_limits<double>::quiet_NaN();
    double slack = 0;
    try {
        const media::MediaFacts facts = media::readMediaFacts(path);
        if (!facts.audio)
            fail(path, QStringLiteral("it holds no audio"));
        header = facts.durationSeconds;
        // MP3 at 44100 Hz allows 2304 / 44100 ≈ 0.052 s.
        slack = frameSamples(facts.audio->codecCode) / (facts.audio->sampleRate > 0 ? facts.audio->sampleRate : 44100);
    } catch (const media::MediaError &e) {
        fail(path, QStringLiteral("it cannot be read as audio (") + QString::fromUtf8(e.what()) + QLatin1Char(')'));
    }

    // Every packet up to the end of the file, so a file cut short behind a complete header is
    // found too.
    media::OpenedInput input;
    try {
        input = media::openByContent(path, name.toStdString());
    } catch (const std::exception &e) {
        fail(path, QStringLiteral("it cannot be read as audio (") + QString::fromUtf8(e.what()) + QLatin1Char(')'));
    }
    AVFormatContext *format = input.format.get();
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        fail(path, QStringLiteral("it holds no audio"));
    const AVStream *stream = format->streams[index];
    // Packet times are measured from the stream's start time, or from zero when it has none.
    const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    ffmpeg::PacketPtr packet(av_packet_alloc());
    int64_t end = AV_NOPTS_VALUE;
    int status = 0;
    while (packet && (status = av_read_frame(format, packet.get())) >= 0) {
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE)
            end = std::max<int64_t>(end == AV_NOPTS_VALUE ? 0 : end, packet->pts + packet->duration - origin);
        av_packet_unref(packet.get());
    }
    // The loop stops only on an error, and any error other than end of file means the file could
    // not be read to its end.
    if (status != AVERROR_EOF)
        fail(path, QStringLiteral("reading it failed (") + QString::fromStdString(ffmpeg::errorText(status)) + QLatin1Char(')'));
    const double counted = end == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN()
                                                 : double(end) * av_q2d(stream->time_base);
    // Without an expected length the check ends here, after the size test and the full read.
    if (!expected.length)
        return;

    // Both frames' slack plus one millisecond. An MP3 result of an MP3 source, both at 44100 Hz,
    // may be off by about 0.105 s.
    const double tolerance = slack + expected.length->slack + 0.001;
    const double want = expected.length->seconds;
    // The stated and the counted length must each be finite and within tolerance, so a complete
    // header over a cut-off body still fails.
    for (const double have : {header, counted}) {
        if (!std::isfinite(have))
            fail(path, QStringLiteral("its length cannot be read"));
        if (std::fabs(have - want) > tolerance)
            fail(path, QStringLiteral("it holds %1 of audio where %2 were expected (is the disk full?)")
                           .arg(seconds(have), seconds(want)),
                 ENOSPC);
    }
}

} // namespace qv
