/*
 * Turns the tempo and key engines' completion callbacks into futures and coroutine tasks, maps
 * their results into TempoResult and KeyResult, and runs one whole analysis. analyzeNow decodes a
 * window of the file once, gives the same shared samples to both detectors, blocks on both
 * futures, then fills an AudioAnalysisResult2. analyze runs analyzeNow on the decoder's threads
 * and copies the timing back once the awaiting coroutine resumes. awaitCompletion picks a future
 * path off the main thread and a handoff path on it.
 */
#include "Core/Services/Analysis/AudioAnalysisEngine2.h"

#include "Platform/Async.h"

#include <QElapsedTimer>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace qv {

using namespace qv::audiocore;

namespace {
// The promise is a shared_ptr so it outlives this call. It is started before the engine receives
// the completion, so a result reported at once goes into a running future.
template <typename Result, typename Start>
QFuture<Result> futureFromCompletion(Start start)
{
    // The promise travels with the completion, which the engine always calls exactly once.
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    start([promise](Result result) {
        promise->addResult(std::move(result));
        promise->finish();
    });
    return future;
}
// A coroutine wrapper, so a QFuture can be returned where a QCoro::Task is expected and awaited
// through qcoro.
template <typename Result>
QCoro::Task<Result> awaitFuture(QFuture<Result> future)
{
    Result result = co_await future;
    co_return result;
}

// Starts a detection and returns a task that resumes the awaiting coroutine on its own thread
// with the result. On the main thread the engine's worker hands the result over without a lock
// (a future's result would make the main thread wait for the worker that is reporting it).
template <typename Result, typename Start>
QCoro::Task<Result> awaitCompletion(Start start)
{
    // Without an application object, or off the main thread, the future path is used.
    if (!QCoreApplication::instance() || !qv::isMainThread())
        return awaitFuture(futureFromCompletion<Result>(std::move(start)));
    // The handoff is shared with the completion; the result is boxed in a shared_ptr before
    // complete is called.
    auto handoff = std::make_shared<qv::detail::Handoff<Result>>();
    start([handoff](Result result) {
        handoff->outcome.value = std::make_shared<Result>(std::move(result));
        qv::detail::Handoff<Result>::complete(handoff);
    });
    return qv::detail::awaitHandoff(std::move(handoff));
}
} // namespace

// start runs inside futureFromCompletion, so the engine reference is used only during this call;
// the samples are moved into the lambda.
QFuture<AudioCoreKeyResult> detectKeyFuture(QuorvelKeyEngine &engine, SharedPcm pcm)
{
    return futureFromCompletion<AudioCoreKeyResult>(
        [&engine, pcm = std::move(pcm)](auto completion) { engine.detectKey(pcm, std::move(completion)); });
}

QFuture<AudioCoreTempoResult> detectTempoFuture(QuorvelTempoEngine &engine, SharedPcm pcm)
{
    return futureFromCompletion<AudioCoreTempoResult>(
        [&engine, pcm = std::move(pcm)](auto completion) { engine.detectTempo(pcm, std::move(completion)); });
}

// Example: (5, true) gives 5A and (5, false) gives 5B; 0 or 13 gives 8B whatever isMinor says.
CamelotKey camelotKeyFor(std::int64_t camelotNumber, bool isMinor)
{
    if (camelotNumber >= 1 && camelotNumber <= 12)
        return CamelotKey{camelotNumber, isMinor ? CamelotKey::Mode::a : CamelotKey::Mode::b};
    return CamelotKey{8, CamelotKey::Mode::b};
}

// Copies the bpm, the confidence and every candidate in the engine's order.
TempoResult tempoResultFrom(const AudioCoreTempoResult &result)
{
    TempoResult mapped;
    mapped.bpm = result.bpm();
    mapped.confidence = result.confidence();
    mapped.candidates.reserve(result.candidates().size());
    for (const auto &candidate : result.candidates())
        mapped.candidates.push_back({candidate.bpm(), candidate.score(), candidate.confidence()});
    return mapped;
}

// Each candidate's position also goes through camelotKeyFor, so out-of-range candidates become 8B
// as well; the musical key is derived from that position.
KeyResult keyResultFrom(const AudioCoreKeyResult &result)
{
    KeyResult mapped;
    mapped.camelotKey = camelotKeyFor(result.camelotNumber(), result.isMinor());
    mapped.musicalKey = mapped.camelotKey.musicalKey();
    mapped.confidence = result.confidence();
    mapped.candidates.reserve(result.candidates().size());
    for (const auto &candidate : result.candidates()) {
        const CamelotKey position = camelotKeyFor(candidate.camelotNumber(), candidate.isMinor());
        mapped.candidates.push_back({position.musicalKey(), position, candidate.correlation()});
    }
    return mapped;
}

