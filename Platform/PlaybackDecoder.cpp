#include "Platform/PlaybackDecoder.h"

#include "Platform/FfmpegDecoder.h"
#include "Platform/FfmpegInput.h"
#include "Platform/FfmpegPtr.h"
#include "Platform/MediaFile.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace qv::media {

using namespace qv::ffmpeg;

namespace {

// Decoding starts this many frames before a seek target so the codec has settled (MP3's bit
// reservoir, AAC's overlap) by the time the target comes out.
constexpr long long kPrerollFrames = 8192;

} // namespace

struct PlaybackDecoder::Impl {
    IoContextPtr io; // outlives the format context that reads through it
    FormatContextPtr format;
    CodecContextPtr codec;
    SwrPtr converter;
    FramePtr frame{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    AVStream *stream = nullptr;
    int rate = 0;
    int channels = 0;
    double duration = 0;
    long long startTs = 0;
    bool precise = false;
    bool inputEnded = false;
    bool decoderDrained = false;
    // Reading or decoding failed; once the decoder has given what it holds the stream stops.
    bool failed = false;
    QString failure;
    // Converted frames waiting to be read, and the index of the first of them.
    std::vector<float> pending;
    std::size_t pendingOffset = 0;
    long long next = 0;
    // Frames before this index are dropped (after a seek).
    long long dropUntil = 0;
    // From the start of the file frames are numbered by counting them, exactly as a straight
    // decode does; after a seek into the middle, by their timestamps.
    bool counting = true;
    long long counted = 0;
    // Until the first packet near the target, whole packets are passed over undecoded.
    bool skippingPackets = false;
    QByteArray path;
    std::string label;
    std::optional<double> knownDuration;

    void openFile();

    long long frameIndexOf(int64_t ts) const
    {
        return av_rescale_q(ts - startTs, stream->time_base, AVRational{1, rate});
    }

    void resetConverter()
    {
        ConverterSpec spec;
        spec.inLayout = usableLayout(codec->ch_layout);
        spec.inFormat = codec->sample_fmt;
        spec.inRate = codec->sample_rate;
        av_channel_layout_default(&spec.outLayout, channels);
        spec.outFormat = AV_SAMPLE_FMT_FLT;
        spec.outRate = rate;
        converter = makeConverter(spec, label);
    }

    void fail(const std::string &what)
    {
        if (!failed)
            failure = QString::fromStdString(what + " " + label);
        failed = true;
    }

    // Converts the decoded frame and appends what is at or after dropUntil.
    void take(const AVFrame *decoded)
    {
        if (!converter || decoded->nb_samples <= 0)
            return;
        if (decoded->format != codec->sample_fmt || decoded->sample_rate != codec->sample_rate)
            return;
        long long first = next + (long long)(pending.size() - pendingOffset) / channels;
        const int64_t ts = decoded->best_effort_timestamp;
        if (counting)
            first = counted;
        else if (ts != AV_NOPTS_VALUE)
            first = frameIndexOf(ts);
        const int room = swr_get_out_samples(converter.get(), decoded->nb_samples);
        std::vector<float> out(std::size_t(std::max(room, 0)) * std::size_t(channels));
        uint8_t *outputs[1] = {reinterpret_cast<uint8_t *>(out.data())};
        const int made = swr_convert(converter.get(), outputs, room,
                                     const_cast<const uint8_t **>(decoded->extended_data), decoded->nb_samples);
        if (made <= 0)
            return;
        counted += made;
        long long skip = 0;
        if (first < dropUntil)
            skip = std::min<long long>(made, dropUntil - first);
        if (pending.size() == pendingOffset) {
            pending.clear();
            pendingOffset = 0;
            next = first + skip;
        }
        pending.insert(pending.end(), out.begin() + skip * channels, out.begin() + long(made) * channels);
    }

    // Decodes until some frames are pending; false at the end of the stream.
    bool fill()
    {
        while (pending.size() == pendingOffset) {
            if (decoderDrained)
                return false;
            int rc = avcodec_receive_frame(codec.get(), frame.get());
            if (rc == 0) {
                take(frame.get());
                av_frame_unref(frame.get());
                continue;
            }
            if (rc == AVERROR_EOF) {
                decoderDrained = true;
                return false;
            }
            if (rc != AVERROR(EAGAIN)) {
                fail("Cannot decode the audio of");
                decoderDrained = true;
                return false;
            }
            if (inputEnded) {
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            rc = av_read_frame(format.get(), packet.get());
            if (rc < 0) {
                if (rc != AVERROR_EOF)
                    fail("Cannot read");
                inputEnded = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream->index) {
                // Packets that end well before the target need not be decoded at all.
                bool wanted = true;
                if (!counting && dropUntil > 0 && packet->pts != AV_NOPTS_VALUE && packet->duration > 0)
                    wanted = frameIndexOf(packet->pts + packet->duration) > dropUntil - kPrerollFrames;
                if (counting && skippingPackets) {
                    // From the start of a file the frames are counted, so a skipped packet adds
                    // what the decoder would have made of it: its duration, less the frames the
                    // demuxer marks for dropping at the start (the encoder delay).
                    long long frames = packet->duration > 0
                        ? av_rescale_q(packet->duration, stream->time_base, AVRational{1, rate})
                        : 0;
                    size_t size = 0;
                    if (const uint8_t *skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
                        skip && size >= 4)
                        frames -= std::min<long long>(frames, AV_RL32(skip));
                    wanted = packet->duration <= 0 || counted + frames > dropUntil - kPrerollFrames;
                    if (wanted)
                        skippingPackets = false;
                    else
                        counted += frames;
                }
                if (wanted) {
                    rc = avcodec_send_packet(codec.get(), packet.get());
                    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                        av_packet_unref(packet.get());
                        fail("Cannot decode the audio of");
                        decoderDrained = true;
                        return false;
                    }
                }
            }
            av_packet_unref(packet.get());
        }
        return true;
    }
};

void PlaybackDecoder::Impl::openFile()
{
    codec.reset();
    converter.reset();
    stream = nullptr;
    format.reset();
    io.reset();
    OpenedInput input = openByContent(path);
    io = std::move(input.io);
    format = std::move(input.format);
    AVFormatContext *raw = format.get();
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            stream = raw->streams[i];
            break;
        }
    }
    if (!stream)
        throw MediaError(MediaError::Kind::noAudioStream, "No audio stream in " + label);
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        if (raw->streams[i] != stream)
            raw->streams[i]->discard = AVDISCARD_ALL;
    }
    codec = openAudioDecoder(stream, label);
    rate = codec->sample_rate;
    channels = std::min(2, std::max(1, codec->ch_layout.nb_channels));
    if (rate <= 0)
        throw MediaError(MediaError::Kind::noDecoder, "No sample rate in " + label);
    startTs = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    duration = 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        duration = stream->duration * av_q2d(stream->time_base);
    else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
        duration = raw->duration / double(AV_TIME_BASE);
    if (raw->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE && !knownDuration) {
        // Counted on a second opening so this one stays at the start.
        OpenedInput counting = openByContent(path);
        knownDuration = countedStreamDuration(counting.format.get(), stream->index).value_or(0);
    }
    if (knownDuration)
        duration = *knownDuration;
    precise = seeksPrecisely(raw->iformat);
    resetConverter();
    pending.clear();
    pendingOffset = 0;
    inputEnded = false;
    decoderDrained = false;
    failed = false;
    failure.clear();
    counting = true;
    counted = 0;
    skippingPackets = false;
    next = 0;
    dropUntil = 0;
}

