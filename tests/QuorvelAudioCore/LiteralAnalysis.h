#pragma once

#include "QuorvelAudioCore/AudioCoreResults.h"

#include <span>

// A plain, step-by-step transcription of the key and tempo algorithms: one loop per step, the
// documented order of operations and precisions, no shortcuts. The library's optimised engines
// must give exactly these results, bit for bit.
namespace literal {

qv::audiocore::AudioCoreKeyResult detectKey(std::span<const float> pcm);
qv::audiocore::AudioCoreTempoResult detectTempo(std::span<const float> pcm);

} // namespace literal
