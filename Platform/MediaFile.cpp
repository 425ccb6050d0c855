/*
 * Opens an audio file through FFmpeg, records its facts (duration, codec, rate, channels, data
 * rate), and decodes its first audio stream either into a mono window at an analysis rate or into
 * planar float chunks. MediaFile::open builds an Impl that holds the format context, the chosen
 * stream and the facts. decodeMono and streamPlanar open the decoder on first use and drive
 * Impl::pump, which reads packets, asks a filter whether to decode each one and hands every
 * decoded frame to a handler. Impl's needsRewind and usedOnce flags make each decode start from
 * the first packet, both after open has read packets for its facts and after an earlier decode.
 */
#include "Platform/MediaFile.h"

#include "Platform/Async.h"
#include "Platform/Dsp/ChannelMean.h"
#include "Platform/Dsp/HalfRateDecimator.h"
#include "Platform/Dsp/PolyphaseDecimator.h"
#include "Platform/FfmpegDecoder.h"
#include "Platform/FfmpegInput.h"
#include "Platform/FfmpegPtr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qv::media {

using namespace qv::ffmpeg;

namespace {

// Frames decoded ahead of a window's start so that codecs whose frames depend on earlier
// ones (MP3's bit reservoir, the overlap of MDCT codecs) are settled when the window begins.
constexpr long long kPrerollFrames = 8192;

// A running position is trusted over a frame's timestamp unless they drift this far apart
// (a real discontinuity); rounding in timestamp conversions stays well below it.
constexpr long long kTimestampTolerance = 16;

// Maps a codec id to a four-character code. Mu-law, A-law and VIDC PCM are returned empty here,
// before the range test below, which would otherwise call them linear PCM.
QString codecCodeFor(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MP3:
        return QStringLiteral(".mp3");
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
        return QStringLiteral("aac ");
    case AV_CODEC_ID_ALAC:
        return QStringLiteral("alac");
    case AV_CODEC_ID_FLAC:
        return QStringLiteral("flac");
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_VIDC:
        return {};
    default:
        break;
    }
    // The linear PCM codec ids form one block that ends where the ADPCM ids begin.
    if (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT)
        return QStringLiteral("lpcm");
    // Any other codec, such as the ADPCM block and everything after it, gets an empty code.
    return {};
}

// Process-wide choice, read once at the start of each decodeMono; atomic so that setMonoDecodePath
// may run on a different thread from the decodes.
std::atomic<MonoDecodePath> g_monoDecodePath{MonoDecodePath::fast};

// Whether meanOfChannels reads this sample format.
bool meanReads(int format)
{
    // Packed and planar 16-bit, 32-bit integer and float; every other format goes through the
    // converter instead.
    switch (format) {
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
        return true;
    default:
        return false;
    }
}

// Builds one start pointer per channel. For planar formats each plane's start is used with stride
// 1; for packed formats it is the buffer's start plus the channel index, with stride equal to the
// channel count. For example, stereo S16 starts at base and base+1, both with stride 2.
template <typename Sample>
void meanAs(const AVFrame *frame, const std::vector<const uint8_t *> &pointers, int count, float scale, float *out)
{
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    std::vector<const Sample *> starts;
    starts.reserve(std::size_t(channels));
    for (int c = 0; c < channels; ++c) {
        if (planar)
            starts.push_back(reinterpret_cast<const Sample *>(pointers[std::size_t(c)]));
        else
            starts.push_back(reinterpret_cast<const Sample *>(pointers[0]) + c);
    }
    dsp::meanOfChannels<Sample>(starts, planar ? 1 : channels, std::size_t(count), scale, out);
}

// The plain mean of the channels of `count` frames from `offset` on, into `out`, for the
// sample formats meanReads.
void meanOfChannels(const AVFrame *frame, long long offset, int count, float *out)
{
    const auto pointers = framePointers(frame, offset);
    // The packed form of the format picks the sample type, so S16 and S16P share a branch. The
    // scale maps full-scale integers onto [-1, 1): 16384 in S16 becomes 0.5. Callers reach this
    // only when meanReads holds, so the default branch is float.
    switch (av_get_packed_sample_fmt(AVSampleFormat(frame->format))) {
    case AV_SAMPLE_FMT_S16:
        meanAs<int16_t>(frame, pointers, count, 1.0f / float(1 << 15), out);
        break;
    case AV_SAMPLE_FMT_S32:
        meanAs<int32_t>(frame, pointers, count, 1.0f / float(1U << 31), out);
        break;
    default:
        meanAs<float>(frame, pointers, count, 1.0f, out);
        break;
    }
}

