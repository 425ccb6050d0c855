#pragma once

#include "Core/Models/MusicalKey.h"
#include "Core/Services/Analysis/AudioDecoder.h"

#include <QFuture>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <QuorvelAudioCore/QuorvelKeyEngine.h>
#include <QuorvelAudioCore/QuorvelTempoEngine.h>

#include <memory>
#include <vector>

namespace qv {

struct TempoCandidate {
    double bpm = 0;
    double score = 0;
    double confidence = 0;
    friend bool operator==(const TempoCandidate &, const TempoCandidate &) = default;
};

struct TempoResult {
    double bpm = 120;
    double confidence = 0;
    std::vector<TempoCandidate> candidates;
    friend bool operator==(const TempoResult &, const TempoResult &) = default;
};

struct KeyCandidate {
    MusicalKey musicalKey = MusicalKey::cMajor;
    CamelotKey camelotKey;
    double correlation = 0;
    friend bool operator==(const KeyCandidate &, const KeyCandidate &) = default;
};

struct KeyResult {
    MusicalKey musicalKey = MusicalKey::cMajor;
    CamelotKey camelotKey;
    double confidence = 0;
    std::vector<KeyCandidate> candidates;
    friend bool operator==(const KeyResult &, const KeyResult &) = default;
};

// Shared, read-only samples handed to both engines at once.
using SharedPcm = std::shared_ptr<const std::vector<float>>;

// The engines report through completion callbacks on their own worker threads; these turn one
// detection into a future that a coroutine can await on its own thread.
QFuture<qv::audiocore::AudioCoreKeyResult> detectKeyFuture(qv::audiocore::QuorvelKeyEngine &engine, SharedPcm pcm);
QFuture<qv::audiocore::AudioCoreTempoResult> detectTempoFuture(qv::audiocore::QuorvelTempoEngine &engine, SharedPcm pcm);

// The position a key engine result names; a number outside 1…12 is read as 8B (C major).
CamelotKey camelotKeyFor(std::int64_t camelotNumber, bool isMinor);
TempoResult tempoResultFrom(const qv::audiocore::AudioCoreTempoResult &result);
KeyResult keyResultFrom(const qv::audiocore::AudioCoreKeyResult &result);

class TempoDetector {
public:
    QCoro::Task<TempoResult> detectTempo(SharedPcm pcm);
    // The engine's result as a future, for a worker thread that waits for it.
    QFuture<qv::audiocore::AudioCoreTempoResult> detect(SharedPcm pcm);

private:
    qv::audiocore::QuorvelTempoEngine engine;
};

class KeyDetector {
public:
    QCoro::Task<KeyResult> detectKey(SharedPcm pcm);
    // The engine's result as a future, for a worker thread that waits for it.
    QFuture<qv::audiocore::AudioCoreKeyResult> detect(SharedPcm pcm);

private:
    qv::audiocore::QuorvelKeyEngine engine;
};

struct AudioAnalysisResult2 {
    QUrl url;
    double durationSeconds = 0;
    double bpm = 120;
    double bpmConfidence = 0;
    MusicalKey musicalKey = MusicalKey::cMajor;
    CamelotKey camelotKey;
    double keyConfidence = 0;
    std::vector<TempoCandidate> tempoCandidates;
    std::vector<KeyCandidate> keyCandidates;
};

// Where the time of one analysis went, for tools and benchmarks.
struct AnalysisTiming {
    double decodeMilliseconds = 0;
    double analysisMilliseconds = 0;
};

// Tempo and key of one file: the middle 90 seconds, decoded once, go to both engines at the
// same time. One instance (and so one engine of each kind) serves the whole process.
class AudioAnalysisEngine2 {
public:
    static constexpr double kWindowSeconds = 90;

    AudioAnalysisEngine2();
    // Fails only with the decoder's errors; then no detection runs. `opened`: the file already
    // opened by the caller (see AudioDecoder::decodeAnalysisPCM).
    // The whole analysis runs on a worker thread and the awaiting coroutine resumes once, with
    // its result.
    QCoro::Task<AudioAnalysisResult2> analyze(QUrl url, AnalysisTiming *timing = nullptr,
                                              std::shared_ptr<qv::media::MediaFile> opened = {});
    // The same on the calling thread, which waits for the engines meanwhile: never the main
    // thread. Safe to call from several threads at once.
    AudioAnalysisResult2 analyzeNow(const QUrl &url, AnalysisTiming *timing = nullptr,
                                    std::shared_ptr<qv::media::MediaFile> opened = {});

private:
    std::unique_ptr<AudioDecoder> decoder;
    std::unique_ptr<TempoDetector> tempoDetector;
    std::unique_ptr<KeyDetector> keyDetector;
};

} // namespace qv
