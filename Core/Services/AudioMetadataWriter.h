#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Models/TagFields.h"
#include "Core/Services/FFmpegCommandRunner.h"
#include "Core/Services/Metadata/KeptTagTexts.h"
#include "Platform/CoverEdit.h"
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

// Writes a complete tag set and its cover into an audio file: our own ID3v2 tag for MP3, ADTS
// AAC, AIFF and WAV (in the version the file's tag has: ID3v2.4 stays ID3v2.4, everything else
// becomes ID3v2.3; an MP3's ID3v1 tag stays, updated); FLAC's metadata blocks and MP4's tag atoms
// edited without touching the audio; ffmpeg for the other containers. The file is never
// opened for writing: a new version is written beside it and renamed over it, so after any
// failure it is byte for byte what it was and no temporary file remains.
class AudioMetadataWriter {
public:
    class MetadataWriterError : public qv::ServiceError {
    public:
        enum class Kind { fileReplaceFailed, readFailed, artworkReadFailed };
        // The cause as written, or as another service's error (kept as data when it has it).
        static MetadataWriterError fileReplaceFailed(const QString &cause);
        static MetadataWriterError fileReplaceFailed(const qv::ServiceError &cause);
        static MetadataWriterError readFailed(const QString &cause);
        static MetadataWriterError readFailed(const qv::ServiceError &cause);
        static MetadataWriterError artworkReadFailed(const QString &cause);
        static MetadataWriterError artworkReadFailed(const qv::ServiceError &cause);
        Kind kind() const { return m_kind; }

    private:
        MetadataWriterError(Kind kind, const qv::ServiceMessage &message)
            : qv::ServiceError(qv::ErrorKind::fileSystem, message), m_kind(kind)
        {
        }
        Kind m_kind;
    };

    // How the tag set's artworkLocation relates to the pictures the file holds. Only the front
    // cover (the first picture typed as one, else the first picture) is ever replaced or
    // removed; every other picture stays as it is.
    enum class ArtworkIntent {
        // The picture at artworkLocation becomes the file's front cover, stored in its own
        // format; without one the file loses its front cover. A location that cannot be read
        // fails the write.
        write,
        // The edit left the cover alone: the file keeps every picture byte for byte and
        // artworkLocation (the track's cached copy) is not read.
        unchanged,
    };

    // Covers are read only from regular files of at most this size.
    static constexpr qint64 maxArtworkBytes = 50 * 1024 * 1024;

    AudioMetadataWriter();
    explicit AudioMetadataWriter(std::vector<FFmpegCommandRunner::Candidate> ffmpegCandidates);
    ~AudioMetadataWriter();

    // Throws MetadataWriterError, TaggerError, or from the ffmpeg path FFmpegError, ProcessError
    // and qv::CancelledError. An artworkLocation that is set but cannot be read fails before the
    // file is touched (see ArtworkIntent). A field whose value is the one the file already
    // gives keeps the file's text ("01/12", a full date); a changed track or disc number keeps
    // the old total. Only a
    // regular file that this process could also open for writing in place is written: anything
    // else fails (a file we may not write with the platform's "Permission denied") and is left
    // as it is.
    // edited: the fields the write sets from metadata; every other field stays exactly as the
    // file holds it, whatever metadata says of it. The file is opened and checked on the
    // writer's own thread, never on the caller's.
    QCoro::Task<void> write(AudioMetadata metadata, QUrl url, qv::CancellationToken token = {},
                            ArtworkIntent artworkIntent = ArtworkIntent::write,
                            qv::TagFieldSet edited = qv::TagFieldSet::all());

    // The tags the file holds now, as the tag reader reads them (artworkLocation absent); none
    // when they cannot be read. Read on the writer's thread, after any write started before.
    QCoro::Task<std::optional<AudioMetadata>> readTags(QUrl url);

    // write() and then readTags() of the written file, with the same errors. The file's own
    // tags are read once for both the edit and the write, and an ID3v2 file is checked,
    // written and read back in one turn of the writer's thread: a run over thousands of
    // files waits for the caller's thread once a file, not at every step.
    QCoro::Task<std::optional<AudioMetadata>> writeAndReadBack(AudioMetadata metadata, QUrl url,
                                                               qv::CancellationToken token = {},
                                                               ArtworkIntent artworkIntent = ArtworkIntent::write,
                                                               qv::TagFieldSet edited = qv::TagFieldSet::all());

    // True for the extensions (any case) written with our own ID3v2 tag.
    static bool takesNativePath(const QString &path);

    // The ffmpeg argument list of a tag write (paths as ffmpeg receives them).
    static QStringList ffmpegArguments(const AudioMetadata &metadata, const QString &input,
                                       const std::optional<QString> &image, const QString &output);
    static QStringList ffmpegArguments(const KeptTagTexts &texts, const QString &input,
                                       const std::optional<QString> &image, const QString &output);

    FFmpegCommandRunner &runner() { return m_runner; }

private:
    struct Prepared;
    // Checks the file, reads the new cover and takes the fields the edit leaves from the file.
    // Runs on the writer's thread.
    static Prepared prepare(const AudioMetadata &metadata, const QByteArray &path, ArtworkIntent artworkIntent,
                            qv::TagFieldSet edited);
    // `path` is the file's exact bytes; artwork: the new front cover of CoverEdit::replace.
    // fileItems: the file's tag items when they were read already (by prepare), else read here.
    static void writeNative(const AudioMetadata &metadata, CoverEdit cover, const std::optional<QByteArray> &artwork,
                            const QByteArray &path, const std::optional<qv::MetadataItemList> *fileItems = nullptr);
    // write(), and with readBack the tags the file holds afterwards (none otherwise).
    QCoro::Task<std::optional<AudioMetadata>> writeTo(AudioMetadata metadata, QUrl url, qv::CancellationToken token,
                                                      ArtworkIntent artworkIntent, qv::TagFieldSet edited,
                                                      bool readBack);
    // FLAC, M4A, ALAC and the rest; `path` is the file's exact bytes.
    QCoro::Task<void> writeViaFFmpeg(AudioMetadata metadata, CoverEdit cover, std::optional<QByteArray> artwork,
                                     QByteArray path, qv::CancellationToken token);

    static std::optional<QByteArray> readArtwork(const AudioMetadata &metadata);
    // The cover the file holds now, as our tag reader finds it.
    static std::optional<QByteArray> embeddedPicture(const QByteArray &path);
    static std::optional<AudioMetadata> fileTags(const QByteArray &path);

    FFmpegCommandRunner m_runner;
    std::unique_ptr<qv::SerialExecutor> m_executor;
};

} // namespace qv
