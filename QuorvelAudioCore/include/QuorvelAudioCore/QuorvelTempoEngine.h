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

class TempoEngineImpl;

// Estimates the tempo of mono 32-bit float samples at 22050 Hz.
//
// Threading and lifetime as for QuorvelKeyEngine: one serial worker per engine, queued detections
// complete before the destructor returns.
class QUORVELAUDIOCORE_EXPORT QuorvelTempoEngine {
public:
    // The sample rate, in hertz, that the algorithm assumes. Nothing checks it.
    static constexpr double sampleRate = 22050.0;

    using Completion = std::function<void(AudioCoreTempoResult)>;

    QuorvelTempoEngine();
    ~QuorvelTempoEngine();
    QuorvelTempoEngine(const QuorvelTempoEngine &) = delete;
    QuorvelTempoEngine &operator=(const QuorvelTempoEngine &) = delete;

    // Queues a detection and returns at once; see QuorvelKeyEngine::detectKey.
    void detectTempo(std::shared_ptr<const std::vector<float>> pcm, Completion completion);

    // The same detection, computed on the calling thread.
    AudioCoreTempoResult detectTempoNow(std::span<const float> pcm) const;

private:
    std::shared_ptr<const TempoEngineImpl> m_impl;
    std::unique_ptr<qv::SerialThread> m_worker;
};

} // namespace qv::audiocore
