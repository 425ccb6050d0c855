// Speed of the key and tempo engines on 90-second windows at 22050 Hz.
//
// For each generated signal: milliseconds per window and times realtime for each engine, the
// time of that engine's FFTs alone (the same transforms on the same threads, the bound the
// engine cannot beat), the ratio of the two, and key and tempo run in parallel through the
// asynchronous calls, as the application runs them.
#include "ParallelFrames.h"
#include "tests/support/Signals.h"

#include "Platform/Dsp/RealFft.h"
#include "Platform/Dsp/Window.h"
#include "QuorvelAudioCore/QuorvelAudioCore.h"

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace qv::audiocore;

namespace {

constexpr std::size_t kWindow = 1984500;
constexpr double kWindowSeconds = 90.0;
constexpr int kRuns = 15;

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timing {
    double wallMs; // median
    double minWallMs;
    double cpuMs; // median CPU time of all threads of the process
};

Timing measure(const std::function<void()> &work)
{
    work(); // warm-up
    std::vector<double> wall, cpu;
    for (int i = 0; i < kRuns; ++i) {
        const double c0 = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        work();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(processCpuMs() - c0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], wall.front(), cpu[cpu.size() / 2]};
}

// The engine's transforms alone: plan, window, and every frame's windowed power spectrum, split
// over the threads the engine uses.
void fftsOnly(std::span<const float> pcm, int log2n, std::size_t hop, std::size_t minFramesPerThread)
{
    const std::size_t n = std::size_t{1} << log2n;
    auto fft = qv::dsp::RealFft::create(log2n);
    std::vector<float> window(n);
    qv::dsp::fillHannNormalized(window);
    const std::size_t frames = (pcm.size() - n) / hop + 1;
    std::vector<qv::dsp::RealFft> ffts;
    ffts.push_back(std::move(*fft));
    const std::size_t threads = qv::audiocore::frameThreads(frames, minFramesPerThread);
    while (ffts.size() < threads)
        ffts.push_back(std::move(*ffts.front().withOwnBuffers()));
    std::vector<std::vector<float>> power(ffts.size(), std::vector<float>(n / 2));
    qv::audiocore::forEachChunk(frames, ffts.size(), [&](std::size_t c, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            ffts[c].windowedPower(pcm.subspan(i * hop, n), window, power[c]);
    });
}

} // namespace

int main()
{
    using signals::midi;
    struct Signal {
        std::string name;
        std::vector<float> pcm;
    };
    std::vector<Signal> inputs;
    inputs.push_back({"clicks 126 bpm + A minor chord",
                      signals::mix(signals::clicks(kWindow, 126.0), signals::chord(kWindow, {midi(57), midi(60), midi(64)}))});
    inputs.push_back({"white noise", signals::noise(kWindow, 1)});
    inputs.push_back({"F# major chord", signals::chord(kWindow, {midi(66), midi(70), midi(73)})});
    inputs.push_back({"silence", signals::silence(kWindow)});

    QuorvelKeyEngine key;
    QuorvelTempoEngine tempo;
    std::printf("90-second window at 22050 Hz (%zu samples), median of %d runs; %u hardware threads\n\n", kWindow,
                kRuns, std::thread::hardware_concurrency());
    std::printf("wall: median (best) ms per window; cpu: ms of all threads; FFT: the engine's transforms alone\n");
    std::printf("%-32s %-6s %15s %9s %8s %15s %7s %10s\n", "signal", "engine", "wall ms", "x realtime", "cpu ms",
                "FFT wall ms", "ratio", "FFT cpu ms");
    auto row = [](const char *name, const char *engine, const Timing &t, const Timing *fft) {
        std::printf("%-32s %-6s %7.2f (%5.2f) %9.0f %8.2f", name, engine, t.wallMs, t.minWallMs,
                    kWindowSeconds * 1000.0 / t.wallMs, t.cpuMs);
        if (fft)
            std::printf(" %7.2f (%5.2f) %7.2f %10.2f", fft->wallMs, fft->minWallMs, t.wallMs / fft->wallMs, fft->cpuMs);
        std::printf("\n");
    };
    for (const Signal &s : inputs) {
        const Timing keyT = measure([&] { (void)key.detectKeyNow(s.pcm); });
        const Timing keyFft = measure([&] { fftsOnly(s.pcm, 13, 4096, 16); });
        const Timing tempoT = measure([&] { (void)tempo.detectTempoNow(s.pcm); });
        const Timing tempoFft = measure([&] { fftsOnly(s.pcm, 10, 128, 512); });
        const auto shared = std::make_shared<const std::vector<float>>(s.pcm);
        const Timing both = measure([&] {
            std::promise<void> k, t;
            key.detectKey(shared, [&](AudioCoreKeyResult) { k.set_value(); });
            tempo.detectTempo(shared, [&](AudioCoreTempoResult) { t.set_value(); });
            k.get_future().wait();
            t.get_future().wait();
        });
        row(s.name.c_str(), "key", keyT, &keyFft);
        row("", "tempo", tempoT, &tempoFft);
        row("", "both", both, nullptr);
    }
    return 0;
}
