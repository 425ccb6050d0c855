#include "QuorvelAudioCore/QuorvelTempoEngine.h"

#include "TempoEngineImpl.h"
#include "Platform/Dsp/SerialThread.h"

#include <new>

namespace qv::audiocore {

QuorvelTempoEngine::QuorvelTempoEngine()
    : m_impl(std::make_shared<const TempoEngineImpl>()),
      m_worker(std::make_unique<qv::SerialThread>())
{
}

// The worker goes first: it finishes the queued detections, which use m_impl.
QuorvelTempoEngine::~QuorvelTempoEngine() { m_worker.reset(); }

void QuorvelTempoEngine::detectTempo(std::shared_ptr<const std::vector<float>> pcm, Completion completion)
{
    m_worker->submit([impl = m_impl, pcm = std::move(pcm), completion = std::move(completion)] {
        AudioCoreTempoResult result = pcm ? impl->detectTempo(*pcm) : impl->detectTempo({});
        if (!completion)
            return;
        try {
            completion(std::move(result));
        } catch (...) {
            // A completion's failure is the caller's own; the worker goes on with the next call.
        }
    });
}

AudioCoreTempoResult QuorvelTempoEngine::detectTempoNow(std::span<const float> pcm) const
{
    return m_impl->detectTempo(pcm);
}

} // namespace qv::audiocore
