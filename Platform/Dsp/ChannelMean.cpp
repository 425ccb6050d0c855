/*
 * Averages several channels of samples into one float stream, converting each sample to float and
 * multiplying it by scale. Every channel is read with the same stride, so interleaved data works
 * by passing pointers offset into one buffer with the channel count as the stride. The template is
 * compiled for 16-bit, 32-bit and float samples.
 */
#include "Platform/Dsp/ChannelMean.h"

namespace qv::dsp {

template <typename Sample>
void meanOfChannels(std::span<const Sample *const> channels, std::ptrdiff_t stride, std::size_t count, float scale,
                    float *out)
{
    if (channels.empty())
        return;
    // Each scaled sample is multiplied by 1/channels before it is added; for example, two channels
    // at 0.5 and 0.25 with scale 1 give 0.375.
    const float weight = float(1.0 / double(channels.size()));
    const auto n = std::ptrdiff_t(count);
    const Sample *first = channels[0];
    if (channels.size() == 2) {
        // One pass for the common stereo case, the same sums as below.
        const Sample *second = channels[1];
        for (std::ptrdiff_t i = 0; i < n; ++i)
            out[i] = weight * (float(first[i * stride]) * scale) + weight * (float(second[i * stride]) * scale);
        return;
    }
    // The first channel writes out and the others add to it, so out needs no clearing beforehand;
    // an empty channel list leaves out untouched.
    for (std::ptrdiff_t i = 0; i < n; ++i)
        out[i] = weight * (float(first[i * stride]) * scale);
    for (std::size_t c = 1; c < channels.size(); ++c) {
        const Sample *in = channels[c];
        for (std::ptrdiff_t i = 0; i < n; ++i)
            out[i] += weight * (float(in[i * stride]) * scale);
    }
}

template void meanOfChannels<int16_t>(std::span<const int16_t *const>, std::ptrdiff_t, std::size_t, float, float *);
template void meanOfChannels<int32_t>(std::span<const int32_t *const>, std::ptrdiff_t, std::size_t, float, float *);
template void meanOfChannels<float>(std::span<const float *const>, std::ptrdiff_t, std::size_t, float, float *);

} // namespace qv::dsp