// The rates a fixed decimator takes to the analysis rate, the other rates common in music files
// beside 44100 Hz (which has the half-rate filter).
bool hasFixedDecimator(int inputRate, int outputRate)
{
    // Only 22050 Hz output has fixed decimators. 44100 Hz input is absent from the list because
    // the half-rate path takes it.
    if (outputRate != 22050)
        return false;
    switch (inputRate) {
    case 48000:
    case 88200:
    case 96000:
    case 176400:
    case 192000:
        return true;
    default:
        return false;
    }
}

// Channel c of `count` frames from `offset` on as float, for the sample formats meanReads:
// straight from the frame when it holds that channel as float already, else through `scratch`.
const float *channelAsFloat(const AVFrame *frame, int c, long long offset, int count, std::vector<float> &scratch)
{
    const auto format = AVSampleFormat(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const long long bytes = av_get_bytes_per_sample(format);
    const bool planar = av_sample_fmt_is_planar(format);
    // Address of channel c's sample at `offset`: inside the channel's own plane, or interleaved at
    // sample offset*channels + c. For example, packed stereo S16 at offset 10 with c = 1 starts at
    // byte (10*2+1)*2 = 42.
    const uint8_t *first = planar ? frame->extended_data[c] + offset * bytes
                                  : frame->extended_data[0] + (offset * channels + c) * bytes;
    // This pointer aims into the frame itself, so it is only usable while the frame is still
    // referenced.
    if (format == AV_SAMPLE_FMT_FLTP || (format == AV_SAMPLE_FMT_FLT && channels == 1))
        return reinterpret_cast<const float *>(first);
    // One channel's "mean" is the channel itself, scaled as the converter scales it.
    const std::ptrdiff_t stride = planar ? 1 : channels;
    // The result is written to `scratch`, so the next call that uses the same scratch overwrites
    // it.
    scratch.resize(std::size_t(count));
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_S16: {
        const auto *at = reinterpret_cast<const int16_t *>(first);
        dsp::meanOfChannels<int16_t>(std::span(&at, 1), stride, std::size_t(count), 1.0f / float(1 << 15), scratch.data());
        break;
    }
    case AV_SAMPLE_FMT_S32: {
        const auto *at = reinterpret_cast<const int32_t *>(first);
        dsp::meanOfChannels<int32_t>(std::span(&at, 1), stride, std::size_t(count), 1.0f / float(1U << 31),
                                     scratch.data());
        break;
    }
    default: {
        const auto *at = reinterpret_cast<const float *>(first);
        dsp::meanOfChannels<float>(std::span(&at, 1), stride, std::size_t(count), 1.0f, scratch.data());
        break;
    }
    }
    return scratch.data();
}

// Each channel through a fixed decimator of its own, then the plain mean of the decimated
// channels: the order of the general resampler, which changes the rate before it mixes down.
class ChannelDecimators {
public:
    // Every channel's decimator is built from the same filter; the outputs get one buffer per
    // channel.
    ChannelDecimators(std::shared_ptr<const dsp::PolyphaseFilter> filter, int channels)
        : m_outputs(std::size_t(channels))
    {
        m_decimators.reserve(std::size_t(channels));
        for (int c = 0; c < channels; ++c)
            m_decimators.emplace_back(filter);
    }

    // Channels are converted and pushed one at a time, because each conversion reuses m_scratch
    // and would overwrite the previous channel's samples. The per-channel outputs are then mixed
    // into pcm.
    void push(const AVFrame *frame, long long offset, int count, std::vector<float> &pcm)
    {
        for (std::size_t c = 0; c < m_decimators.size(); ++c) {
            const float *samples = channelAsFloat(frame, int(c), offset, count, m_scratch);
            m_decimators[c].push(std::span(samples, std::size_t(count)), m_outputs[c]);
        }
        mixInto(pcm);
    }

    // Flushes each decimator. When a decimator cannot finish, resampleMono resamples the input it
    // still holds, the result is appended to that channel's output, and the decimator is reset.
    void finish(int inputRate, int outputRate, const std::string &label, std::vector<float> &pcm)
    {
        for (std::size_t c = 0; c < m_decimators.size(); ++c) {
            if (!m_decimators[c].finish(m_outputs[c])) {
                // Too short for the mirrored start: the general resampler takes the channel.
                const auto rest = resampleMono(m_decimators[c].heldInput(), inputRate, outputRate, label);
                m_outputs[c].insert(m_outputs[c].end(), rest.begin(), rest.end());
                m_decimators[c].reset();
            }
        }
        mixInto(pcm);
    }

private:
    void mixInto(std::vector<float> &pcm)
    {
        // Every channel had the same input, so each has as many outputs.
        const std::size_t count = m_outputs[0].size();
        // When no decimator produced output on this push, pcm is left untouched.
        if (count == 0)
            return;
        m_channels.clear();
        for (const auto &output : m_outputs)
            m_channels.push_back(output.data());
        const std::size_t size = pcm.size();
        // pcm grows by count and the mean is written just after its old end. The per-channel
        // outputs are then cleared so that the next push starts from empty buffers.
        pcm.resize(size + count);
        dsp::meanOfChannels<float>(m_channels, 1, count, 1.0f, pcm.data() + size);
        for (auto &output : m_outputs)
            output.clear();
    }

