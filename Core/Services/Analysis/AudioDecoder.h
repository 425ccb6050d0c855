#pragma once

#include "Platform/Async.h"
#include "Platform/Errors.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace qv::media {
class MediaFile;
}

namespace qv {

// The signal the analysis engines expect: mono 32-bit float at this rate. Nothing else in the
// application produces samples for them.
inline constexpr int kAnalysisSampleRate = 22050;

// A failure of the analysis decoder; its description names the file's last path component.
class AudioDecoderError : public qv::ServiceError {
public:
    enum class Kind { invalidFormat, emptyAudioData };
    AudioDecoderError(Kind kind, QUrl url);
    Kind kind() const { return m_kind; }
    const QUrl &url() const { return m_url; }
    QString description() const { return userMessage(); }

private:
    static QString describe(Kind kind, const QUrl &url);
    Kind m_kind;
    QUrl m_url;
};

// Decodes the middle of a file's first audio stream for analysis.
class AudioDecoder {
public:
    struct Decoded {
        std::vector<float> pcm;  // mono, kAnalysisSampleRate samples per second
        double totalDuration = 0;  // seconds of the whole file, not of the window
    };

    // At most `seconds` from the middle of the file (the whole file when it is shorter).
    // Synchronous; throws AudioDecoderError, qv::media::MediaError for a failure of the media
    // layer itself, qv::CancelledError when stopped.
    // `opened`, when given, is the file already opened (and its streams probed) by whoever read
    // its facts: the decode goes on from there instead of opening and probing it again.
    Decoded decodeAnalysisPCM(const QUrl &url, double seconds, std::stop_token stop = {},
                              std::shared_ptr<qv::media::MediaFile> opened = {});

    // The same decode on the decoder's own threads: as many files at once as there are
    // processors (a decode touches no state of the decoder).
    QCoro::Task<Decoded> decode(QUrl url, double seconds, std::shared_ptr<qv::media::MediaFile> opened = {});

    // The decoder's own threads, for work that goes on from a decode on the same thread.
    QThreadPool &threads() { return m_pool; }

private:
    qv::WorkerPool m_pool;
};

} // namespace qv
