#pragma once

// The decoder and converter set-up shared by the FFmpeg-based readers (MediaFile,
// PlaybackDecoder). Internal to Platform/*.cpp, like FfmpegPtr.h.

#include "Platform/FfmpegPtr.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv::dsp {
struct PolyphaseFilter;
}

namespace qv::media {

// How many threads a decoder may use. `automatic`: frame threads, as many as the library finds
// cores for, where the codec decodes frames independently (FLAC, ALAC); the output is the same,
// only sooner for a single file. `single`: one thread, for callers that already run a decode
// per core, where more threads only add switching and hand-over cost.
enum class DecoderThreads { automatic, single };

// Opens a decoder for an audio stream, its packet time base set. Throws MediaError (noDecoder,
// internal); `label` names the file.
ffmpeg::CodecContextPtr openAudioDecoder(const AVStream *stream, const std::string &label,
                                         DecoderThreads threads = DecoderThreads::automatic);

// A layout the converter accepts: an unspecified or custom order becomes the default layout
// of that many channels. The caller uninitialises the result.
AVChannelLayout usableLayout(const AVChannelLayout &layout);

// Owns its two layouts.
struct ConverterSetup {
    ConverterSetup() = default;
    ConverterSetup(ConverterSetup &&other) noexcept;
    ConverterSetup(const ConverterSetup &) = delete;
    ConverterSetup &operator=(const ConverterSetup &) = delete;
    ~ConverterSetup();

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
ffmpeg::SwrPtr makeConverter(const ConverterSetup &setup, const std::string &label);

// The converter input matching a frame: its sample format and rate and its layout made usable.
ConverterSetup converterInputFor(const AVFrame *frame);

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

// Mono float from inRate to outRate through the general resampler (exact rational ratio), its
// held-back tail flushed. Throws MediaError (internal).
std::vector<float> resampleMono(std::span<const float> input, int inRate, int outRate, const std::string &label);

// The general resampler's filter for a mono float rate change, read off its impulse response, if
// a PolyphaseDecimator with it reproduces that resampler's output on this processor; null when
// it cannot (another vector unit, a ratio without exact phases, a rate increase). Worked out
// once per rate pair and checked on a noise signal; safe from any thread.
std::shared_ptr<const dsp::PolyphaseFilter> exactDecimatorFilter(int inRate, int outRate);

} // namespace qv::media
