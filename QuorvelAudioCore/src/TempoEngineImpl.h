#pragma once

#include "QuorvelAudioCore/AudioCoreResults.h"

#include <cstdint>
#include <span>

namespace qv::audiocore {

// The tempo algorithm's fixed parameters and its computation. Immutable after construction.
class TempoEngineImpl {
public:
    const double sampleRate = 22050.0;
    const std::int64_t fftSize = 1024;
    const std::int64_t hopSize = 128;
    const double minBPM = 50.0;
    const double maxBPM = 220.0;

    struct InternalCandidate {
        double bpm;
        double score;
        double confidence;
    };

    AudioCoreTempoResult detectTempo(std::span<const float> pcm) const;
};

} // namespace qv::audiocore
