#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Services/FFmpegCommandRunner.h"
#include "Platform/Async.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

// Writes a complete tag set and its cover into an audio file: our own ID3v2.3 tag for MP3, ADTS
// AAC, AIFF and WAV; ffmpeg (plus small fix-ups) for the other containers. The file is never
// opened for writing: a new version is written beside it and renamed over it, so after any
// failure it is byte for byte what it was and no temporary file remains.
class AudioMetadataWriter {
public:
    class MetadataWriterError : public std::runtime_error {
    public:
        enum class Kind { fileReplaceFailed, readFailed, artworkReadFailed };
        static MetadataWriterError fileReplaceFailed(const QString &cause);
        static MetadataWriterError readFailed(const QString &cause);
        static MetadataWriterError artworkReadFailed(const QString &cause);
        Kind kind() const { return m_kind; }
        QString errorDescription() const { return QString::fromUtf8(what()); }

    private:
        MetadataWriterError(Kind kind, const QString &text)
            : std::runtime_error(text.toStdString()), m_kind(kind)
        {
        }
        Kind m_kind;
    };

    AudioMetadataWriter();
    explicit AudioMetadataWriter(std::vector<FFmpegCommandRunner::Candidate> ffmpegCandidates);
    ~AudioMetadataWriter();

    // Throws MetadataWriterError, TaggerError, or from the ffmpeg path FFmpegError, ProcessError
    // and qv::CancelledError. An artworkLocation that is set but cannot be read fails before the
    // file is touched; no artworkLocation removes the file's cover.
    QCoro::Task<void> write(AudioMetadata metadata, QUrl url, qv::CancellationToken token = {});

    // True for the extensions (any case) written with our own ID3v2 tag.
    static bool takesNativePath(const QString &path);

    // The ffmpeg argument list of a tag write (paths as ffmpeg receives them).
    static QStringList ffmpegArguments(const AudioMetadata &metadata, const QString &input,
                                       const std::optional<QString> &image, const QString &output);

    FFmpegCommandRunner &runner() { return m_runner; }

private:
    static void writeNative(const AudioMetadata &metadata, const std::optional<QByteArray> &artwork,
                            const QString &path);
    // FLAC, M4A, ALAC and the rest; `path` is the file's exact bytes.
    QCoro::Task<void> writeViaFFmpeg(AudioMetadata metadata, std::optional<QByteArray> artwork,
                                     QByteArray path, qv::CancellationToken token);

    FFmpegCommandRunner m_runner;
    std::unique_ptr<QThreadPool> m_pool;
};