std::unique_ptr<PlaybackDecoder> PlaybackDecoder::open(const QByteArray &path)
{
    auto d = std::make_unique<Impl>();
    d->path = path;
    d->label = fileLabel(path);
    d->openFile();
    return std::unique_ptr<PlaybackDecoder>(new PlaybackDecoder(std::move(d)));
}

PlaybackDecoder::PlaybackDecoder(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
PlaybackDecoder::~PlaybackDecoder() = default;

int PlaybackDecoder::sampleRate() const
{
    return d->rate;
}

int PlaybackDecoder::channelCount() const
{
    return d->channels;
}

double PlaybackDecoder::durationSeconds() const
{
    return d->duration;
}

long long PlaybackDecoder::nextFrame() const
{
    return d->next;
}

void PlaybackDecoder::seek(double seconds)
{
    const long long target = std::max(0LL, std::llround(std::max(0.0, seconds) * d->rate));
    if (d->precise && target > kPrerollFrames) {
        const int64_t ts = d->startTs + av_rescale_q(target - kPrerollFrames, AVRational{1, d->rate},
                                                     d->stream->time_base);
        if (av_seek_frame(d->format.get(), d->stream->index, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(d->codec.get());
            d->resetConverter();
            d->pending.clear();
            d->pendingOffset = 0;
            d->inputEnded = false;
            d->decoderDrained = false;
            d->failed = false;
            d->failure.clear();
            d->counting = false;
            d->dropUntil = target;
            d->next = target;
            return;
        }
    }
    // Near the start, or where seeks are estimates: decode again from a freshly opened file
    // (a rewound decoder does not always repeat its first output) and drop up to the target.
    try {
        d->openFile();
    } catch (const MediaError &error) {
        d->inputEnded = true;
        d->decoderDrained = true;
        d->failed = true;
        d->failure = QString::fromUtf8(error.what());
        return;
    }
    d->dropUntil = target;
    d->next = target;
    d->skippingPackets = true;
}

long long PlaybackDecoder::read(float *out, long long maxFrames)
{
    long long written = 0;
    while (written < maxFrames && d->fill()) {
        const long long available = (long long)(d->pending.size() - d->pendingOffset) / d->channels;
        const long long n = std::min(available, maxFrames - written);
        std::memcpy(out + written * d->channels, d->pending.data() + d->pendingOffset,
                    std::size_t(n * d->channels) * sizeof(float));
        d->pendingOffset += std::size_t(n * d->channels);
        d->next += n;
        written += n;
    }
    return written;
}

} // namespace qv::media

namespace qv::media {

PlaybackDecoder::State PlaybackDecoder::state() const
{
    if (d->pending.size() > d->pendingOffset || !d->decoderDrained)
        return State::reading;
    return d->failed ? State::failed : State::ended;
}

QString PlaybackDecoder::errorText() const
{
    return d->failed ? d->failure : QString();
}

} // namespace qv::media
