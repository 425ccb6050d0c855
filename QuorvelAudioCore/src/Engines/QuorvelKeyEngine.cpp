#include "QuorvelAudioCore/QuorvelKeyEngine.h"

#include "KeyEngineImpl.h"
#include "Platform/Dsp/SerialThread.h"

#include <new>

namespace qv::audiocore {

QuorvelKeyEngine::QuorvelKeyEngine()
    : m_impl(std::make_shared<const KeyEngineImpl>()),
      m_worker(std::make_unique<qv::SerialThread>())
{
}

// The worker goes first: it finishes the queued detections, which use m_impl.
QuorvelKeyEngine::~QuorvelKeyEngine() { m_worker.reset(); }

void QuorvelKeyEngine::detectKey(std::shared_ptr<const std::vector<float>> pcm, Completion completion)
{
    m_worker->submit([impl = m_impl, pcm = std::move(pcm), completion = std::move(completion)] {
        AudioCoreKeyResult result = pcm ? impl->detectKey(*pcm) : impl->detectKey({});
        if (!completion)
            return;
        try {
            completion(std::move(result));
        } catch (...) {
            // A completion's failure is the caller's own; the worker goes on with the next call.
        }
    });
}

AudioCoreKeyResult QuorvelKeyEngine::detectKeyNow(std::span<const float> pcm) const
{
    return m_impl->detectKey(pcm);
}

} // namespace qv::audiocore
