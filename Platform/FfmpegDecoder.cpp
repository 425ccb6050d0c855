#include "Platform/FfmpegDecoder.h"

#include "Platform/MediaFile.h"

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
    context->pkt_timebase = stream->time_base;
    if (threads == DecoderThreads::single) {
        context->thread_count = 1;
    } else if (decoder->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
        // As many threads as the library finds cores for: each decodes whole frames on its own.
        context->thread_count = 0;
        context->thread_type = FF_THREAD_FRAME;
    }
    if (const int rc = avcodec_open2(context.get(), decoder, nullptr); rc < 0)
        throw MediaError(MediaError::Kind::noDecoder, "Cannot open the decoder for " + label + ": " + errorText(rc));
    return context;
}

AVChannelLayout usableLayout(const AVChannelLayout &layout)
{
    AVChannelLayout result{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.order == AV_CHANNEL_ORDER_CUSTOM)
        av_channel_layout_default(&result, layout.nb_channels);
    else
        av_channel_layout_copy(&result, &layout);
    return result;
}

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
    SwrPtr converter(raw);
    if (made < 0 || !converter)
        throw MediaError(MediaError::Kind::internal, "Cannot set up the converter for " + label);
    if (setup.exactRational)
        av_opt_set_int(converter.get(), "exact_rational", 1, 0);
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
    if (av_sample_fmt_is_planar(format)) {
        pointers.resize(std::size_t(channels));
        for (int c = 0; c < channels; ++c)
            pointers[std::size_t(c)] = frame->extended_data[c] + offset * bytes;
    } else {
        pointers.push_back(frame->extended_data[0] + offset * bytes * channels);
    }
    return pointers;
}

} // namespace qv::media
