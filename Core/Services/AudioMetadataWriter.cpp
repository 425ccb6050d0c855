#include "Core/Services/AudioMetadataWriter.h"

#include "Core/Models/TagFields.h"
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/Metadata/ID3v2TagBuilder.h"
#include "Core/Services/Metadata/NativeContainerTagger.h"
#include "Platform/AudioResultCheck.h"
#include "Platform/FileReplace.h"
#include "Platform/FileUrl.h"
#include "Platform/FlacTagWrite.h"
#include "Platform/Mp4TagPatch.h"
#include "Platform/WorkFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace qv {

namespace {

using MetadataWriterError = AudioMetadataWriter::MetadataWriterError;

bool isMp4Extension(const QString &lower)
{
    return lower == QLatin1String("m4a") || lower == QLatin1String("alac") || lower == QLatin1String("mp4")
        || lower == QLatin1String("m4b");
}

// The file being tagged, read in place.
class FileSource : public NativeContainerTagger::Source {
public:
    explicit FileSource(const qv::RegularFile &file) : m_file(file) {}
    qint64 size() const override { return m_file.size(); }
    QByteArray read(qint64 offset, qint64 length) const override { return m_file.read(offset, length); }

private:
    const qv::RegularFile &m_file;
};

// Our fields under the RIFF INFO names that readers of WAV files know.
std::vector<NativeContainerTagger::InfoEntry> infoEntries(const AudioMetadata &m)
{
    std::vector<NativeContainerTagger::InfoEntry> out;
    for (const qv::TagField *field : qv::tagFieldsInWriteOrder()) {
        if (!field->riffInfo)
            continue;
        const QString value = qv::tagFieldText(*field, m);
        if (!value.isEmpty())
            out.push_back({QByteArray(field->riffInfo), value});
    }
    return out;
}

// The Xiph comments of the FLAC path. A write sets each field under its key and removes every
// other name that a reader takes for the same field, so no old value of a field survives beside
// (or instead of) the new one.
qv::FlacTagSet flacTags(const AudioMetadata &m, const std::optional<QByteArray> &artwork)
{
    qv::FlacTagSet set;
    for (const qv::TagField *field : qv::tagFieldsInWriteOrder()) {
        set.comments.emplace_back(QByteArray(field->xiphKey), qv::tagFieldText(*field, m));
        set.managedKeys.emplace_back(field->xiphKey);
        for (const char *alias : field->xiphAliases)
            set.managedKeys.emplace_back(alias);
    }
    set.cover = artwork;
    return set;
}

// FLAC is written without a re-mux: ffmpeg's would drop the seek table, the cue sheet, the
// vendor string and every other block it does not know, and could reorder nothing back. The
// new metadata and the unchanged audio frames go into a work file, which replaces the file
// once it has been checked.
void writeFlac(const AudioMetadata &metadata, const std::optional<QByteArray> &artwork, const QByteArray &path)
{
    qv::WorkFolder links;
    qv::WorkFile out;
    QString input;
    long long written = 0;
    try {
        input = links.textPathFor(path, QStringLiteral("flac"));
        out = qv::WorkFile(QStringLiteral("flac"));
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e.errorDescription());
    }
    try {
        written = qv::writeFlacTags(path, out, flacTags(metadata, artwork));
    } catch (const qv::FlacFormatError &e) {
        throw MetadataWriterError::readFailed(e.errorDescription());
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e.errorDescription());
    }
    try {
        qv::checkAudioResult(out.path(), {qv::audioLength(input), written});
        qv::moveWorkFileToTarget(out.path(), path);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e.errorDescription());
    }
}

} // namespace

MetadataWriterError MetadataWriterError::fileReplaceFailed(const QString &cause)
{
    return {Kind::fileReplaceFailed, QStringLiteral("Failed to replace the original file with the updated one: ") + cause};
}

MetadataWriterError MetadataWriterError::readFailed(const QString &cause)
{
    return {Kind::readFailed, QStringLiteral("Failed to read the audio file for tagging: ") + cause};
}

MetadataWriterError MetadataWriterError::artworkReadFailed(const QString &cause)
{
    return {Kind::artworkReadFailed, QStringLiteral("Failed to read the artwork file: ") + cause};
}

AudioMetadataWriter::AudioMetadataWriter() : m_executor(std::make_unique<qv::SerialExecutor>()) {}

AudioMetadataWriter::AudioMetadataWriter(std::vector<FFmpegCommandRunner::Candidate> candidates)
    : m_runner(std::move(candidates)), m_executor(std::make_unique<qv::SerialExecutor>())
{
}

AudioMetadataWriter::~AudioMetadataWriter()
{
    m_executor->waitForDone();
}

