#pragma once

#include "QuorvelAudioCore/AudioCoreResults.h"

#include <cstdint>
#include <span>

namespace qv::audiocore {

// The key algorithm's fixed parameters and its computation. Immutable after construction: one
// object serves any number of calls, from any thread.
class KeyEngineImpl {
public:
    const double sampleRate = 22050.0;
    const std::int64_t fftSize = 8192;
    const std::int64_t hopSize = 4096;
    const std::int64_t halfFFT = 4096;
    const double minFreq = 55.0;
    const double maxFreq = 2000;
    const std::int64_t harmonics = 6;
    const double minorBias = 1.07;
    static constexpr std::int64_t majorCamelot[12] = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};
    static constexpr std::int64_t minorCamelot[12] = {5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10};

    struct InternalCandidate {
        std::int64_t camelotNumber;
        bool isMinor;
        double correlation;
    };

    AudioCoreKeyResult detectKey(std::span<const float> pcm) const;
};

} // namespace qv::audiocore
