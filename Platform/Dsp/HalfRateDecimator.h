#pragma once

#include <array>
#include <span>
#include <vector>

namespace qv::dsp {

// Halves the rate of a mono float signal (44100 Hz to 22050 Hz, say) with a fixed low-pass FIR
// filter: the windowed-sinc that the general resampler uses for a 2:1 ratio (66 taps, cut-off at
// 0.97 of the output's Nyquist frequency, Kaiser window with beta 9), so the output matches it
// to float rounding. The filter is symmetric, so each output costs 34 multiplications instead of
// 66, and the even and odd inputs are filtered as two contiguous streams.
//
// Output k is centred on input 2k. The signal is mirrored about its first sample at the start
// and about its end (the last sample repeated) after finish(), as the general resampler does,
// and N inputs give exactly ceil(N / 2) outputs.
class HalfRateDecimator {
public:
    static constexpr int kTaps = 66;
    static constexpr int kCenter = 32;

    // Appends to `output` every output sample the input so far decides.
    void push(std::span<const float> input, std::vector<float> &output);
    // The end of the input: appends the remaining outputs. The decimator then starts afresh.
    void finish(std::vector<float> &output);

    static const std::array<float, kTaps> &taps();

private:
    void emitUpTo(std::vector<float> &output, long long available);
    void decimateMirrored(std::vector<float> &output);

    // Input samples from absolute index m_base on; before the first sample, a mirrored prefix
    // once enough input has arrived.
    std::vector<float> m_buffer;
    long long m_base = 0;
    long long m_total = 0;
    long long m_next = 0;
    bool m_prefixed = false;
    std::vector<float> m_even;
    std::vector<float> m_odd;
};

} // namespace qv::dsp
