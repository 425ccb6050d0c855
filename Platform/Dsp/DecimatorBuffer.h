#pragma once

#include <cstddef>
#include <vector>

namespace qv::dsp {

// The input buffer of a decimator: samples from an absolute index `base` on.

// Puts the mirror image about the first sample before it, x[−n] = x[n] for n = 1 … count; the
// buffer holds more than `count` samples, and its base becomes −count.
inline void prependMirroredStart(std::vector<float> &buffer, long long &base, int count)
{
    std::vector<float> prefix(static_cast<std::size_t>(count));
    for (int n = 1; n <= count; ++n)
        prefix[std::size_t(count - n)] = buffer[std::size_t(n)];
    buffer.insert(buffer.begin(), prefix.begin(), prefix.end());
    base = -count;
}

// Drops the samples before absolute index `keepFrom`, once there are at least `step` of them.
inline void dropConsumed(std::vector<float> &buffer, long long &base, long long keepFrom, long long step)
{
    if (keepFrom - base >= step) {
        buffer.erase(buffer.begin(), buffer.begin() + (keepFrom - base));
        base = keepFrom;
    }
}

} // namespace qv::dsp