// The result is mapped after the coroutine resumes, on the awaiting thread.
QCoro::Task<TempoResult> TempoDetector::detectTempo(SharedPcm pcm)
{
    auto task = awaitCompletion<AudioCoreTempoResult>(
        [this, pcm = std::move(pcm)](auto completion) { engine.detectTempo(pcm, std::move(completion)); });
    const AudioCoreTempoResult result = co_await std::move(task);
    co_return tempoResultFrom(result);
}

QFuture<AudioCoreTempoResult> TempoDetector::detect(SharedPcm pcm)
{
    return detectTempoFuture(engine, std::move(pcm));
}

QFuture<AudioCoreKeyResult> KeyDetector::detect(SharedPcm pcm)
{
    return detectKeyFuture(engine, std::move(pcm));
}

QCoro::Task<KeyResult> KeyDetector::detectKey(SharedPcm pcm)
{
    auto task = awaitCompletion<AudioCoreKeyResult>(
        [this, pcm = std::move(pcm)](auto completion) { engine.detectKey(pcm, std::move(completion)); });
    const AudioCoreKeyResult result = co_await std::move(task);
    co_return keyResultFrom(result);
}

AudioAnalysisEngine2::AudioAnalysisEngine2()
    : decoder(std::make_unique<AudioDecoder>()),
      tempoDetector(std::make_unique<TempoDetector>()),
      keyDetector(std::make_unique<KeyDetector>())
{
}

// Timed holds the worker's own timing, so the caller's pointer is written only on the awaiting
// side. The lambda is mutable so that opened can be moved out of it.
QCoro::Task<AudioAnalysisResult2> AudioAnalysisEngine2::analyze(QUrl url, AnalysisTiming *timing,
                                                                std::shared_ptr<qv::media::MediaFile> opened)
{
    struct Timed {
        AudioAnalysisResult2 result;
        AnalysisTiming timing;
    };
    auto work = [this, url, opened = std::move(opened)]() mutable {
        Timed timed;
        timed.result = analyzeNow(url, &timed.timing, std::move(opened));
        return timed;
    };
    auto task = qv::runOn(decoder->threads(), std::move(work));
    Timed timed = co_await std::move(task);
    // A null timing pointer skips the copy.
    if (timing)
        *timing = timed.timing;
    co_return std::move(timed.result);
}

AudioAnalysisResult2 AudioAnalysisEngine2::analyzeNow(const QUrl &url, AnalysisTiming *timing,
                                                      std::shared_ptr<qv::media::MediaFile> opened)
{
    QElapsedTimer clock;
    // The clock is restarted after decoding, so analysisMilliseconds covers only the detections
    // and their mapping.
    clock.start();
    AudioDecoder::Decoded decoded = decoder->decodeAnalysisPCM(url, kWindowSeconds, {}, std::move(opened));
    const double decodeMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();

    // One const vector is shared, so both engines read the same samples without a copy.
    auto pcm = std::make_shared<const std::vector<float>>(std::move(decoded.pcm));
    // Both detections are queued before either is awaited, so the two engines work at once.
    // This thread waits for them; the engines' workers never wait for it.
    QFuture<AudioCoreTempoResult> tempoFuture = tempoDetector->detect(pcm);
    QFuture<AudioCoreKeyResult> keyFuture = keyDetector->detect(pcm);
    // result() blocks until the tempo engine reports. Key detection has been running meanwhile and
    // is waited for next.
    const TempoResult tempo = tempoResultFrom(tempoFuture.result());
    const KeyResult key = keyResultFrom(keyFuture.result());
    if (timing) {
        timing->decodeMilliseconds = decodeMs;
        timing->analysisMilliseconds = double(clock.nsecsElapsed()) / 1e6;
    }

    // Combines the decoded duration with the mapped tempo and key results, candidates included.
    AudioAnalysisResult2 result;
    result.url = url;
    result.durationSeconds = decoded.totalDuration;
    result.bpm = tempo.bpm;
    result.bpmConfidence = tempo.confidence;
    result.musicalKey = key.musicalKey;
    result.camelotKey = key.camelotKey;
    result.keyConfidence = key.confidence;
    result.tempoCandidates = tempo.candidates;
    result.keyCandidates = key.candidates;
    return result;
}

} // namespace qv
