#pragma once

// The decoder and converter set-up shared by the FFmpeg-based readers (MediaFile,
// PlaybackDecoder). Internal to Platform/*.cpp, like FfmpegPtr.h.

#include "Platform/FfmpegPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::media {

// Opens a decoder for an audio stream, its packet time base set, and with frame threads where
// the codec decodes frames independently (FLAC, ALAC), as the ffmpeg program does by default:
// the output is the same, only sooner. Throws MediaError (noDecoder, internal); `label` names
// the file.
ffmpeg::CodecContextPtr openAudioDecoder(const AVStream *stream, const std::string &label);

// A layout the converter accepts: an unspecified or custom order becomes the default layout
// of that many channels. The caller uninitialises the result.
AVChannelLayout usableLayout(const AVChannelLayout &layout);

// Owns its two layouts.
struct ConverterSpec {
    ConverterSpec() = default;
    ConverterSpec(ConverterSpec &&other) noexcept;
    ConverterSpec(const ConverterSpec &) = delete;
    ConverterSpec &operator=(const ConverterSpec &) = delete;
    ~ConverterSpec();

    AVChannelLayout inLayout{};
    AVSampleFormat inFormat = AV_SAMPLE_FMT_NONE;
    int inRate = 0;
    AVChannelLayout outLayout{};
    AVSampleFormat outFormat = AV_SAMPLE_FMT_NONE;
    int outRate = 0;
    // Mixing weights, one row of inLayout.nb_channels per output channel; empty for the
    // converter's own mix.
    std::vector<double> matrix;
    // An exact rational rate ratio, so the filter phase does not drift over a long window.
    bool exactRational = false;
};

// A ready converter. Throws MediaError (internal).
ffmpeg::SwrPtr makeConverter(const ConverterSpec &spec, const std::string &label);

// The converter input matching a frame: its sample format and rate and its layout made usable.
ConverterSpec converterInputFor(const AVFrame *frame);

// Pointers to the input of a converter call, starting `offset` frames into the frame.
std::vector<const uint8_t *> framePointers(const AVFrame *frame, long long offset);

// The shape of the input a converter was made for, to notice a stream that changes midway.
struct ConverterInput {
    int format = -1;
    int rate = 0;
    int channels = 0;
    bool matches(const AVFrame *frame) const
    {
        return format == frame->format && rate == frame->sample_rate && channels == frame->ch_layout.nb_channels;
    }
};

} // namespace qv::media