bool AudioMetadataWriter::takesNativePath(const QString &path)
{
    static const QStringList native = {QStringLiteral("mp3"), QStringLiteral("aif"),  QStringLiteral("aiff"),
                                       QStringLiteral("aifc"), QStringLiteral("wav"), QStringLiteral("wave"),
                                       QStringLiteral("aac")};
    return native.contains(QFileInfo(path).suffix().toLower());
}

QStringList AudioMetadataWriter::ffmpegArguments(const AudioMetadata &m, const QString &input,
                                                 const std::optional<QString> &image, const QString &output)
{
    const QString lower = QFileInfo(output).suffix().toLower();
    const bool flac = lower == QLatin1String("flac");
    QStringList a{QStringLiteral("-i"), qv::childArgumentPath(input)};
    if (image) {
        a << QStringLiteral("-i") << qv::childArgumentPath(*image) << QStringLiteral("-map") << QStringLiteral("0:a")
          << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-c:a") << QStringLiteral("copy")
          << QStringLiteral("-c:v") << QStringLiteral("png") << QStringLiteral("-disposition:v")
          << QStringLiteral("attached_pic");
        // The FLAC muxer takes the picture type from the stream's comment; without it the
        // picture is stored as type 0 ("other") instead of the front cover.
        if (flac)
            a << QStringLiteral("-metadata:s:v") << QStringLiteral("comment=Cover (front)");
    } else {
        a << QStringLiteral("-map") << QStringLiteral("0:a") << QStringLiteral("-c:a") << QStringLiteral("copy");
    }
    for (const qv::TagField *field : qv::tagFieldsInWriteOrder())
        a << QStringLiteral("-metadata")
          << QLatin1String(flac ? field->ffmpegFlacKey : field->ffmpegKey) + QLatin1Char('=') + qv::tagFieldText(*field, m);
    // No muxer is registered for the ".alac" extension: name the container.
    if (lower == QLatin1String("alac"))
        a << QStringLiteral("-f") << QStringLiteral("ipod");
    a << QStringLiteral("-y") << qv::childArgumentPath(output);
    return a;
}

void AudioMetadataWriter::writeNative(const AudioMetadata &metadata, const std::optional<QByteArray> &artwork,
                                      bool keepPictures, const QByteArray &path)
{
    using namespace NativeContainerTagger;
    std::optional<qv::RegularFile> file;
    try {
        file.emplace(path);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::readFailed(e.errorDescription());
    }
    const FileSource source(*file);

    // Everything that can fail on content is decided here, before any file is written. The
    // audio itself is never read into memory: the plan names the ranges to copy.
    Plan plan;
    try {
        const Layout layout = layoutOf(source);
        requireAudioContent(source, layout, QFileInfo(QFile::decodeName(path)).suffix().toLower());
        const QByteArray carried = ID3v2TagBuilder::carriedFrames(existingTag(source), {keepPictures});
        const QByteArray tag = ID3v2TagBuilder::build(metadata, artwork, carried);
        const Cleanup cleanup{true, true};
        switch (layout) {
        case Layout::aiff:
            plan = planAIFF(tag, source, cleanup);
            break;
        case Layout::wav:
            plan = planWAV(tag, source, infoEntries(metadata));
            break;
        case Layout::mp3:
            plan = planMP3(tag, source, cleanup);
            break;
        }
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::readFailed(e.errorDescription());
    }
    try {
        qv::ReplacementFile replacement(path);
        for (const Piece &piece : plan.pieces()) {
            if (piece.offset >= 0)
                replacement.copyRange(file->fd(), piece.offset, piece.length, path);
            else
                replacement.write(piece.bytes);
        }
        replacement.commit();
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e.errorDescription());
    }
}

AudioMetadataWriter::ArtworkRead AudioMetadataWriter::readArtwork(const AudioMetadata &metadata, ArtworkIntent intent)
{
    ArtworkRead out;
    if (!metadata.artworkLocation)
        return out;
    const QUrl &location = *metadata.artworkLocation;
    const QString file = location.isLocalFile() ? location.toLocalFile() : QString();
    // A cover that was asked for but cannot be read must not silently remove the old one.
    if (file.isEmpty())
        throw MetadataWriterError::artworkReadFailed(location.toString());
    try {
        out.bytes = qv::readRegularFile(file, maxArtworkBytes);
    } catch (const qv::FileOperationError &e) {
        const bool gone = e.code() == ENOENT || e.code() == ENOTDIR;
        if (intent != ArtworkIntent::unchanged || !gone)
            throw MetadataWriterError::artworkReadFailed(e.errorDescription());
        out.keepEmbedded = true;
    }
    return out;
}

