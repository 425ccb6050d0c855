#pragma once

#include "Core/Models/ConversionSettings.h"
#include "Core/Services/FFmpegCommandRunner.h"
#include "Platform/Async.h"
#include "Platform/Errors.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace qv {

// Converts one file through ffmpeg into a temporary file and moves the result to the job's
// destination (replacing a file there, across file systems too). Several conversions may run
// at once, all through the engine's one runner.
class AudioConversionEngine {
public:
    class ConversionError : public qv::ServiceError {
    public:
        enum class Kind { fileSaveFailed, destinationIsSource };
        // "Failed to save the converted file to the destination: <cause>", the cause as written
        // (ffmpeg's own line), as another service's error (kept as data when it has it), or
        // the destination that is not a local file.
        static ConversionError fileSaveFailed(const QString &cause);
        static ConversionError fileSaveFailed(const qv::ServiceError &cause);
        static ConversionError destinationNotLocal();
        // The destination names the source file (the same file however spelled); nothing runs.
        static ConversionError destinationIsSource(const QString &path);
        Kind kind() const { return m_kind; }

    private:
        ConversionError(Kind kind, const qv::ServiceMessage &message)
            : qv::ServiceError(kind == Kind::destinationIsSource ? qv::ErrorKind::invalidRequest : qv::ErrorKind::fileSystem,
                               message),
              m_kind(kind)
        {
        }
        Kind m_kind;
    };

    AudioConversionEngine();
    explicit AudioConversionEngine(std::vector<FFmpegCommandRunner::Candidate> ffmpegCandidates);
    ~AudioConversionEngine();

    // On return the converted file stands at job.destinationURL. Throws the runner's errors
    // unchanged (FFmpegError, ProcessError, qv::CancelledError) or ConversionError; a source
    // that is not a regular file (a FIFO, a device, a folder) fails at once with the
    // FileOperationError "Cannot read “…”: not a regular file", before ffmpeg starts. A failed or
    // cancelled conversion leaves the destination as it was and no temporary file. The result
    // moves into place only after it has been checked (complete, readable, the source's
    // length); once the audio run has ended, neither a cancellation nor a failure of the
    // extra WAV tag copy stops it from landing. Paths are taken by their exact bytes.
    QCoro::Task<void> convert(ConversionJob job, qv::CancellationToken token = {});

    // The ffmpeg argument list of the conversion into temporaryOutput.
    static QStringList arguments(const ConversionJob &job, const QString &temporaryOutput);
    // The same, reading the source through `input` (a text path that names it).
    static QStringList arguments(const ConversionJob &job, const QString &input, const QString &temporaryOutput);
    // The argument list that copies the source's tags (and cover) into a tiny AIFF whose ID3v2
    // chunk is then placed into a WAV result, whose muxer keeps only a few RIFF INFO fields.
    static QStringList wavTagArguments(const ConversionJob &job, const QString &tagFile);
    static QStringList wavTagArguments(const ConversionJob &job, const QString &input, const QString &tagFile);
    static QString codec(ConversionSettings::OutputFormat format);

    FFmpegCommandRunner &runner() { return m_runner; }

private:
    FFmpegCommandRunner m_runner;
    std::unique_ptr<qv::SerialExecutor> m_executor;
};

} // namespace qv
