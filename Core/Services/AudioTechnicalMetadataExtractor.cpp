#include "Core/Services/AudioTechnicalMetadataExtractor.h"

#include "Platform/FileUrl.h"
#include "Platform/Logging.h"
#include "Platform/MediaFile.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <QThread>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {

namespace {
double millisecondsSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}
} // namespace

AudioTechnicalMetadataExtractor::AudioTechnicalMetadataExtractor()
    : engine2(std::make_unique<AudioAnalysisEngine2>())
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

struct AudioTechnicalMetadataExtractor::Batch {
    QList<QUrl> urls;
    std::vector<std::optional<AudioTechnicalMetadataResult>> results;
    qsizetype next = 0;
};

QCoro::Task<QList<AudioTechnicalMetadataResult>> AudioTechnicalMetadataExtractor::analyze(QList<QUrl> urls)
{
    // A few readers take the files in input order, each the next one not yet taken, and every
    // result goes to its file's place: the list comes back in input order whichever file
    // finished first.
    // The places and the list of results are made on a pool thread: for a large import they are
    // megabytes, and filling fresh memory is a long step for the awaiting thread.
    auto batch = std::make_shared<Batch>();
    auto sizing = qv::runOn(qv::cpuPool(), [count = size_t(urls.size())] {
        std::vector<std::optional<AudioTechnicalMetadataResult>> places(count);
        return places;
    });
    batch->results = co_await std::move(sizing);
    batch->urls = std::move(urls);
    const qsizetype lanes = std::min<qsizetype>(std::max(1, QThread::idealThreadCount()), batch->urls.size());
    std::vector<QCoro::Task<>> readers;
    readers.reserve(size_t(lanes));
    for (qsizetype i = 0; i < lanes; ++i)
        readers.push_back(analyzeInTurn(batch));
    for (QCoro::Task<> &reader : readers)
        co_await std::move(reader);

    auto joining = qv::runOn(qv::cpuPool(), [places = std::move(batch->results)]() mutable {
        QList<AudioTechnicalMetadataResult> results;
        results.reserve(qsizetype(places.size()));
        for (std::optional<AudioTechnicalMetadataResult> &result : places)
            results.append(std::move(*result));
        places = {};
        return results;
    });
    QList<AudioTechnicalMetadataResult> results = co_await std::move(joining);
    co_return results;
}

QCoro::Task<> AudioTechnicalMetadataExtractor::analyzeInTurn(std::shared_ptr<Batch> batch)
{
    while (batch->next < batch->urls.size()) {
        const qsizetype index = batch->next++;
        QCoro::Task<AudioTechnicalMetadataResult> task = analyzeFile(batch->urls.at(index));
        batch->results[size_t(index)] = co_await std::move(task);
    }
}

struct AudioTechnicalMetadataExtractor::Measured {
    AudioTechnicalMetadataResult result;
    FileTiming timing;
};

QCoro::Task<AudioTechnicalMetadataResult> AudioTechnicalMetadataExtractor::analyzeFile(QUrl url)
{
    // Every step of a file runs on one reader thread, which waits for the engines itself: the
    // awaiting coroutine resumes once per file, not between the steps.
    auto task = qv::runOn(m_readers, [this, url] { return measureNow(url); });
    Measured measured = co_await std::move(task);
    if (m_timingObserver)
        m_timingObserver(url, measured.timing);
    co_return std::move(measured.result);
}

AudioTechnicalMetadataExtractor::Measured AudioTechnicalMetadataExtractor::measureNow(const QUrl &url)
{
    // Files are opened with the user's own rights: no access scope to begin or end here.
    Measured measured{{url, std::nullopt}, {}};
    AudioTechnicalMetadataResult &result = measured.result;
    FileTiming &timing = measured.timing;
    QElapsedTimer clock;
    clock.start();

    std::optional<qv::media::MediaFacts> facts;
    // Opened and probed once: the analysis decodes from the same opened file.
    std::shared_ptr<qv::media::MediaFile> opened;
    try {
        opened = std::shared_ptr<qv::media::MediaFile>(qv::media::MediaFile::open(qv::localPathBytes(url)));
        facts = opened->facts();
    } catch (...) {
        // Unreadable or not media: the file gets no analysis; the import counts it.
        qv::logCaught(qv::lcAnalysis(), "Reading the technical metadata");
    }
    timing.readMilliseconds = millisecondsSince(clock);
    if (!facts || !facts->audio)
        return measured;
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
        primary = engine2->analyzeNow(url, &primaryTiming, std::move(opened));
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
            applyFallbackResult(analysis, AudioAnalyzerEngine::analyzeNow(url));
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
    return measured;
}

} // namespace qv