    std::vector<dsp::PolyphaseDecimator> m_decimators;
    // One buffer per channel, filled by push and finish and emptied by mixInto.
    std::vector<std::vector<float>> m_outputs;
    // Reused list of the outputs' data pointers, handed to meanOfChannels.
    std::vector<const float *> m_channels;
    // Holds one channel converted to float when the frame does not already hold it as float.
    std::vector<float> m_scratch;
};

// Codecs for which open turns the stream's duration into exactFrameCount.
bool isLosslessWithExactLength(AVCodecID id)
{
    return id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_ALAC || codecCodeFor(id) == QLatin1String("lpcm");
}

} // namespace

// State of one opened file: the input and format contexts, the chosen audio stream, a decoder
// opened on first use, and a packet and frame reused across reads.
struct MediaFile::Impl {
    QByteArray path;
    IoContextPtr io;  // outlives the format context that reads through it
    FormatContextPtr format;
    // streamIndex stays -1 and stream stays null when the file has no audio stream; openDecoder
    // then throws.
    int streamIndex = -1;
    AVStream *stream = nullptr;
    CodecContextPtr codec;
    PacketPtr packet;
    FramePtr frame;
    MediaFacts facts;
    // needsRewind is set when open read packets to learn facts, which leaves the read position
    // past the start. usedOnce is set once a decode has begun, so that any later decode seeks
    // back.
    bool needsRewind = false;
    bool usedOnce = false;

    enum class Decision { decode, skip, stop };
    enum class PumpEnd { endOfStream, stoppedByHandler, readError };

    std::string label() const { return fileLabel(path); }

    // The decoder is opened only once. Later calls return at once, so the thread choice of the
    // first call stays for the file's whole life.
    void openDecoder(DecoderThreads threads)
    {
        if (streamIndex < 0)
            throw MediaError(MediaError::Kind::noAudioStream, "No audio stream in " + label());
        if (codec)
            return;
        codec = openAudioDecoder(stream, label(), threads);
        packet.reset(av_packet_alloc());
        frame.reset(av_frame_alloc());
        // A failed allocation of the packet or the frame is reported as an internal error.
        if (!packet || !frame)
            throw MediaError(MediaError::Kind::internal, "Out of memory opening " + label());
    }

    // Back to the first packet, for a second pass or after the facts peeked at packets.
    void rewind()
    {
        // The first decode after a plain open needs no seek. Otherwise the stream seeks backward
        // to its start time; when that fails, a seek of the whole file to time 0 is tried instead.
        if (needsRewind || usedOnce) {
            const int64_t target = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            if (av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
                avformat_seek_file(format.get(), -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BACKWARD);
            // Frames the decoder still holds belong to the old position, so they are dropped.
            if (codec)
                avcodec_flush_buffers(codec.get());
            needsRewind = false;
        }
        usedOnce = true;
    }

    // Position, in frames at `rate`, of a timestamp in the stream's time base, counted from the
    // first audible sample (the stream's start time covers an encoder delay).
    std::optional<long long> framePosition(int64_t timestamp, int rate) const
    {
        // Unknown timestamps and non-positive rates give no position. For example, with time base
        // 1/44100, start time 1105 and rate 44100, timestamp 45205 gives frame 44100.
        if (timestamp == AV_NOPTS_VALUE || rate <= 0)
            return std::nullopt;
        const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        return av_rescale_q(timestamp - origin, stream->time_base, AVRational{1, rate});
    }

    // Reads packets of the audio stream and decodes those the filter lets through; every
    // decoded frame goes to onFrame, which returns false to stop. Packets the decoder rejects
    // are skipped, as damaged data inside a file is.
    template <typename Filter, typename OnFrame>
    PumpEnd pump(const std::stop_token &stop, Filter &&filter, OnFrame &&onFrame)
    {
        // Passes every frame the decoder has ready to onFrame, unreferencing each one before the
        // next receive. It returns false as soon as onFrame asks to stop.
        auto drain = [&]() -> bool {
            while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
                const bool more = onFrame(frame.get());
                av_frame_unref(frame.get());
                if (!more)
                    return false;
            }
            return true;
        };
        // A null packet puts the decoder in draining mode, so the frames it still holds come out
        // before the pump ends. A stop by onFrame during this drain overrides `end`.
        auto finish = [&](PumpEnd end) {
            avcodec_send_packet(codec.get(), nullptr);
            if (!drain())
                return PumpEnd::stoppedByHandler;
            return end;
        };
        for (;;) {
            // The stop token is checked before every packet read.
            throwIfCancelled(stop);
            const int rc = av_read_frame(format.get(), packet.get());
            if (rc == AVERROR_EOF)
                return finish(PumpEnd::endOfStream);
            if (rc < 0)
                return finish(PumpEnd::readError);
            // Packets of other streams are dropped.
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet.get());
                continue;
            }
            const Decision decision = filter(packet.get());
            if (decision == Decision::skip) {
                av_packet_unref(packet.get());
                continue;
            }
            if (decision == Decision::stop) {
                av_packet_unref(packet.get());
                // Stopping still drains the decoder, so frames already decoded from earlier
                // packets reach onFrame.
                return finish(PumpEnd::endOfStream);
            }
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            // EAGAIN is not treated as a rejection: it falls through to drain, which takes out the
            // frames that are waiting.
            if (sent < 0 && sent != AVERROR(EAGAIN))
                continue;
            if (!drain())
                return PumpEnd::stoppedByHandler;
        }
    }
};

