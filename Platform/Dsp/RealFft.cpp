#include "Platform/Dsp/RealFft.h"

#include <fftw3.h>

#include <cassert>
#include <cstring>
#include <mutex>

namespace qv::dsp {

namespace {

// FFTW's planner keeps global state: every plan creation and destruction in the process goes
// through this lock. Executing an existing plan on other arrays is thread-safe and needs no lock.
std::mutex &plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

void makePlannerThreadSafeOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

// Four-float vectors: each lane's operation is the scalar IEEE operation, so results are the
// same bits as the plain loops.
typedef float Quad __attribute__((vector_size(16)));
typedef int QuadMask __attribute__((vector_size(16)));

inline Quad loadQuad(const float *p)
{
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeQuad(float *p, Quad v) { std::memcpy(p, &v, sizeof v); }

// in[i] = frame[i]·window[i]; n is a multiple of 4.
void windowInto(float *in, const float *frame, const float *window, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        storeQuad(in + i, loadQuad(frame + i) * loadQuad(window + i));
    for (; i < n; ++i)
        in[i] = frame[i] * window[i];
}

struct FftwFree {
    void operator()(void *p) const { fftwf_free(p); }
};

} // namespace

struct RealFft::Plan {
    fftwf_plan plan = nullptr;
    int log2Size = 0;
    std::size_t size = 0;

    ~Plan()
    {
        if (plan) {
            std::lock_guard lock(plannerMutex());
            fftwf_destroy_plan(plan);
        }
    }
};

// Arrays allocated by FFTW carry the alignment the plan was made with, which a plan executed on
// new arrays requires.
struct RealFft::Buffers {
    std::unique_ptr<float, FftwFree> input;
    std::unique_ptr<fftwf_complex, FftwFree> output;

    static std::unique_ptr<Buffers> allocate(std::size_t n)
    {
        auto b = std::make_unique<Buffers>();
        b->input.reset(fftwf_alloc_real(n));
        b->output.reset(fftwf_alloc_complex(n / 2 + 1));
        if (!b->input || !b->output)
            return nullptr;
        return b;
    }
};

RealFft::RealFft(std::shared_ptr<Plan> plan, std::unique_ptr<Buffers> buffers)
    : m_plan(std::move(plan)), m_buffers(std::move(buffers))
{
}

RealFft::RealFft(RealFft &&other) noexcept = default;
RealFft &RealFft::operator=(RealFft &&other) noexcept = default;
RealFft::~RealFft() = default;

std::optional<RealFft> RealFft::create(int log2Size)
{
    if (log2Size < 1 || log2Size > 24)
        return std::nullopt;
    makePlannerThreadSafeOnce();
    const std::size_t n = std::size_t{1} << log2Size;
    auto buffers = Buffers::allocate(n);
    if (!buffers)
        return std::nullopt;
    auto plan = std::make_shared<Plan>();
    plan->log2Size = log2Size;
    plan->size = n;
    {
        std::lock_guard lock(plannerMutex());
        // FFTW_ESTIMATE: the plan depends only on size and alignment, never on timings, so
        // every run computes the same bits.
        plan->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), buffers->input.get(),
                                           buffers->output.get(), FFTW_ESTIMATE);
    }
    if (!plan->plan)
        return std::nullopt;
    return RealFft(std::move(plan), std::move(buffers));
}

std::optional<RealFft> RealFft::withOwnBuffers() const
{
    auto buffers = Buffers::allocate(m_plan->size);
    if (!buffers)
        return std::nullopt;
    return RealFft(m_plan, std::move(buffers));
}

std::size_t RealFft::size() const { return m_plan->size; }
int RealFft::log2Size() const { return m_plan->log2Size; }

void RealFft::execute()
{
    fftwf_execute_dft_r2c(m_plan->plan, m_buffers->input.get(), m_buffers->output.get());
}

namespace {
void pack(const fftwf_complex *x, std::size_t half, std::span<float> re, std::span<float> im)
{
    re[0] = 2.0f * x[0][0];
    im[0] = 2.0f * x[half][0];
    for (std::size_t k = 1; k < half; ++k) {
        re[k] = 2.0f * x[k][0];
        im[k] = 2.0f * x[k][1];
    }
}
} // namespace

void RealFft::forward(std::span<const float> input, std::span<float> re, std::span<float> im)
{
    const std::size_t n = size();
    assert(input.size() >= n && re.size() >= n / 2 && im.size() >= n / 2);
    float *in = m_buffers->input.get();
    for (std::size_t i = 0; i < n; ++i)
        in[i] = input[i];
    execute();
    pack(m_buffers->output.get(), n / 2, re, im);
}

void RealFft::forwardWindowed(std::span<const float> frame, std::span<const float> window,
                              std::span<float> re, std::span<float> im)
{
    const std::size_t n = size();
    assert(frame.size() >= n && window.size() >= n && re.size() >= n / 2 && im.size() >= n / 2);
    windowInto(m_buffers->input.get(), frame.data(), window.data(), n);
    execute();
    pack(m_buffers->output.get(), n / 2, re, im);
}

void RealFft::windowedPower(std::span<const float> frame, std::span<const float> window,
                            std::span<float> power)
{
    const std::size_t n = size();
    const std::size_t half = n / 2;
    assert(frame.size() >= n && window.size() >= n && power.size() >= half);
    windowInto(m_buffers->input.get(), frame.data(), window.data(), n);
    execute();
    const fftwf_complex *x = m_buffers->output.get();
    std::size_t k = 1;
    if (half >= 8) {
        // Four bins at a time from the interleaved output (starting at bin 0 and patching it).
        const float *xs = &x[0][0];
        const Quad two = {2.0f, 2.0f, 2.0f, 2.0f};
        for (k = 0; k + 4 <= half; k += 4) {
            const Quad a = loadQuad(xs + 2 * k);
            const Quad b = loadQuad(xs + 2 * k + 4);
            const Quad r = two * __builtin_shuffle(a, b, QuadMask{0, 2, 4, 6});
            const Quad i = two * __builtin_shuffle(a, b, QuadMask{1, 3, 5, 7});
            storeQuad(power.data() + k, r * r + i * i);
        }
    }
    {
        const float r = 2.0f * x[0][0];
        const float i = 2.0f * x[half][0];
        power[0] = r * r + i * i;
    }
    for (; k < half; ++k) {
        const float r = 2.0f * x[k][0];
        const float i = 2.0f * x[k][1];
        power[k] = r * r + i * i;
    }
}

} // namespace qv::dsp
