#include "Core/Services/AudioTechnicalMetadataExtractor.h"

#include "Platform/FileUrl.h"
#include "Platform/Logging.h"
#include "Platform/MediaFile.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cmath>

namespace {
double millisecondsSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}
} // namespace

AudioTechnicalMetadataExtractor::AudioTechnicalMetadataExtractor()
    : engine2(std::make_unique<AudioAnalysisEngine2>()), legacyAnalyzer(std::make_unique<AudioAnalyzerEngine>())
{
}

AudioCodec AudioTechnicalMetadataExtractor::codec(const QUrl &url, const QString &fourCharacterCode)
{
    if (fourCharacterCode == QLatin1String(".mp3"))
        return AudioCodec::mp3;
    if (fourCharacterCode == QLatin1String("aac "))
        return AudioCodec::aac;
    if (fourCharacterCode == QLatin1String("alac"))
        return AudioCodec::alac;
    if (fourCharacterCode == QLatin1String("flac"))
        return AudioCodec::flac;
    return codecFromFileExtension(url);
}

AudioCodec AudioTechnicalMetadataExtractor::codecFromFileExtension(const QUrl &url)
{
    const QString extension = QFileInfo(url.path()).suffix().toLower();
    if (extension == QLatin1String("wav") || extension == QLatin1String("wave"))
        return AudioCodec::wav;
    if (extension == QLatin1String("aif") || extension == QLatin1String("aiff"))
        return AudioCodec::aiff;
    if (extension == QLatin1String("flac"))
        return AudioCodec::flac;
    if (extension == QLatin1String("alac"))
        return AudioCodec::alac;
    if (extension == QLatin1String("mp3"))
        return AudioCodec::mp3;
    if (extension == QLatin1String("aac"))
        return AudioCodec::aac;
    if (extension == QLatin1String("m4a"))
        return AudioCodec::m4a;
    return AudioCodec::unknown;
}

std::optional<qint64> AudioTechnicalMetadataExtractor::bitrateFromDataRate(double bitsPerSecond)
{
    if (!(bitsPerSecond > 0) || !std::isfinite(bitsPerSecond) || bitsPerSecond >= 9.2e18)
        return std::nullopt;
    return qint64(std::round(bitsPerSecond));
}

void AudioTechnicalMetadataExtractor::applyFallbackResult(AudioAnalysis &analysis,
                                                          const AudioAnalyzerEngine::AnalysisResult &fallback)
{
    analysis.bpm = fallback.bpm ? std::optional<double>(double(*fallback.bpm)) : std::nullopt;
    analysis.musicalKey.reset();
    analysis.camelotKey.reset();
    if (fallback.keyName) {
        if (const auto key = musicalKeyFromRawValue(*fallback.keyName)) {
            analysis.musicalKey = *key;
            analysis.camelotKey = CamelotKey::fromMusicalKey(*key);
        }
    }
    analysis.bpmConfidence = 0;
    analysis.keyConfidence = 0;
}

QCoro::Task<QList<AudioTechnicalMetadataResult>> AudioTechnicalMetadataExtractor::analyze(QList<QUrl> urls)
{
    QList<AudioTechnicalMetadataResult> results;
    results.reserve(urls.size());
    for (qsizetype i = 0; i < urls.size(); ++i) {
        QCoro::Task<AudioTechnicalMetadataResult> task = analyzeFile(urls.at(i));
        results.append(co_await std::move(task));
    }
    co_return results;
}

QCoro::Task<AudioTechnicalMetadataResult> AudioTechnicalMetadataExtractor::analyzeFile(QUrl url)
{
    // Files are opened with the user's own rights: no access scope to begin or end here.
    AudioTechnicalMetadataResult result{url, std::nullopt};
    FileTiming timing;
    QElapsedTimer clock;
    clock.start();

    std::optional<qv::media::MediaFacts> facts;
    try {
        const QByteArray path = qv::localPathBytes(url);
        auto read = [path] { return qv::media::readMediaFacts(path); };
        auto task = qv::runOn(m_executor, std::move(read));
        facts = co_await std::move(task);
    } catch (...) {
        // Unreadable or not media: the file gets no analysis; the import counts it.
        qv::logCaught(qv::lcAnalysis(), "Reading the technical metadata");
    }
    timing.readMilliseconds = millisecondsSince(clock);
    if (!facts || !facts->audio) {
        if (m_timingObserver)
            m_timingObserver(url, timing);
        co_return result;
    }
    const qv::media::AudioStreamFacts &stream = *facts->audio;

    AudioAnalysis analysis;
    analysis.bitrate = bitrateFromDataRate(stream.estimatedDataRate);
    if (stream.sampleRate > 0)
        analysis.sampleRate = stream.sampleRate;
    if (stream.channels > 0)
        analysis.channels = stream.channels;
    analysis.codec = codec(url, stream.codecCode);

    clock.restart();
    std::optional<AudioAnalysisResult2> primary;
    AnalysisTiming primaryTiming;
    try {
        QCoro::Task<AudioAnalysisResult2> task = engine2->analyze(url, &primaryTiming);
        primary = co_await std::move(task);
    } catch (...) {
        // The main analysis could not decode the file; the fallback below takes over.
        qv::logCaught(qv::lcAnalysis(), "The main analysis");
    }
    if (primary) {
        analysis.bpm = primary->bpm;
        analysis.bpmConfidence = primary->bpmConfidence;
        analysis.musicalKey = primary->musicalKey;
        analysis.camelotKey = primary->camelotKey;
        analysis.keyConfidence = primary->keyConfidence;
        analysis.duration = primary->durationSeconds;
        timing.decodeMilliseconds = primaryTiming.decodeMilliseconds;
        timing.analysisMilliseconds = primaryTiming.analysisMilliseconds;
    } else {
        timing.usedFallback = true;
        analysis.duration = facts->durationSeconds;
        try {
            QCoro::Task<AudioAnalyzerEngine::AnalysisResult> task = legacyAnalyzer->analyze(url);
            const AudioAnalyzerEngine::AnalysisResult fallback = co_await std::move(task);
            applyFallbackResult(analysis, fallback);
        } catch (...) {
            // Neither analysis could read the file: no tempo, no key.
            qv::logCaught(qv::lcAnalysis(), "The fallback analysis");
        }
        analysis.bpmConfidence = 0;
        analysis.keyConfidence = 0;
        timing.analysisMilliseconds = millisecondsSince(clock);
    }
    if (!std::isfinite(analysis.duration) || analysis.duration < 0)
        analysis.duration = 0;
    result.analysis = analysis;
    if (m_timingObserver)
        m_timingObserver(url, timing);
    co_return result;
}
