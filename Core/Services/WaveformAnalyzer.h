#pragma once

#include "Platform/Async.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <mutex>
#include <stop_token>

namespace qv {

// Reduces a whole audio file to a fixed number of peak values between 0 and 1 (the player
// bar's waveform).
//
// Bin rule, over the n frames the decoder delivers and T bins: s = max(1, n / T) frames per
// bin (integer division); bin b covers the frames [b·s, min(b·s + s, n)) and its peak is the
// largest absolute sample over all channels there (0 for an empty range); frames from T·s on
// are not looked at; all peaks are then divided by the largest one when it is above 0.
//
// Memory stays bounded whatever the file's length: when the decoder knows the frame count
// exactly the samples are folded into the bins as they stream by; when the header gives the
// length up to a few thousand frames (lossy files), only the frames near the possible bin
// edges are kept; otherwise one mono peak per frame is kept (a quarter or half of the decoded
// size) up to a limit, beyond which the file is counted first and then folded in a second
// pass. The values are the same as the whole-file rule's in every case.
class WaveformAnalyzer {
public:
    struct WaveformData {
        QList<float> samples;
        bool operator==(const WaveformData &) const = default;
    };

    WaveformAnalyzer();
    ~WaveformAnalyzer();
    WaveformAnalyzer(const WaveformAnalyzer &) = delete;
    WaveformAnalyzer &operator=(const WaveformAnalyzer &) = delete;

    // Runs on the analyser's own serial executor and resumes on the calling thread. Fails with
    // qv::media::MediaError when the file cannot be opened or decoded, or when reading fails
    // partway (never the waveform of part of the file). A newer request stops an
    // older one that is still waiting or running (it ends with qv::CancelledError), as does
    // the caller's token.
    QCoro::Task<WaveformData> generateWaveform(QUrl url, int targetSampleCount,
                                               qv::CancellationToken stop = {});

    // The extraction itself, synchronous, on the calling thread. `path` holds the file name's
    // exact bytes.
    static WaveformData compute(const QByteArray &path, int targetSampleCount, std::stop_token stop = {});

    // Frames of per-frame peaks kept when the frame count is not known in advance.
    static void setPerFrameLimitForTesting(std::size_t frames);
    // How many extractions so far had to decode their file a second time.
    static int secondPasses();

private:
    qv::SerialExecutor m_executor;
    std::mutex m_mutex;
    std::stop_source m_latest;
};

} // namespace qv
