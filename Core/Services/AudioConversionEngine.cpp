#include "Core/Services/AudioConversionEngine.h"

#include "Core/Services/Metadata/NativeContainerTagger.h"
#include "Core/Services/Metadata/SerialWork.h"
#include "Platform/FileReplace.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

using Format = ConversionSettings::OutputFormat;

QString ffmpegPath(const QString &path)
{
    // Absolute and clean: ffmpeg reads it neither as an option nor as a protocol.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString temporaryPath(const QString &extension)
{
    return qv::temporaryFolder() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QLatin1Char('.') + extension;
}

struct RemoveOnExit {
    QString path;
    ~RemoveOnExit() { qv::removeFileQuietly(path); }
};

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

} // namespace

AudioConversionEngine::ConversionError AudioConversionEngine::ConversionError::fileSaveFailed(const QString &cause)
{
    return ConversionError(QStringLiteral("Failed to save the converted file to the destination: ") + cause);
}

AudioConversionEngine::AudioConversionEngine() : m_pool(qv::detail::makeSerialPool()) {}

AudioConversionEngine::AudioConversionEngine(std::vector<FFmpegCommandRunner::Candidate> candidates)
    : m_runner(std::move(candidates)), m_pool(qv::detail::makeSerialPool())
{
}

AudioConversionEngine::~AudioConversionEngine()
{
    m_pool->waitForDone();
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
    const ConversionSettings &s = job.settings;
    QStringList a{QStringLiteral("-i"), ffmpegPath(job.sourceURL.toLocalFile()), QStringLiteral("-codec:a"),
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
    a << QStringLiteral("-y") << ffmpegPath(temporaryOutput);
    return a;
}

QStringList AudioConversionEngine::wavTagArguments(const ConversionJob &job, const QString &tagFile)
{
    QStringList a{QStringLiteral("-i"), ffmpegPath(job.sourceURL.toLocalFile()), QStringLiteral("-map"),
                  QStringLiteral("0:a:0")};
    if (job.settings.preserveArtwork)
        a << QStringLiteral("-map") << QStringLiteral("0:v:0?") << QStringLiteral("-c:v") << QStringLiteral("png")
          << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
    a << QStringLiteral("-frames:a") << QStringLiteral("1") << QStringLiteral("-codec:a") << QStringLiteral("pcm_s16be")
      << QStringLiteral("-map_metadata") << QStringLiteral("0") << QStringLiteral("-write_id3v2") << QStringLiteral("1")
      << QStringLiteral("-id3v2_version") << QStringLiteral("3") << QStringLiteral("-f") << QStringLiteral("aiff")
      << QStringLiteral("-y") << ffmpegPath(tagFile);
    return a;
}

QCoro::Task<void> AudioConversionEngine::convert(ConversionJob job, qv::CancellationToken token)
{
    const QString extension = rawValue(job.settings.outputFormat);
    RemoveOnExit output{temporaryPath(extension)};
    // Each task is made in a statement of its own and then awaited: GCC 12 destroys the
    // temporaries of a full expression that holds co_await twice.
    QCoro::Task<QString> conversion = m_runner.run(arguments(job, output.path), token);
    co_await std::move(conversion);

    RemoveOnExit tagFile;
    if (job.settings.outputFormat == Format::wav && job.settings.preserveMetadata) {
        tagFile.path = temporaryPath(QStringLiteral("aiff"));
        QCoro::Task<QString> tagCopy = m_runner.run(wavTagArguments(job, tagFile.path), token);
        co_await std::move(tagCopy);
    }

    const QString destination = job.destinationURL.toLocalFile();
    const QString temporary = output.path;
    const QString tagPath = tagFile.path;
    QFuture<std::exception_ptr> placed = qv::detail::startSerially(*m_pool, [destination, temporary, tagPath] {
        try {
            if (!tagPath.isEmpty()) {
                // The source's tags as ffmpeg writes them into an ID3v2.3 tag, moved into the WAV.
                const QByteArray tag = NativeContainerTagger::existingTag(readAll(tagPath));
                if (!tag.isEmpty())
                    qv::replaceFileContents(temporary, NativeContainerTagger::applyToWAV(tag, readAll(temporary)));
            }
            if (destination.isEmpty())
                throw qv::FileOperationError(QStringLiteral("The destination is not a local file."), EINVAL);
            const QString folder = QFileInfo(destination).absolutePath();
            if (!QDir().mkpath(folder))
                throw qv::FileOperationError(QStringLiteral("Cannot create the folder \u201C") + folder
                                                 + QStringLiteral("\u201D."),
                                             EIO);
            qv::moveFileReplacing(temporary, destination);
        } catch (const qv::FileOperationError &e) {
            throw ConversionError::fileSaveFailed(e.errorDescription());
        } catch (const TaggerError &e) {
            throw ConversionError::fileSaveFailed(e.errorDescription());
        }
    });
    qv::detail::rethrowIfFailed(co_await placed);
}
