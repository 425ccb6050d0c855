#pragma once

#include "QuorvelAudioCore/AudioCoreResults.h"
#include "QuorvelAudioCore/Export.h"

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace qv {
class SerialThread;
}

namespace qv::audiocore {

class KeyEngineImpl;

// Estimates the musical key of mono 32-bit float samples at 22050 Hz.
//
// Each engine owns one serial worker thread: detections on one engine run one after the other,
// in the order they were submitted; two engines run in parallel. The engine holds no state that
// changes between calls, so equal samples always give equal results. Destroying the engine runs
// the detections already queued to completion first (every completion is called), then joins its
// worker. Do not destroy an engine from inside one of its own completions.
class QUORVELAUDIOCORE_EXPORT QuorvelKeyEngine {
public:
    // The sample rate, in hertz, that the algorithm assumes. Nothing checks it.
    static constexpr double sampleRate = 22050.0;

    using Completion = std::function<void(AudioCoreKeyResult)>;

    QuorvelKeyEngine();
    ~QuorvelKeyEngine();
    QuorvelKeyEngine(const QuorvelKeyEngine &) = delete;
    QuorvelKeyEngine &operator=(const QuorvelKeyEngine &) = delete;

    // Queues a detection and returns at once. The samples are only read and stay alive through the
    // shared pointer until the detection has finished. `completion` runs on the engine's worker
    // thread with the finished result; an exception it throws is swallowed. A null `pcm` counts as
    // no samples. Never fails.
    void detectKey(std::shared_ptr<const std::vector<float>> pcm, Completion completion);

    // The same detection, computed on the calling thread (tests, benchmarks, tools). It does not
    // wait for queued work and may overlap with it.
    AudioCoreKeyResult detectKeyNow(std::span<const float> pcm) const;

private:
    std::shared_ptr<const KeyEngineImpl> m_impl;
    std::unique_ptr<qv::SerialThread> m_worker;
};

} // namespace qv::audiocore
