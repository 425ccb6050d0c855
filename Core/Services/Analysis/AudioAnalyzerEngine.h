#pragma once

#include "Platform/Async.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace qv::media {
struct PlanarBuffers;
}

namespace qv {

// A simpler tempo and key estimate from the first 30 seconds of a file, used when the main
// analysis could not decode it: a whole-number tempo from the autocorrelation of a 10 ms
// energy flux, and a key name from a chroma profile correlated with key templates.
class AudioAnalyzerEngine {
public:
    struct AnalysisResult {
        std::optional<int> bpm;
        // A pitch name and " Major" or " Minor", spelt as the musical key raw values.
        std::optional<QString> keyName;
        friend bool operator==(const AnalysisResult &, const AnalysisResult &) = default;
    };

    static constexpr double kReadSeconds = 30;
    // Profile weights by interval above the tonic, in semitones.
    static constexpr std::array<float, 12> kMajorProfile = {24, 2.5f, 11.5f, 3, 15.5f, 12, 3, 18, 3.5f, 9.5f, 3, 8.5f};
    static constexpr std::array<float, 12> kMinorProfile = {24, 4, 13.5f, 14.5f, 6, 10.5f, 4.5f, 18, 8.5f, 7.5f, 4, 6};

    // Throws qv::media::MediaError when the file cannot be opened or read.
    QCoro::Task<AnalysisResult> analyze(QUrl url);
    // The same on the calling thread (never the main thread), both estimates one after the other.
    static AnalysisResult analyzeNow(const QUrl &url);

    // The two estimates on buffers already read (exposed for tests and tools).
    static std::optional<int> detectBPM(const qv::media::PlanarBuffers &buffer);
    static std::optional<QString> detectKey(const qv::media::PlanarBuffers &buffer);
    static float pearsonCorrelation(std::span<const float> x, std::span<const float> y);

private:
    qv::SerialExecutor m_executor;
};

} // namespace qv
