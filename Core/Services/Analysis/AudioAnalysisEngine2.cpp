#include "Core/Services/Analysis/AudioAnalysisEngine2.h"

#include <QElapsedTimer>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace qv {

using namespace qv::audiocore;

namespace {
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
} // namespace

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

CamelotKey camelotKeyFor(std::int64_t camelotNumber, bool isMinor)
{
    if (camelotNumber >= 1 && camelotNumber <= 12)
        return CamelotKey{camelotNumber, isMinor ? CamelotKey::Mode::a : CamelotKey::Mode::b};
    return CamelotKey{8, CamelotKey::Mode::b};
}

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

QCoro::Task<TempoResult> TempoDetector::detectTempo(SharedPcm pcm)
{
    QFuture<AudioCoreTempoResult> future = detectTempoFuture(engine, std::move(pcm));
    const AudioCoreTempoResult result = co_await future;
    co_return tempoResultFrom(result);
}

QCoro::Task<KeyResult> KeyDetector::detectKey(SharedPcm pcm)
{
    QFuture<AudioCoreKeyResult> future = detectKeyFuture(engine, std::move(pcm));
    const AudioCoreKeyResult result = co_await future;
    co_return keyResultFrom(result);
}

AudioAnalysisEngine2::AudioAnalysisEngine2()
    : decoder(std::make_unique<AudioDecoder>()),
      tempoDetector(std::make_unique<TempoDetector>()),
      keyDetector(std::make_unique<KeyDetector>())
{
}

QCoro::Task<AudioAnalysisResult2> AudioAnalysisEngine2::analyze(QUrl url, AnalysisTiming *timing,
                                                                std::shared_ptr<qv::media::MediaFile> opened)
{
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<AudioDecoder::Decoded> decodeTask = decoder->decode(url, kWindowSeconds, std::move(opened));
    AudioDecoder::Decoded decoded = co_await std::move(decodeTask);
    const double decodeMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();

    auto pcm = std::make_shared<const std::vector<float>>(std::move(decoded.pcm));
    // Both detections are queued before either is awaited, so the two engines work at once.
    QCoro::Task<TempoResult> tempoTask = tempoDetector->detectTempo(pcm);
    QCoro::Task<KeyResult> keyTask = keyDetector->detectKey(pcm);
    const TempoResult tempo = co_await std::move(tempoTask);
    const KeyResult key = co_await std::move(keyTask);
    if (timing) {
        timing->decodeMilliseconds = decodeMs;
        timing->analysisMilliseconds = double(clock.nsecsElapsed()) / 1e6;
    }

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
    co_return result;
}

} // namespace qv
