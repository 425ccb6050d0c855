#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::dsp {

// The plain mean of the channels of `count` frames as float: out[i] = Σc w·(x_c[i·stride]·scale)
// with w = 1/channels, summed in channel order (the order a converter mixing with a matrix of
// 1/channels uses). `channels` points at each channel's first sample; `stride` is 1 for
// planar data and the channel count for interleaved data. `scale` takes integer samples to
// full scale (1/2^15 for 16 bits, 1/2^31 for 32). Instantiated for int16_t, int32_t and float.
template <typename Sample>
void meanOfChannels(std::span<const Sample *const> channels, std::ptrdiff_t stride, std::size_t count, float scale,
                    float *out);

} // namespace qv::dsp
