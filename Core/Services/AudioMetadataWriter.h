#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Services/FFmpegCommandRunner.h"
#include "Platform/Async.h"
#include "Platform/Errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

namespace qv {

// Writes a complete tag set and its cover into an audio file: our own ID3v2.3 tag for MP3, ADTS
// AAC, AIFF and WAV; ffmpeg (plus small fix-ups) for the other containers. The file is never
// opened for writing: a new version is written beside it and renamed over it, so after any
// failure it is byte for byte what it was and no temporary file remains.
class AudioMetadataWriter {
public:
    class MetadataWriterError : public qv::ServiceError {
    public:
        enum class Kind { fileReplaceFailed, readFailed, artworkReadFailed };
        static MetadataWriterError fileReplaceFailed(const QString &cause);
        static MetadataWriterError readFailed(const QString &cause);
        static MetadataWriterError artworkReadFailed(const QString &cause);
        Kind kind() const { return m_kind; }

    private:
        MetadataWriterError(Kind kind, const QString &text) : qv::ServiceError(qv::ErrorKind::fileSystem, text), m_kind(kind)
        {
        }
        Kind m_kind;
    };

    // How the tag set's artworkLocation relates to the picture the file holds.
    enum class ArtworkIntent {
        // The picture at artworkLocation becomes the file's cover; without one the file loses
        // its cover. A location that cannot be read fails the write.
        write,
        // The edit left the cover alone and artworkLocation is the track's cached copy of it.
        // When that copy is gone, the file keeps the picture it holds and the rest is written;
        // any other failure to read it still fails the write.
        unchanged,
    };

    // Covers are read only from regular files of at most this size.
    static constexpr qint64 maxArtworkBytes = 50 * 1024 * 1024;

    AudioMetadataWriter();
    explicit AudioMetadataWriter(std::vector<FFmpegCommandRunner::Candidate> ffmpegCandidates);
    ~AudioMetadataWriter();

    // Throws MetadataWriterError, TaggerError, or from the ffmpeg path FFmpegError, ProcessError
    // and qv::CancelledError. An artworkLocation that is set but cannot be read fails before the
    // file is touched (see ArtworkIntent); no artworkLocation removes the file's cover. Only a
    // regular file that this process could also open for writing in place is written: anything
    // else fails (a file we may not write with the platform's "Permission denied") and is left
    // as it is.
    QCoro::Task<void> write(AudioMetadata metadata, QUrl url, qv::CancellationToken token = {},
                            ArtworkIntent artworkIntent = ArtworkIntent::write);

    // True for the extensions (any case) written with our own ID3v2 tag.
    static bool takesNativePath(const QString &path);

    // The ffmpeg argument list of a tag write (paths as ffmpeg receives them).
    static QStringList ffmpegArguments(const AudioMetadata &metadata, const QString &input,
                                       const std::optional<QString> &image, const QString &output);

    FFmpegCommandRunner &runner() { return m_runner; }

private:
    // `path` is the file's exact bytes. keepPictures: the old tag's pictures stay (the cover was left alone and no copy of it
    // could be read).
    static void writeNative(const AudioMetadata &metadata, const std::optional<QByteArray> &artwork,
                            bool keepPictures, const QByteArray &path);
    // FLAC, M4A, ALAC and the rest; `path` is the file's exact bytes.
    QCoro::Task<void> writeViaFFmpeg(AudioMetadata metadata, std::optional<QByteArray> artwork,
                                     QByteArray path, qv::CancellationToken token);

    struct ArtworkRead {
        std::optional<QByteArray> bytes;
        bool keepEmbedded = false; // the cover was left alone and its cached copy is gone
    };
    static ArtworkRead readArtwork(const AudioMetadata &metadata, ArtworkIntent intent);
    // The cover the file holds now, as our tag reader finds it.
    static std::optional<QByteArray> embeddedPicture(const QByteArray &path);

    FFmpegCommandRunner m_runner;
    std::unique_ptr<qv::SerialExecutor> m_executor;
};

} // namespace qv
