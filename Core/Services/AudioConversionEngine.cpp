#include "Core/Services/AudioConversionEngine.h"

#include "Core/Services/Metadata/NativeContainerTagger.h"
#include "Platform/AudioResultCheck.h"
#include "Platform/FileIdentity.h"
#include "Platform/FileReplace.h"
#include "Platform/FileUrl.h"
#include "Platform/OwnWrites.h"
#include "Platform/WorkFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace qv {

namespace {

using Format = ConversionSettings::OutputFormat;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw qv::FileOperationError(file.errorString() + QStringLiteral(" (\u201C") + path + QStringLiteral("\u201D)"), EIO);
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw qv::FileOperationError(file.errorString() + QStringLiteral(" (\u201C") + path + QStringLiteral("\u201D)"), EIO);
    return data;
}

QString textOf(const QUrl &url)
{
    return QFile::decodeName(qv::localPathBytes(url));
}

} // namespace

using Sentence = qv::ServiceMessage::Sentence;

AudioConversionEngine::ConversionError AudioConversionEngine::ConversionError::fileSaveFailed(const QString &cause)
{
    return ConversionError(Kind::fileSaveFailed, {.sentence = Sentence::conversionSaveFailed, .reason = cause});
}

AudioConversionEngine::ConversionError AudioConversionEngine::ConversionError::fileSaveFailed(const qv::ServiceError &cause)
{
    return ConversionError(Kind::fileSaveFailed, qv::causedBy(Sentence::conversionSaveFailed, cause));
}

AudioConversionEngine::ConversionError AudioConversionEngine::ConversionError::destinationNotLocal()
{
    return ConversionError(Kind::fileSaveFailed,
                           {.sentence = Sentence::conversionSaveFailed,
                            .inner = std::make_shared<const qv::ServiceMessage>(
                                qv::ServiceMessage{.sentence = Sentence::destinationNotLocal})});
}

AudioConversionEngine::ConversionError AudioConversionEngine::ConversionError::destinationIsSource(const QString &path)
{
    return ConversionError(Kind::destinationIsSource, {.sentence = Sentence::destinationIsSource, .item = path});
}

AudioConversionEngine::AudioConversionEngine() : m_executor(std::make_unique<qv::SerialExecutor>()) {}

AudioConversionEngine::AudioConversionEngine(std::vector<FFmpegCommandRunner::Candidate> candidates)
    : m_runner(std::move(candidates)), m_executor(std::make_unique<qv::SerialExecutor>())
{
}

AudioConversionEngine::~AudioConversionEngine()
{
    m_executor->waitForDone();
}

QString AudioConversionEngine::codec(Format format)
{
    switch (format) {
    case Format::mp3:
        return QStringLiteral("libmp3lame");
    case Format::wav:
        return QStringLiteral("pcm_s16le");
    case Format::flac:
        return QStringLiteral("flac");
    case Format::aiff:
        return QStringLiteral("pcm_s16be");
    }
    return {};
}

QStringList AudioConversionEngine::arguments(const ConversionJob &job, const QString &temporaryOutput)
{
    return arguments(job, textOf(job.sourceURL), temporaryOutput);
}

QStringList AudioConversionEngine::arguments(const ConversionJob &job, const QString &input, const QString &temporaryOutput)
{
    const ConversionSettings &s = job.settings;
    QStringList a = FFmpegCommandRunner::diagnosticArguments();
    a << QStringList{QStringLiteral("-i"), qv::childArgumentPath(input), QStringLiteral("-codec:a"),
                  codec(s.outputFormat), QStringLiteral("-b:a"),
                  QString::number(s.bitrate.kilobitsPerSecond) + QLatin1Char('k')};
    switch (s.sampleRate) {
    case ConversionSettings::SampleRate::original:
        break;
    case ConversionSettings::SampleRate::hz44100:
        a << QStringLiteral("-ar") << QStringLiteral("44100");
        break;
    case ConversionSettings::SampleRate::hz48000:
        a << QStringLiteral("-ar") << QStringLiteral("48000");
        break;
    case ConversionSettings::SampleRate::hz96000:
        a << QStringLiteral("-ar") << QStringLiteral("96000");
        break;
    }
    switch (s.channels) {
    case ConversionSettings::ChannelLayout::original:
        break;
    case ConversionSettings::ChannelLayout::stereo:
        a << QStringLiteral("-ac") << QStringLiteral("2");
        break;
    case ConversionSettings::ChannelLayout::mono:
        a << QStringLiteral("-ac") << QStringLiteral("1");
        break;
    }
    // ffmpeg copies the source's tags unless told not to.
    a << QStringLiteral("-map_metadata") << (s.preserveMetadata ? QStringLiteral("0") : QStringLiteral("-1"));
    if (!s.preserveArtwork)
        a << QStringLiteral("-vn");
    // The AIFF muxer writes only the title unless it writes an ID3v2 chunk.
    if (s.outputFormat == Format::aiff && s.preserveMetadata)
        a << QStringLiteral("-write_id3v2") << QStringLiteral("1") << QStringLiteral("-id3v2_version")
          << QStringLiteral("3");
    a << QStringLiteral("-y") << qv::childArgumentPath(temporaryOutput);
    return a;
}

QStringList AudioConversionEngine::wavTagArguments(const ConversionJob &job, const QString &tagFile)
{
    return wavTagArguments(job, textOf(job.sourceURL), tagFile);
}

