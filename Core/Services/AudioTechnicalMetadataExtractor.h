#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Services/Analysis/AudioAnalysisEngine2.h"
#include "Core/Services/Analysis/AudioAnalyzerEngine.h"
#include "Platform/Async.h"

#include <QList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

// One file's technical reading; no analysis when the file could not be measured.
struct AudioTechnicalMetadataResult {
    QUrl url;
    std::optional<AudioAnalysis> analysis;
};

// Measures imported files (duration, data rate, sample rate, channels, codec) and adds tempo and
// key from the main analysis, or from the fallback analyser when the main one cannot decode the
// file. One instance holds the process's only analysis engines.
class AudioTechnicalMetadataExtractor {
public:
    // Milliseconds spent on one file, reported to an optional observer (tools, benchmarks).
    struct FileTiming {
        double readMilliseconds = 0;      // opening the file and reading its facts
        double decodeMilliseconds = 0;    // the analysis decode (0 when it failed)
        double analysisMilliseconds = 0;  // both estimates, or the whole fallback
        bool usedFallback = false;
    };
    using TimingObserver = std::function<void(const QUrl &url, const FileTiming &timing)>;

    AudioTechnicalMetadataExtractor();

    // One result per URL, in input order; never fails. Up to one file per processor is read
    // and decoded at once; the tempo and key engines still take one file at a time each.
    QCoro::Task<QList<AudioTechnicalMetadataResult>> analyze(QList<QUrl> urls);

    void setTimingObserver(TimingObserver observer) { m_timingObserver = std::move(observer); }

    // The codec from the four-character code of the stream (empty when unknown), else from the
    // file's extension.
    static AudioCodec codec(const QUrl &url, const QString &fourCharacterCode);
    static AudioCodec codecFromFileExtension(const QUrl &url);
    // Whole bits per second, halves away from zero; none unless above 0 and finite.
    static std::optional<qint64> bitrateFromDataRate(double bitsPerSecond);
    // Tempo and key of the fallback analyser into a record: a key name that is not a musical
    // key's raw value leaves both key fields absent; both confidences become 0.
    static void applyFallbackResult(AudioAnalysis &analysis, const AudioAnalyzerEngine::AnalysisResult &fallback);

private:
    struct Batch;
    // Reads the batch's next file not yet taken until none is left.
    QCoro::Task<> analyzeInTurn(std::shared_ptr<Batch> batch);
    QCoro::Task<AudioTechnicalMetadataResult> analyzeFile(QUrl url);
    struct Measured;
    // A file's whole reading and analysis, on a reader thread.
    Measured measureNow(const QUrl &url);

    std::unique_ptr<AudioAnalysisEngine2> engine2;
    // Opening files and reading their facts, several at once.
    qv::WorkerPool m_readers;
    TimingObserver m_timingObserver;
};

} // namespace qv
