#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace qv::dsp {

// Forward real FFT of N = 2^log2Size points in the packed split layout:
//   re[0] = 2·X[0], im[0] = 2·X[N/2], re[k] + i·im[k] = 2·X[k] for 1 <= k < N/2,
// where X[k] = sum over n of x[n]·e^(-2πikn/N). Everything is 32-bit float.
//
// Move-only. Planning and plan destruction run under one process-wide lock, so objects may be
// created and destroyed on any thread. One object must not run two transforms at the same time;
// a worker thread takes its own copy through `withOwnBuffers()`, which shares the plan.
class RealFft {
public:
    // An empty result when the size is unsupported (log2Size outside 1 … 24) or the set-up or its
    // buffers cannot be made.
    static std::optional<RealFft> create(int log2Size);

    RealFft(RealFft &&other) noexcept;
    RealFft &operator=(RealFft &&other) noexcept;
    RealFft(const RealFft &) = delete;
    RealFft &operator=(const RealFft &) = delete;
    ~RealFft();

    // Another transform object on the same plan with buffers of its own; empty when the buffers
    // cannot be allocated.
    std::optional<RealFft> withOwnBuffers() const;

    std::size_t size() const;
    int log2Size() const;

    // input: size() samples; re, im: size()/2 values each.
    void forward(std::span<const float> input, std::span<float> re, std::span<float> im);

    // frame[i]·window[i] (float products), then forward(); frame and window hold size() values.
    void forwardWindowed(std::span<const float> frame, std::span<const float> window,
                         std::span<float> re, std::span<float> im);

    // The packed squared magnitudes of the windowed frame, bit for bit equal to
    // forwardWindowed() followed by squaredMagnitudes(): power[k] = re[k]² + im[k]² for
    // k = 0 … size()/2 − 1 (power[0] mixes the DC and Nyquist terms).
    void windowedPower(std::span<const float> frame, std::span<const float> window,
                       std::span<float> power);

private:
    struct Plan;
    struct Buffers;
    RealFft(std::shared_ptr<Plan> plan, std::unique_ptr<Buffers> buffers);
    void execute();

    std::shared_ptr<Plan> m_plan;
    std::unique_ptr<Buffers> m_buffers;
};

} // namespace qv::dsp