std::optional<QByteArray> AudioMetadataWriter::embeddedPicture(const QByteArray &path)
{
    const std::optional<qv::MetadataItemList> items = qv::readMetadataItems(path);
    if (!items)
        return std::nullopt;
    return AudioMetadataExtractor::extract(items->ordered()).artwork;
}

QCoro::Task<void> AudioMetadataWriter::write(AudioMetadata metadata, QUrl url, qv::CancellationToken token,
                                             ArtworkIntent artworkIntent)
{
    // The file's exact bytes all the way: a name that is not UTF-8 would otherwise turn into
    // another name (or none) on the way.
    const QByteArray path = qv::localPathBytes(url);
    if (path.isEmpty())
        throw MetadataWriterError::readFailed(QStringLiteral("not a local file (") + url.toString() + QLatin1Char(')'));
    // Only a regular file (a FIFO would hang every reader) that we could also write in place.
    try {
        qv::RegularFile check(path);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::readFailed(e.errorDescription());
    }
    try {
        qv::requireWritableInPlace(path);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e.errorDescription());
    }

    ArtworkRead cover = readArtwork(metadata, artworkIntent);
    std::optional<QByteArray> artwork = std::move(cover.bytes);
    const bool keepEmbedded = cover.keepEmbedded;

    if (takesNativePath(QFile::decodeName(path))) {
        QCoro::Task<void> written = qv::runOn(*m_executor, [metadata, artwork, keepEmbedded, path] {
            writeNative(metadata, artwork, keepEmbedded, path);
        });
        co_await std::move(written);
        co_return;
    }
    if (keepEmbedded) {
        // The ffmpeg path rebuilds the file: give it the picture the file holds now.
        auto picture = qv::runOn(*m_executor, [path] { return embeddedPicture(path); });
        artwork = co_await std::move(picture);
    }
    QCoro::Task<void> viaFFmpeg = writeViaFFmpeg(std::move(metadata), std::move(artwork), path, token);
    co_await std::move(viaFFmpeg);
}

QCoro::Task<void> AudioMetadataWriter::writeViaFFmpeg(AudioMetadata metadata, std::optional<QByteArray> artwork,
                                                      QByteArray path, qv::CancellationToken token)
{
    const QString extension = QFileInfo(QFile::decodeName(path)).suffix();
    const QString lower = extension.toLower();
    if (lower == QLatin1String("flac")) {
        QCoro::Task<void> written =
            qv::runOn(*m_executor, [metadata, artwork, path] { writeFlac(metadata, artwork, path); });
        co_await std::move(written);
        co_return;
    }

    // A file name that is not UTF-8 reaches ffmpeg through a link in a private folder.
    qv::WorkFolder links;
    QString input;
    qv::WorkFile output;
    qv::WorkFile image;
    try {
        input = links.textPathFor(path, extension);
        output = qv::WorkFile(extension);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e.errorDescription());
    }
    if (artwork) {
        try {
            image = qv::WorkFile(artwork->startsWith("\x89PNG") ? QStringLiteral("png") : QStringLiteral("jpg"));
            image.replaceContent(*artwork);
        } catch (const qv::FileOperationError &) {
            // ffmpeg then fails on the missing or short input and reports it.
        }
    }
    const QStringList arguments = ffmpegArguments(metadata, input,
                                                  artwork && !image.isNull() ? std::optional<QString>(image.path())
                                                                             : std::nullopt,
                                                  output.path());
    QCoro::Task<QString> run = m_runner.run(arguments, token);
    const QString printed = co_await std::move(run);
    // ffmpeg ends with status 0 over a result it could not write whole (a full disk): its own
    // line names the first cause, not the reading of the short result below.
    if (const QStringList failures = FFmpegCommandRunner::writeFailures(printed); !failures.isEmpty())
        throw MetadataWriterError::fileReplaceFailed(failures.first());

    const QString temporary = output.path();
    QCoro::Task<void> placed = qv::runOn(*m_executor, [metadata, lower, temporary, path, input] {
        try {
            if (isMp4Extension(lower))
                qv::writeMp4ExtraFields(temporary, {metadata.publisher, metadata.bpmTag, metadata.initialKey, metadata.isrc},
                                        path);
            // ffmpeg may exit with 0 over a result it could not finish (a full disk).
            qv::checkAudioResult(temporary, {qv::audioLength(input), std::nullopt});
            qv::moveWorkFileToTarget(temporary, path);
        } catch (const qv::FileOperationError &e) {
            throw MetadataWriterError::fileReplaceFailed(e.errorDescription());
        }
    });
    co_await std::move(placed);
}

} // namespace qv