QStringList AudioConversionEngine::wavTagArguments(const ConversionJob &job, const QString &input, const QString &tagFile)
{
    QStringList a = FFmpegCommandRunner::diagnosticArguments();
    a << QStringList{QStringLiteral("-i"), qv::childArgumentPath(input), QStringLiteral("-map"),
                     QStringLiteral("0:a:0")};
    if (job.settings.preserveArtwork)
        a << QStringLiteral("-map") << QStringLiteral("0:v:0?") << QStringLiteral("-c:v") << QStringLiteral("png")
          << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
    a << QStringLiteral("-frames:a") << QStringLiteral("1") << QStringLiteral("-codec:a") << QStringLiteral("pcm_s16be")
      << QStringLiteral("-map_metadata") << QStringLiteral("0") << QStringLiteral("-write_id3v2") << QStringLiteral("1")
      << QStringLiteral("-id3v2_version") << QStringLiteral("3") << QStringLiteral("-f") << QStringLiteral("aiff")
      << QStringLiteral("-y") << qv::childArgumentPath(tagFile);
    return a;
}

QCoro::Task<void> AudioConversionEngine::convert(ConversionJob job, qv::CancellationToken token)
{
    const QByteArray source = qv::localPathBytes(job.sourceURL);
    const QByteArray destination = qv::localPathBytes(job.destinationURL);
    if (destination.isEmpty())
        throw ConversionError::destinationNotLocal();
    // Replacing the source with its own conversion would lose the original for good (a
    // mono or tag-less copy in its place), however the path is spelled.
    if (!source.isEmpty() && qv::isSameFile(source, destination))
        throw ConversionError::destinationIsSource(qv::displayPath(job.destinationURL));

    // ffmpeg would wait for ever for a writer of a FIFO (and read a device without end): only a
    // regular file is converted, refused at once as every other reader refuses it. A missing
    // source is left to ffmpeg, whose error names it.
    if (const std::optional<qv::FileIdentity> item = qv::fileIdentity(source);
        item && item->kind != qv::FileKind::regularFile)
        qv::RegularFile refused(source);

    // A source name that is not UTF-8 reaches ffmpeg through a link in a private folder.
    qv::WorkFolder links;
    QString input;
    try {
        input = links.textPathFor(source, QFileInfo(QFile::decodeName(source)).suffix());
    } catch (const qv::FileOperationError &e) {
        throw ConversionError::fileSaveFailed(e);
    }
    qv::WorkFile output;
    try {
        output = qv::WorkFile(rawValue(job.settings.outputFormat));
    } catch (const qv::FileOperationError &e) {
        throw ConversionError::fileSaveFailed(e);
    }
    QCoro::Task<QString> conversion = m_runner.run(arguments(job, input, output.path()), token);
    const QString printed = co_await std::move(conversion);
    // ffmpeg ends with status 0 over a result it could not write whole (a full disk): its own
    // line names the cause, before any check of the result finds it short.
    if (const QStringList failures = FFmpegCommandRunner::writeFailures(printed); !failures.isEmpty())
        throw ConversionError::fileSaveFailed(failures.first());

    // The audio is converted. From here on the file lands: a cancellation that comes now is
    // too late to stop it, and the tag copy below is an extra that may fail on its own (a
    // cover ffmpeg cannot decode) without costing the user the converted audio.
    qv::WorkFile tagFile;
    if (job.settings.outputFormat == Format::wav && job.settings.preserveMetadata && !token.stop_requested()) {
        bool copied = false;
        try {
            tagFile = qv::WorkFile(QStringLiteral("aiff"));
            QCoro::Task<QString> tagCopy = m_runner.run(wavTagArguments(job, input, tagFile.path()), token);
            co_await std::move(tagCopy);
            copied = true;
        } catch (const qv::CancelledError &) {
        } catch (const std::exception &) {
        }
        if (!copied)
            tagFile = qv::WorkFile();
    }

    const QString temporary = output.path();
    const QString tagPath = tagFile.path();
    QCoro::Task<void> placed =
        qv::runOn(*m_executor, [destination, input, &output, tagPath, temporary] {
            try {
                if (!tagPath.isEmpty()) {
                    // The source's tags as ffmpeg writes them into an ID3v2.3 tag, moved into the
                    // WAV. Without them the audio still lands.
                    QByteArray tagged;
                    try {
                        const QByteArray tag = NativeContainerTagger::existingTag(readAll(tagPath));
                        if (!tag.isEmpty())
                            tagged = NativeContainerTagger::applyToWAV(tag, readAll(temporary));
                    } catch (const std::exception &) {
                        tagged.clear();
                    }
                    if (!tagged.isEmpty())
                        output.replaceContent(tagged);
                }
                qv::checkAudioResult(temporary, {qv::audioLength(input), std::nullopt});
                const qsizetype slash = destination.lastIndexOf('/');
                qv::makeFolders(slash > 0 ? destination.left(slash) : QByteArray("/"));
                // A new file for the user: a watch of its folder is told once, when it is in place.
                qv::OwnWrite arrival(destination, qv::OwnWrite::Kind::arrival);
                qv::moveWorkFileToTarget(temporary, destination);
                arrival.done();
            } catch (const qv::FileOperationError &e) {
                throw ConversionError::fileSaveFailed(e);
            }
        });
    co_await std::move(placed);
}

} // namespace qv
