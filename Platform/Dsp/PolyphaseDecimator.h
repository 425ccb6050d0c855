#pragma once

#include <memory>
#include <span>
#include <vector>

namespace qv::dsp {

// A polyphase low-pass filter bank for a rational rate change: output k sits at input position
// k · step / phaseCount and is the dot product of `length` inputs from
// floor(k · step / phaseCount) − (length − 1) / 2 on with the row of phase (k · step) mod
// phaseCount.
struct PolyphaseFilter {
    int phaseCount = 1;
    int step = 1;
    int length = 0;
    // Taps per row as stored: `length` rounded up to whole vectors of eight, the rest zero.
    int stride = 0;
    std::vector<float> taps;  // phaseCount rows of `stride`
};

// Lowers the rate of a mono float signal by a fixed rational ratio with a filter bank taken from
// the general resampler, reproducing its output exactly: the signal is mirrored about its first
// sample at the start, and at the end about its last sample over half the input the filter still
// holds; each output sums its products in eight fused multiply-add lanes, folded pairwise
// (lanes l and l + 4, then l and l + 2, then the two left), the order of the resampler's own
// vector loop. Needs a processor with AVX and FMA (see supported()).
class PolyphaseDecimator {
public:
    explicit PolyphaseDecimator(std::shared_ptr<const PolyphaseFilter> filter);

    static bool supported();

    // Appends to `output` every output sample the input so far decides.
    void push(std::span<const float> input, std::vector<float> &output);
    // The end of the input: appends the remaining outputs and starts afresh. An input no longer
    // than the filter has no mirrored start: then nothing is appended, the result is false, and
    // heldInput() keeps the whole input, for the caller to resample some other way, until
    // reset().
    bool finish(std::vector<float> &output);
    std::span<const float> heldInput() const;
    // Forgets the input, keeping the buffers' memory.
    void reset();

private:
    long long sampleIndexOf(long long k) const;
    void emitWhile(std::vector<float> &output, long long available, int reach);

    std::shared_ptr<const PolyphaseFilter> m_filter;
    int m_center = 0;
    // Input from absolute index m_base on; before the first sample, the mirrored start once
    // more than `length` samples have arrived.
    std::vector<float> m_buffer;
    long long m_base = 0;
    long long m_total = 0;
    long long m_next = 0;
    bool m_prefixed = false;
};

} // namespace qv::dsp
