#pragma once

#include "Core/Models/ConversionSettings.h"
#include "Core/Services/FFmpegCommandRunner.h"
#include "Platform/Async.h"

#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <memory>
#include <stdexcept>

// Converts one file through ffmpeg into a temporary file and moves the result to the job's
// destination (replacing a file there, across file systems too). Several conversions may run
// at once, all through the engine's one runner.
class AudioConversionEngine {
public:
    class ConversionError : public std::runtime_error {
    public:
        // "Failed to save the converted file to the destination: <cause>"
        static ConversionError fileSaveFailed(const QString &cause);
        QString errorDescription() const { return QString::fromUtf8(what()); }

    private:
        explicit ConversionError(const QString &text) : std::runtime_error(text.toStdString()) {}
    };

    AudioConversionEngine();
    explicit AudioConversionEngine(std::vector<FFmpegCommandRunner::Candidate> ffmpegCandidates);
    ~AudioConversionEngine();

    // On return the converted file stands at job.destinationURL. Throws the runner's errors
    // unchanged (FFmpegError, ProcessError, qv::CancelledError) or ConversionError. A failed or
    // cancelled conversion leaves nothing at the destination and no temporary file.
    QCoro::Task<void> convert(ConversionJob job, qv::CancellationToken token = {});

    // The ffmpeg argument list of the conversion into temporaryOutput.
    static QStringList arguments(const ConversionJob &job, const QString &temporaryOutput);
    // The argument list that copies the source's tags (and cover) into a tiny AIFF whose ID3v2
    // chunk is then placed into a WAV result, whose muxer keeps only a few RIFF INFO fields.
    static QStringList wavTagArguments(const ConversionJob &job, const QString &tagFile);
    static QString codec(ConversionSettings::OutputFormat format);

    FFmpegCommandRunner &runner() { return m_runner; }

private:
    FFmpegCommandRunner m_runner;
    std::unique_ptr<QThreadPool> m_pool;
};
