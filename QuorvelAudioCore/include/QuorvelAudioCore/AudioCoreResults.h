#pragma once

#include "QuorvelAudioCore/Export.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qv::audiocore {

// Plain value results of the key and tempo engines. The library fills them; callers read them
// through the accessors. Fields are listed in their declaration order.

class QUORVELAUDIOCORE_EXPORT AudioCoreKeyCandidate {
public:
    AudioCoreKeyCandidate() = default;
    AudioCoreKeyCandidate(std::int64_t camelotNumber, bool isMinor, double correlation)
        : m_camelotNumber(camelotNumber), m_isMinor(isMinor), m_correlation(correlation) {}

    // Camelot wheel number of the candidate key, 1 to 12.
    std::int64_t camelotNumber() const { return m_camelotNumber; }
    // True for a minor key (wheel letter A).
    bool isMinor() const { return m_isMinor; }
    // Correlation of the pitch-class profile with the key's template (minor keys carry a bias).
    double correlation() const { return m_correlation; }

    friend bool operator==(const AudioCoreKeyCandidate &, const AudioCoreKeyCandidate &) = default;

private:
    std::int64_t m_camelotNumber = 8;
    bool m_isMinor = false;
    double m_correlation = 0.0;
};

class QUORVELAUDIOCORE_EXPORT AudioCoreKeyResult {
public:
    AudioCoreKeyResult() = default;
    AudioCoreKeyResult(std::int64_t camelotNumber, bool isMinor, double confidence,
                       std::vector<AudioCoreKeyCandidate> candidates)
        : m_camelotNumber(camelotNumber), m_isMinor(isMinor), m_confidence(confidence),
          m_candidates(std::move(candidates)) {}

    std::int64_t camelotNumber() const { return m_camelotNumber; }
    bool isMinor() const { return m_isMinor; }
    // 0.0 to 1.0.
    double confidence() const { return m_confidence; }
    // All 24 keys, best first; empty only for input too short to hold one analysis frame.
    const std::vector<AudioCoreKeyCandidate> &candidates() const { return m_candidates; }

    friend bool operator==(const AudioCoreKeyResult &, const AudioCoreKeyResult &) = default;

private:
    std::int64_t m_camelotNumber = 8;
    bool m_isMinor = false;
    double m_confidence = 0.0;
    std::vector<AudioCoreKeyCandidate> m_candidates;
};

class QUORVELAUDIOCORE_EXPORT AudioCoreTempoCandidate {
public:
    AudioCoreTempoCandidate() = default;
    AudioCoreTempoCandidate(double bpm, double score, double confidence)
        : m_bpm(bpm), m_score(score), m_confidence(confidence) {}

    // Candidate tempo in beats per minute, 50.0 to 220.0.
    double bpm() const { return m_bpm; }
    // Periodicity score of the candidate.
    double score() const { return m_score; }
    // Score relative to the best candidate's score, at most 1.0.
    double confidence() const { return m_confidence; }

    friend bool operator==(const AudioCoreTempoCandidate &, const AudioCoreTempoCandidate &) = default;

private:
    double m_bpm = 0.0;
    double m_score = 0.0;
    double m_confidence = 0.0;
};

class QUORVELAUDIOCORE_EXPORT AudioCoreTempoResult {
public:
    AudioCoreTempoResult() = default;
    AudioCoreTempoResult(double bpm, double confidence, std::vector<AudioCoreTempoCandidate> candidates)
        : m_bpm(bpm), m_confidence(confidence), m_candidates(std::move(candidates)) {}

    // Detected tempo, unrounded; 120.0 with confidence 0.0 means no tempo was found.
    double bpm() const { return m_bpm; }
    double confidence() const { return m_confidence; }
    // At most 5, best first.
    const std::vector<AudioCoreTempoCandidate> &candidates() const { return m_candidates; }

    friend bool operator==(const AudioCoreTempoResult &, const AudioCoreTempoResult &) = default;

private:
    double m_bpm = 120.0;
    double m_confidence = 0.0;
    std::vector<AudioCoreTempoCandidate> m_candidates;
};

} // namespace qv::audiocore