MediaFile::MediaFile(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
MediaFile::~MediaFile() = default;

const MediaFacts &MediaFile::facts() const
{
    return m_impl->facts;
}

int MediaFile::decoderThreadCount() const
{
    // Zero while the decoder is not yet open; once it is open, at least 1.
    return m_impl->codec ? std::max(1, m_impl->codec->thread_count) : 0;
}

void setMonoDecodePath(MonoDecodePath path)
{
    g_monoDecodePath = path;
}

// Opens the input by its content, records the container's duration and picks the first audio
// stream. When there is one, it also records that stream's facts. A file without audio still
// opens, with facts.audio unset; decoding it throws noAudioStream.
std::unique_ptr<MediaFile> MediaFile::open(const QByteArray &path)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    OpenedInput input = openByContent(path);
    impl->io = std::move(input.io);
    impl->format = std::move(input.format);
    AVFormatContext *format = impl->format.get();

    MediaFacts &facts = impl->facts;
    // The duration is in AV_TIME_BASE units (microseconds), so 183500000 gives 183.5 s.
    if (format->duration != AV_NOPTS_VALUE && format->duration >= 0)
        facts.durationSeconds = double(format->duration) / AV_TIME_BASE;

    // The first audio stream in container order is used; any later audio stream is ignored.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream *stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            impl->streamIndex = int(i);
            impl->stream = stream;
            break;
        }
    }
    if (!impl->stream)
        return std::unique_ptr<MediaFile>(new MediaFile(std::move(impl)));

    AVStream *stream = impl->stream;
    const AVCodecParameters *parameters = stream->codecpar;
    if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        // A guess from the first frames' rate (raw ADTS, a damaged header): count the packets
        // instead, which only parses frame headers.
        impl->needsRewind = true;
        if (const auto counted = countedStreamDuration(format, impl->streamIndex))
            facts.durationSeconds = *counted;
    }
    AudioStreamFacts audio;
    audio.codecCode = codecCodeFor(parameters->codec_id);
    audio.codecName = QString::fromUtf8(avcodec_get_name(parameters->codec_id));
    audio.sampleRate = parameters->sample_rate > 0 ? parameters->sample_rate : 0;
    audio.channels = std::max(0, parameters->ch_layout.nb_channels);
    // A duration still NaN here, meaning the container gave none, is taken from the stream's own
    // duration.
    if (std::isnan(facts.durationSeconds) && stream->duration != AV_NOPTS_VALUE)
        facts.durationSeconds = double(stream->duration) * av_q2d(stream->time_base);
    // For example, a stream duration of 441000 with time base 1/44100 at 44100 Hz gives 441000
    // frames. A duration of 10000 with time base 1/1000 gives 441000 frames too.
    if (isLosslessWithExactLength(parameters->codec_id) && stream->duration != AV_NOPTS_VALUE
        && stream->duration >= 0 && parameters->sample_rate > 0)
        audio.exactFrameCount = av_rescale_q(stream->duration, stream->time_base, AVRational{1, parameters->sample_rate});

    if (parameters->bit_rate > 0) {
        audio.estimatedDataRate = double(parameters->bit_rate);
    } else if (facts.durationSeconds > 0) {
        // No stated rate (FLAC, for one): the audio is what follows the first audio packet, as
        // long as it is the file's only stream apart from cover pictures (which the container
        // rate would count).
        int streams = 0;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (!(format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
                ++streams;
        // avio_size gives a negative value when the input's size is unknown, and then no rate is
        // estimated.
        const int64_t size = format->pb ? avio_size(format->pb) : -1;
        PacketPtr packet(av_packet_alloc());
        if (streams == 1 && size > 0 && packet) {
            // These reads move the read position, so the first decode must rewind.
            impl->needsRewind = true;
            // Reads at most 64 packets, looking for the first audio packet whose byte position is
            // known. The rate is (file size - position) * 8 / duration. For example, 30,000,000
            // bytes with audio from byte 1,000,000 over 200 s gives 1,160,000 bit/s.
            for (int guard = 0; guard < 64 && av_read_frame(format, packet.get()) >= 0; ++guard) {
                const bool found = packet->stream_index == impl->streamIndex && packet->pos >= 0;
                const int64_t position = packet->pos;
                av_packet_unref(packet.get());
                if (found) {
                    if (size > position)
                        audio.estimatedDataRate = double(size - position) * 8.0 / facts.durationSeconds;
                    break;
                }
            }
        }
    }
    facts.audio = audio;
    return std::unique_ptr<MediaFile>(new MediaFile(std::move(impl)));
}

// Decodes the window [start, start+length), given in units of 1/timescale seconds, mixes it to
// mono at outputRate and returns it. For example, start 441000, length 44100 and timescale 44100
// on a 48000 Hz file give frames 480000 to 528000.
std::vector<float> MediaFile::decodeMono(long long start, long long length, int timescale, int outputRate,
                                         std::size_t reserve, std::stop_token stop)
{
    Impl &d = *m_impl;
    // The path is read once per call, so a change made by setMonoDecodePath applies from the next
    // call. Every path except reference may use the half-rate and fixed decimators; only fast also
    // keeps the decoder single-threaded.
    const MonoDecodePath path = g_monoDecodePath;
    const bool fast = path != MonoDecodePath::reference;
    // The import decodes a file per core at once: threads inside the decoder would only add
    // hand-overs between them.
    d.openDecoder(path == MonoDecodePath::fast ? DecoderThreads::single : DecoderThreads::automatic);
    if (timescale <= 0 || outputRate <= 0)
        throw MediaError(MediaError::Kind::internal, "Invalid decode request for " + d.label());
    // Negative start and length are clamped to 0. A zero length returns an empty vector, although
    // the decoder has already been opened.
    start = std::max(0LL, start);
    length = std::max(0LL, length);

    std::vector<float> pcm;
    // Room for the converter's last partial block too, so filling the window never reallocates.
    pcm.reserve(reserve + 8192);
    if (length == 0)
        return pcm;

    int boundsRate = 0;
    long long startFrame = 0;
    long long endFrame = 0;
    // Sets the window's bounds in frames at `rate`. They are set again when the first decoded
    // frame's rate differs from the stream header's.
    auto setBounds = [&](int rate) {
        boundsRate = rate;
        startFrame = av_rescale(start, rate, timescale);
        endFrame = av_rescale(start + length, rate, timescale);
    };
    if (d.stream->codecpar->sample_rate > 0)
        setBounds(d.stream->codecpar->sample_rate);

    // A seek is used only when the container seeks precisely, the rate is known, and the window
    // begins more than a pre-roll into the stream. Windows nearer the start just decode from the
    // beginning.
    bool useSeek = seeksPrecisely(d.format->iformat) && boundsRate > 0 && startFrame > kPrerollFrames;

    // There are at most two passes. The second runs only when a seek landed after the window's
    // start, and it decodes from the beginning without seeking.
    for (int pass = 0; pass < 2; ++pass) {
        pcm.clear();
        bool started = false;
        SwrPtr converter;
        ConverterInput converterInput;
        // A 2:1 rate change: the channels' mean at the input rate (through the converter for
        // sample formats meanOfChannels does not read), then the half-rate filter.
        bool halving = false;
        dsp::HalfRateDecimator decimator;
        // The other common rates: the general resampler's own filter bank on each channel.
        std::optional<ChannelDecimators> polyphase;
        std::vector<float> mono;
        // fed counts the input frames handed to the chosen path, and is used to trim the output.
        // position is the stream frame of the current frame's first sample.
        long long fed = 0;
        long long position = 0;
        bool havePosition = false;
        bool seekMissed = false;

        if (useSeek) {
            const int64_t origin = d.stream->start_time != AV_NOPTS_VALUE ? d.stream->start_time : 0;
            // The target lies a pre-roll before the window, in the stream's time base and offset
            // by its start time. For example, startFrame 480000 at 48000 Hz aims at frame 471808.
            // Seeking backward lands on or before that point.
            const int64_t target
                = origin + av_rescale_q(startFrame - kPrerollFrames, AVRational{1, boundsRate}, d.stream->time_base);
            // When the seek fails, the pass rewinds to the start instead. With useSeek now false,
            // the filter skips the packets that lie before the window.
            if (av_seek_frame(d.format.get(), d.streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
                useSeek = false;
                d.rewind();
            } else {
                avcodec_flush_buffers(d.codec.get());
                // The seek takes the place of a rewind, so the flags are set just as rewind would
                // leave them.
                d.usedOnce = true;
                d.needsRewind = false;
            }
        } else {
            d.rewind();
        }

        // Packets without a timestamp, or read while the rate is unknown, are decoded. Decoding
        // stops at the first packet that starts a pre-roll past the window's end. Without a seek,
        // packets that end more than a pre-roll before the window are skipped. After a seek
        // nothing is skipped, since reading already starts near the pre-roll.
        auto filter = [&](const AVPacket *packet) {
            if (boundsRate <= 0)
                return Impl::Decision::decode;
            const auto at = d.framePosition(packet->pts, boundsRate);
            if (!at)
                return Impl::Decision::decode;
            if (*at >= endFrame + kPrerollFrames)
                return Impl::Decision::stop;
            if (!useSeek && packet->duration > 0) {
                const long long span = av_rescale_q(packet->duration, d.stream->time_base, AVRational{1, boundsRate});
                if (*at + span < startFrame - kPrerollFrames)
                    return Impl::Decision::skip;
            }
            return Impl::Decision::decode;
        };

        auto onFrame = [&](AVFrame *frame) -> bool {
            if (frame->nb_samples <= 0 || frame->sample_rate <= 0)
                return true;
            if (!started) {
                started = true;
                // The bounds follow the decoded rate whenever it differs from the header's.
                if (frame->sample_rate != boundsRate)
                    setBounds(frame->sample_rate);
                const int channels = frame->ch_layout.nb_channels;
                converterInput = {frame->format, frame->sample_rate, channels};
                // Halving applies when the input rate is exactly twice the output rate, for
                // example 44100 to 22050.
                halving = fast && frame->sample_rate == 2 * outputRate;
                // The fixed decimators are used only for the listed rates and formats meanReads
                // handles, and only when exactDecimatorFilter returns a filter. Otherwise the
                // converter path is taken.
                if (fast && hasFixedDecimator(frame->sample_rate, outputRate) && meanReads(frame->format))
                    if (auto bank = exactDecimatorFilter(frame->sample_rate, outputRate))
                        polyphase.emplace(std::move(bank), channels);
                // A converter is built when neither decimator reads the frames. While halving, it
                // only mixes to mono at the input rate, and the half-rate filter then does the
                // rate change. Otherwise it mixes and resamples to outputRate in one step.
                if (!polyphase && (!halving || !meanReads(frame->format))) {
                    ConverterSetup setup = converterInputFor(frame);
                    setup.outLayout = AV_CHANNEL_LAYOUT_MONO;
                    setup.outFormat = AV_SAMPLE_FMT_FLT;
                    setup.outRate = halving ? frame->sample_rate : outputRate;
                    // The plain mean of the channels (the converter's default would weigh them
                    // 0.707 each without normalising).
                    setup.matrix.assign(std::size_t(channels), 1.0 / channels);
                    setup.exactRational = true;
                    converter = makeConverter(setup, d.label());
                }
            } else if (!converterInput.matches(frame)) {
                // The stream changed its rate or layout midway: keep the window up to there.
                return false;
            }

            const long long count = frame->nb_samples;
            // The frame's pts when it has one, otherwise the decoder's best-effort timestamp.
            const int64_t timestamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            const auto stamped = d.framePosition(timestamp, boundsRate);
            // The first frame sets the running position from its timestamp, or 0 without one.
            // After a seek, a first frame already past startFrame means the window's start was
            // missed. The pass then ends, and the second pass decodes from the beginning.
            if (!havePosition) {
                position = stamped.value_or(0);
                havePosition = true;
                if (useSeek && position > startFrame) {
                    seekMissed = true;
                    return false;
                }
            } else if (stamped && std::llabs(*stamped - position) > kTimestampTolerance) {
                position = *stamped;
            }
            // This is the overlap of the frame with the window. For example, position 479000,
            // count 1152 and startFrame 480000 give from 480000 and to 480152, so 152 frames are
            // used from offset 1000. Pre-roll frames are decoded but never fed.
            const long long from = std::max(position, startFrame);
            const long long to = std::min(position + count, endFrame);
            if (to > from && polyphase) {
                const int inputCount = int(to - from);
                polyphase->push(frame, from - position, inputCount, pcm);
                fed += inputCount;
            } else if (to > from && halving) {
                const int inputCount = int(to - from);
                mono.resize(std::size_t(inputCount));
                if (converter) {
                    auto input = framePointers(frame, from - position);
                    auto *output = reinterpret_cast<uint8_t *>(mono.data());
                    const int made = swr_convert(converter.get(), &output, inputCount, input.data(), inputCount);
                    // mono is sized for inputCount, then shrunk to the number of frames the
                    // converter actually made.
                    mono.resize(std::size_t(std::max(made, 0)));
                } else {
                    meanOfChannels(frame, from - position, inputCount, mono.data());
                }
                decimator.push(mono, pcm);
                fed += inputCount;
            } else if (to > from) {
                auto input = framePointers(frame, from - position);
                const int inputCount = int(to - from);
                // swr_get_out_samples bounds the output for this input plus the samples the
                // converter holds. pcm grows by that bound and is cut back to what was made.
                const int room = swr_get_out_samples(converter.get(), inputCount);
                const std::size_t size = pcm.size();
                pcm.resize(size + std::size_t(std::max(room, 0)));
                auto *output = reinterpret_cast<uint8_t *>(pcm.data() + size);
                const int made = swr_convert(converter.get(), &output, room, input.data(), inputCount);
                pcm.resize(size + std::size_t(std::max(made, 0)));
                fed += inputCount;
            }
            // Position advances by the whole frame, not only the part that was used. Returning
            // false once the window's end is reached ends the pump.
            position += count;
            return position < endFrame;
        };

        // However the stream ends (its end, a read error, the window filled), what was
        // decoded so far is the result.
        d.pump(stop, filter, onFrame);
        if (seekMissed) {
            useSeek = false;
            continue;
        }
        if (polyphase) {
            polyphase->finish(converterInput.rate, outputRate, d.label(), pcm);
        } else if (halving) {
            decimator.finish(pcm);
        } else if (converter) {
            // Flushes the converter with no input until it yields nothing, giving it at least 256
            // frames of room each round.
            for (;;) {
                const int room = std::max(swr_get_out_samples(converter.get(), 0), 256);
                const std::size_t size = pcm.size();
                pcm.resize(size + std::size_t(room));
                auto *output = reinterpret_cast<uint8_t *>(pcm.data() + size);
                const int made = swr_convert(converter.get(), &output, room, nullptr, 0);
                pcm.resize(size + std::size_t(std::max(made, 0)));
                if (made <= 0)
                    break;
            }
        }
        if (started) {
            // Exactly the resampled length of what went in: the converter's tail may round up.
            const long long expected = av_rescale(fed, outputRate, converterInput.rate);
            if (static_cast<long long>(pcm.size()) > expected)
                pcm.resize(std::size_t(expected));
        }
        break;
    }
    return pcm;
}

// Decodes the whole stream from its start as planar float. The format is announced once, before
// the first chunk, and the chunks go to onChunk, up to maxSeconds when that is finite.
StreamOutcome MediaFile::streamPlanar(double maxSeconds, const PlanarFormatHandler &onFormat,
                                      const PlanarChunkHandler &onChunk, std::stop_token stop)
{
    Impl &d = *m_impl;
    d.openDecoder(DecoderThreads::automatic);
    d.rewind();

    PlanarFormat announced;
    announced.sampleRate = d.stream->codecpar->sample_rate;
    announced.channelCount = d.stream->codecpar->ch_layout.nb_channels;
    bool formatSent = false;
    std::optional<long long> limit;
    auto announce = [&](int rate, int channels) {
        announced.sampleRate = rate;
        announced.channelCount = channels;
        // For example, 30 s at 44100 Hz gives a limit of 1,323,000 frames; a negative maxSeconds
        // gives 0.
        if (std::isfinite(maxSeconds))
            limit = std::max(0LL, (long long)(std::max(0.0, maxSeconds) * rate));
        // totalFrames is set only when open found an exact frame count, capped by the limit.
        if (d.facts.audio && d.facts.audio->exactFrameCount)
            announced.totalFrames = limit ? std::min(*limit, *d.facts.audio->exactFrameCount)
                                          : *d.facts.audio->exactFrameCount;
        if (onFormat)
            onFormat(announced);
        formatSent = true;
    };
    // The format is announced from the header when it gives both rate and channels; otherwise it
    // is announced at the first decoded frame.
    if (announced.sampleRate > 0 && announced.channelCount > 0)
        announce(int(announced.sampleRate), announced.channelCount);

    StreamOutcome outcome;
    SwrPtr converter;
    ConverterInput converterInput;
    std::vector<std::vector<float>> buffers;
    std::vector<const float *> pointers;
    bool channelsChanged = false;

    auto onFrame = [&](AVFrame *frame) -> bool {
        if (frame->nb_samples <= 0 || frame->sample_rate <= 0)
            return true;
        if (!formatSent)
            announce(frame->sample_rate, frame->ch_layout.nb_channels);
        const int channels = announced.channelCount;
        // The channel count is fixed by the announcement. A frame with any other count ends the
        // stream as a format change.
        if (frame->ch_layout.nb_channels != channels) {
            channelsChanged = true;
            return false;
        }
        long long count = frame->nb_samples;
        if (limit)
            count = std::min(count, *limit - outcome.framesDelivered);
        if (count <= 0)
            return false;
        pointers.resize(std::size_t(channels));
        // Planar float at the announced rate is passed straight from the frame's planes. Anything
        // else goes through a converter, which is rebuilt whenever the input's format, rate or
        // layout changes. Its output rate stays the announced one, so a rate change midway is
        // resampled to it.
        if (frame->format == AV_SAMPLE_FMT_FLTP && frame->sample_rate == int(announced.sampleRate)) {
            for (int c = 0; c < channels; ++c)
                pointers[std::size_t(c)] = reinterpret_cast<const float *>(frame->extended_data[c]);
        } else {
            if (!converter || !converterInput.matches(frame)) {
                ConverterSetup setup = converterInputFor(frame);
                setup.outLayout = usableLayout(frame->ch_layout);
                setup.outFormat = AV_SAMPLE_FMT_FLTP;
                setup.outRate = int(announced.sampleRate);
                converter = makeConverter(setup, d.label());
                converterInput = {frame->format, frame->sample_rate, channels};
            }
            const int room = swr_get_out_samples(converter.get(), frame->nb_samples);
            buffers.resize(std::size_t(channels));
            std::vector<uint8_t *> outputs(static_cast<std::size_t>(channels));
            for (int c = 0; c < channels; ++c) {
                buffers[std::size_t(c)].resize(std::size_t(std::max(room, 0)));
                outputs[std::size_t(c)] = reinterpret_cast<uint8_t *>(buffers[std::size_t(c)].data());
            }
            auto input = framePointers(frame, 0);
            const int made = swr_convert(converter.get(), outputs.data(), room, input.data(), frame->nb_samples);
            // No output yet: the frame was taken in, and decoding goes on.
            if (made <= 0)
                return true;
            count = limit ? std::min<long long>(made, *limit - outcome.framesDelivered) : made;
            for (int c = 0; c < channels; ++c)
                pointers[std::size_t(c)] = buffers[std::size_t(c)].data();
        }
        onChunk(std::span<const float *const>(pointers.data(), pointers.size()), count);
        outcome.framesDelivered += count;
        // Decoding stops once the limit is reached.
        return !limit || outcome.framesDelivered < *limit;
    };

    const auto end = d.pump(stop, [](const AVPacket *) { return Impl::Decision::decode; }, onFrame);
    if (end == Impl::PumpEnd::readError || channelsChanged) {
        // A read error before any audio throws. After some audio, the partial result is returned
        // with its end recorded.
        if (outcome.framesDelivered == 0 && end == Impl::PumpEnd::readError)
            throw MediaError(MediaError::Kind::readFailed, "Cannot read the audio of " + d.label());
        outcome.end = channelsChanged ? StreamEnd::formatChanged : StreamEnd::readError;
        outcome.errorText = QString::fromStdString(
            (channelsChanged ? "The channel count changed inside the audio of " : "A read error ended the audio of ")
            + d.label() + " early");
    }
    // When no frame was ever decoded and the header lacked a rate or channels, onFormat is still
    // called once, with the header's values.
    if (!formatSent && onFormat)
        onFormat(announced);
    return outcome;
}

MediaFacts readMediaFacts(const QByteArray &path)
{
    // Only opening is needed for the facts; the decoder is never opened.
    return MediaFile::open(path)->facts();
}

StreamOutcome streamPlanarFloat(const QByteArray &path, double maxSeconds, const PlanarFormatHandler &onFormat,
                                const PlanarChunkHandler &onChunk, std::stop_token stop)
{
    return MediaFile::open(path)->streamPlanar(maxSeconds, onFormat, onChunk, std::move(stop));
}

PlanarBuffers readPlanarFloat(const QByteArray &path, double maxSeconds, std::stop_token stop)
{
    PlanarBuffers result;
    auto onFormat = [&](const PlanarFormat &format) {
        result.sampleRate = format.sampleRate;
        result.channelCount = format.channelCount;
        result.channels.assign(std::size_t(std::max(format.channelCount, 0)), {});
        // With a known total, each channel reserves its full length up front, so the inserts below
        // do not reallocate.
        if (format.totalFrames)
            for (auto &channel : result.channels)
                channel.reserve(std::size_t(*format.totalFrames));
    };
    auto onChunk = [&](std::span<const float *const> channels, long long frames) {
        for (std::size_t c = 0; c < channels.size() && c < result.channels.size(); ++c)
            result.channels[c].insert(result.channels[c].end(), channels[c], channels[c] + frames);
        result.frameLength += frames;
    };
    const StreamOutcome outcome = streamPlanarFloat(path, maxSeconds, onFormat, onChunk, std::move(stop));
    // Any end other than complete marks the result truncated.
    result.truncated = outcome.end != StreamEnd::complete;
    return result;
}

} // namespace qv::media
