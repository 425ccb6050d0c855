/*
 * Opens FFmpeg audio decoders and builds swresample converters from a ConverterSetup, which owns
 * the channel layouts passed in. resampleMono drives such a converter over a whole mono buffer and
 * then drains its tail. exactDecimatorFilter recovers the resampler's polyphase bank by feeding it
 * an impulse train. It then keeps the bank only if a PolyphaseDecimator using it matches the
 * resampler exactly on noise. Each result, null or not, is cached per rate pair under one mutex.
 */
#include "Platform/FfmpegDecoder.h"

#include "Platform/Dsp/PolyphaseDecimator.h"
#include "Platform/MediaFile.h"

extern "C" {
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace qv::media {

using namespace qv::ffmpeg;

CodecContextPtr openAudioDecoder(const AVStream *stream, const std::string &label, DecoderThreads threads)
{
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        throw MediaError(MediaError::Kind::noDecoder, "No decoder for the audio of " + label);
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context)
        throw MediaError(MediaError::Kind::internal, "Out of memory opening " + label);
    if (avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        throw MediaError(MediaError::Kind::noDecoder, "Cannot set up the decoder for " + label);
    // Lets the decoder interpret packet timestamps in the stream's own time base.
    context->pkt_timebase = stream->time_base;
    if (threads == DecoderThreads::single) {
        context->thread_count = 1;
    } else if (decoder->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
        // As many threads as the library finds cores for: each decodes whole frames on its own.
        context->thread_count = 0;
        // Only codecs that advertise frame threading get it. Others keep the context's default
        // thread settings.
        context->thread_type = FF_THREAD_FRAME;
    }
    if (const int rc = avcodec_open2(context.get(), decoder, nullptr); rc < 0)
        throw MediaError(MediaError::Kind::noDecoder, "Cannot open the decoder for " + label + ": " + errorText(rc));
    return context;
}

AVChannelLayout usableLayout(const AVChannelLayout &layout)
{
    AVChannelLayout result{};
    // A layout without a usable order becomes the default layout of the same channel count, so two
    // unspecified channels are treated as plain stereo.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.order == AV_CHANNEL_ORDER_CUSTOM)
        av_channel_layout_default(&result, layout.nb_channels);
    else
        av_channel_layout_copy(&result, &layout);
    return result;
}

// The layouts are taken with std::exchange, leaving the source zeroed, so each destructor
// uninitialises only what it still owns.
ConverterSetup::ConverterSetup(ConverterSetup &&other) noexcept
    : inLayout(std::exchange(other.inLayout, AVChannelLayout{})), inFormat(other.inFormat), inRate(other.inRate),
      outLayout(std::exchange(other.outLayout, AVChannelLayout{})), outFormat(other.outFormat),
      outRate(other.outRate), matrix(std::move(other.matrix)), exactRational(other.exactRational)
{
}

ConverterSetup::~ConverterSetup()
{
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
}

SwrPtr makeConverter(const ConverterSetup &setup, const std::string &label)
{
    SwrContext *raw = nullptr;
    // The layouts are only read; FFmpeg 5.1 declares them non-const.
    const int made = swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout *>(&setup.outLayout), setup.outFormat,
                                         setup.outRate, const_cast<AVChannelLayout *>(&setup.inLayout), setup.inFormat,
                                         setup.inRate, 0, nullptr);
    // The converter is wrapped before the result is checked, so anything allocated is freed when
    // the throw below happens.
    SwrPtr converter(raw);
    if (made < 0 || !converter)
        throw MediaError(MediaError::Kind::internal, "Cannot set up the converter for " + label);
    // Set before swr_init, which reads the options.
    if (setup.exactRational)
        av_opt_set_int(converter.get(), "exact_rational", 1, 0);
    // Rows are inLayout.nb_channels wide, so the matrix needs output channels × input channels
    // entries. For mono to mono that is the single {1.0} used below.
    if (!setup.matrix.empty() && swr_set_matrix(converter.get(), setup.matrix.data(), setup.inLayout.nb_channels) < 0)
        throw MediaError(MediaError::Kind::internal, "Cannot set up the converter for " + label);
    if (swr_init(converter.get()) < 0)
        throw MediaError(MediaError::Kind::internal, "Cannot set up the converter for " + label);
    return converter;
}

ConverterSetup converterInputFor(const AVFrame *frame)
{
    ConverterSetup setup;
    setup.inLayout = usableLayout(frame->ch_layout);
    setup.inFormat = AVSampleFormat(frame->format);
    setup.inRate = frame->sample_rate;
    return setup;
}

std::vector<const uint8_t *> framePointers(const AVFrame *frame, long long offset)
{
    const auto format = AVSampleFormat(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const int bytes = av_get_bytes_per_sample(format);
    std::vector<const uint8_t *> pointers;
    // Planar audio needs one pointer per channel, advanced by offset samples. Packed audio needs
    // one pointer advanced by whole frames: stereo 16-bit at offset 10 starts 10·2·2 = 40 bytes
    // in.
    if (av_sample_fmt_is_planar(format)) {
        pointers.resize(std::size_t(channels));
        for (int c = 0; c < channels; ++c)
            pointers[std::size_t(c)] = frame->extended_data[c] + offset * bytes;
    } else {
        pointers.push_back(frame->extended_data[0] + offset * bytes * channels);
    }
    return pointers;
}

std::vector<float> resampleMono(std::span<const float> input, int inRate, int outRate, const std::string &label)
{
    ConverterSetup setup;
    setup.inLayout = AV_CHANNEL_LAYOUT_MONO;
    setup.outLayout = AV_CHANNEL_LAYOUT_MONO;
    setup.inFormat = setup.outFormat = AV_SAMPLE_FMT_FLT;
    setup.inRate = inRate;
    setup.outRate = outRate;
    setup.matrix = {1.0};
    setup.exactRational = true;
    const SwrPtr converter = makeConverter(setup, label);
    std::vector<float> output;
    auto convert = [&](const float *in, int count) {
        // At least 256 slots, so a flush call with count 0 still has room for held-back samples.
        const int room = std::max(swr_get_out_samples(converter.get(), count), 256);
        const std::size_t size = output.size();
        output.resize(size + std::size_t(room));
        auto *out = reinterpret_cast<uint8_t *>(output.data() + size);
        const auto *from = reinterpret_cast<const uint8_t *>(in);
        const int made = swr_convert(converter.get(), &out, room, in ? &from : nullptr, count);
        // Trims the unused room; a negative result from an error appends nothing.
        output.resize(size + std::size_t(std::max(made, 0)));
        return made;
    };
    constexpr std::size_t kChunk = 4096;
    for (std::size_t at = 0; at < input.size(); at += kChunk)
        convert(input.data() + at, int(std::min(kChunk, input.size() - at)));
    // A null input drains the converter's buffered tail, one call at a time, until a call yields
    // no samples.
    while (convert(nullptr, 0) > 0) {
    }
    return output;
}

namespace {

// Whether the resampler sums each output in eight fused lanes here, as PolyphaseDecimator does.
bool resamplerSumsInFusedLanes()
{
    const int flags = av_get_cpu_flags();
    return (flags & AV_CPU_FLAG_FMA3) && (flags & AV_CPU_FLAG_AVX) && !(flags & AV_CPU_FLAG_AVXSLOW)
        && !(flags & AV_CPU_FLAG_FMA4) && dsp::PolyphaseDecimator::supported();
}

// The bank, one tap per output, from the resampler's answer to a train of unit impulses: an
// impulse at n gives output k the tap n − (first input of k) of k's phase, exactly (the other
// products are zero). The impulses stand further apart than a row, so no output sees two, and
// they fall on every offset from the output grid, so every tap of every phase is read.
std::shared_ptr<dsp::PolyphaseFilter> readFilterBank(int inRate, int outRate)
{
    // The converter's own rules: the cut-off at 0.97 of the lower Nyquist frequency, 32 zero
    // crossings, an even length; exact phases up to its default count.
    constexpr int kMaxPhases = 1024;
    int phases = 0;
    int step = 0;
    // Reduces the ratio to lowest terms. For 44100 → 16000 that gives 160 phases and a step of 441
    // inputs per 160 outputs. Phases ≥ step means no decimation, so that case is refused.
    av_reduce(&phases, &step, outRate, inRate, INT32_MAX);
    if (phases > kMaxPhases || phases >= step)
        return {};
    // For 44100 → 16000, factor ≈ 0.352 and 32 / 0.352 rounds up to 91, which is made even as 92.
    const double factor = double(outRate) * 0.97 / double(inRate);
    int length = std::max(int(std::ceil(32.0 / factor)), 1);
    length += length % 2;

    auto filter = std::make_shared<dsp::PolyphaseFilter>();
    filter->phaseCount = phases;
    filter->step = step;
    filter->length = length;
    // Each row is padded to a multiple of eight for the lane-wise sum: 92 taps take 96 floats.
    filter->stride = (length + 7) / 8 * 8;
    const long long center = (length - 1) / 2;
    // This is longer than two rows and one more than a multiple of step. Impulse q therefore sits
    // q positions off the step grid, and the step impulses cover every offset. For length 92 and
    // step 441 the spacing is 442.
    const long long spacing = (2LL * length / step + 1) * step + 1;
    const long long first = 2LL * length;
    // The train has zero padding of 2·length before the first impulse and after the last.
    std::vector<float> train(std::size_t(first + step * spacing + 2LL * length), 0.0f);
    for (long long q = 0; q < step; ++q)
        train[std::size_t(first + q * spacing)] = 1.0f;
    const std::vector<float> response = resampleMono(train, inRate, outRate, "an impulse train");

    std::vector<char> seen(std::size_t(phases) * std::size_t(length), 0);
    filter->taps.assign(std::size_t(phases) * std::size_t(filter->stride), 0.0f);
    // Output k starts at input position/phases − center, with phase position % phases. q is the
    // first impulse at or after that start. For 44100 → 16000, output 400 starts at input 1057
    // with phase 80. Its impulse is 1068, so it reads tap 11 of phase 80.
    for (std::size_t k = 0; k < response.size(); ++k) {
        const long long position = (long long)k * step;
        const long long index = position / phases - center;
        const long long q = index > first ? (index - first + spacing - 1) / spacing : 0;
        const long long impulse = first + q * spacing;
        // This output's row holds no impulse, so its value carries no tap.
        if (q >= step || impulse >= index + length)
            continue;
        const auto row = std::size_t(position % phases);
        const auto tap = std::size_t(impulse - index);
        filter->taps[row * std::size_t(filter->stride) + tap] = response[k];
        seen[row * std::size_t(length) + tap] = 1;
    }
    // Any tap no impulse reached leaves the bank incomplete, so it is not used.
    if (std::find(seen.begin(), seen.end(), 0) != seen.end())
        return {};
    return filter;
}

// Noise in [−1, 1) from a fixed seed.
std::vector<float> checkSignal(std::size_t count)
{
    std::vector<float> signal(count);
    // A linear congruential generator from a fixed seed, so every check sees the same input. The
    // top 24 bits divided by 2²³ give [0, 2), which is shifted down to [−1, 1).
    uint32_t state = 12345;
    for (float &value : signal) {
        state = state * 1664525u + 1013904223u;
        value = float(state >> 8) / float(1 << 23) - 1.0f;
    }
    return signal;
}

std::shared_ptr<const dsp::PolyphaseFilter> checkedFilter(int inRate, int outRate)
{
    // Non-positive rates are refused before any ratio is reduced.
    if (!resamplerSumsInFusedLanes() || inRate <= 0 || outRate <= 0)
        return {};
    std::shared_ptr<const dsp::PolyphaseFilter> filter = readFilterBank(inRate, outRate);
    if (!filter)
        return {};
    const std::vector<float> signal = checkSignal(std::size_t(inRate) + 777);
    std::vector<float> output;
    dsp::PolyphaseDecimator decimator(filter);
    constexpr std::size_t kChunk = 1152;
    for (std::size_t at = 0; at < signal.size(); at += kChunk)
        decimator.push(std::span(signal).subspan(at, std::min(kChunk, signal.size() - at)), output);
    decimator.finish(output);
    // The comparison is element for element and exact. Any difference in one sample, or in the
    // count, rejects the bank.
    if (output != resampleMono(signal, inRate, outRate, "a noise signal"))
        return {};
    return filter;
}

} // namespace

std::shared_ptr<const dsp::PolyphaseFilter> exactDecimatorFilter(int inRate, int outRate)
{
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::shared_ptr<const dsp::PolyphaseFilter>> known;
    // The lock is held through checkedFilter, so concurrent first requests wait and each pair is
    // worked out once.
    const std::lock_guard lock(mutex);
    const auto key = std::make_pair(inRate, outRate);
    if (const auto found = known.find(key); found != known.end())
        return found->second;
    auto filter = checkedFilter(inRate, outRate);
    // A null result is stored too, so a pair that fails is not tried again.
    known.emplace(key, filter);
    return filter;
}

} // namespace qv::media
