#include "Core/Services/AudioMetadataWriter.h"

#include "Core/Models/TagFields.h"
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/Metadata/ID3v2TagBuilder.h"
#include "Core/Services/Metadata/KeptTagTexts.h"
#include "Core/Services/Metadata/NativeContainerTagger.h"
#include "Platform/AudioResultCheck.h"
#include "Platform/FileReplace.h"
#include "Platform/FileUrl.h"
#include "Platform/FlacTagWrite.h"
#include "Platform/ID3v1Tag.h"
#include "Platform/Mp4TagPatch.h"
#include "Platform/OwnWrites.h"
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
// The RIFF INFO entries that hold the field: its own, those our reader takes it from and those
// other taggers write it under.
QSet<QByteArray> infoIdsOf(const qv::TagField &field)
{
    static const struct {
        std::optional<QString> AudioMetadata::*text;
        std::optional<qint64> AudioMetadata::*number;
        std::vector<const char *> ids;
    } others[] = {{&AudioMetadata::title, nullptr, {"TITL"}},
                  {&AudioMetadata::album, nullptr, {"IALB"}},
                  {&AudioMetadata::genre, nullptr, {"GENR"}},
                  {nullptr, &AudioMetadata::year, {"YEAR"}},
                  {nullptr, &AudioMetadata::trackNumber, {"IPRT", "TRCK"}},
                  {&AudioMetadata::comments, nullptr, {"CMNT", "COMM"}},
                  {&AudioMetadata::composer, nullptr, {"IMUS"}},
                  {&AudioMetadata::publisher, nullptr, {"IPUB"}},
                  {nullptr, &AudioMetadata::bpmTag, {"IBPM"}}};
    QSet<QByteArray> ids;
    if (field.riffInfo)
        ids.insert(field.riffInfo);
    for (const auto *list : {&field.readerIds, &field.alternativeReaderIds})
        for (const char *id : *list)
            if (QByteArray(id).startsWith("riff/"))
                ids.insert(QByteArray(id).mid(5));
    for (const auto &o : others)
        if ((o.text && o.text == field.text) || (o.number && o.number == field.number))
            for (const char *id : o.ids)
                ids.insert(id);
    return ids;
}

// The INFO entries of the fields a write leaves as the file gives them: they stay as they are.
QSet<QByteArray> keptInfoIds(const KeptTagTexts &texts)
{
    QSet<QByteArray> ids;
    for (const qv::TagField &field : qv::tagFields())
        if (texts.unchanged(field))
            ids.unite(infoIdsOf(field));
    return ids;
}

std::vector<NativeContainerTagger::InfoEntry> infoEntries(const KeptTagTexts &texts)
{
    std::vector<NativeContainerTagger::InfoEntry> out;
    for (const qv::TagField *field : qv::tagFieldsInWriteOrder()) {
        if (!field->riffInfo || texts.unchanged(*field))
            continue;
        const QString value = texts.text(*field);
        if (!value.isEmpty())
            out.push_back({QByteArray(field->riffInfo), value});
    }
    return out;
}

// The Xiph comments of the FLAC path. A write sets each changed field under its key and removes
// every other name that a reader takes for the same field, so no old value of a field survives
// beside (or instead of) the new one. A track or disc total (TRACKTOTAL, …) goes only with its number.
qv::FlacTagSet flacTags(const KeptTagTexts &texts, CoverEdit cover, const std::optional<QByteArray> &artwork)
{
    qv::FlacTagSet set;
    for (const qv::TagField *field : qv::tagFieldsInWriteOrder()) {
        // A field the edit leaves as the file gives it keeps its comments as they are, under
        // every name.
        if (texts.unchanged(*field))
            continue;
        const QString value = texts.text(*field);
        set.comments.emplace_back(QByteArray(field->xiphKey), value);
        set.managedKeys.emplace_back(field->xiphKey);
        for (const char *alias : field->xiphAliases)
            if (value.isEmpty() || !QByteArray(alias).contains("TOTAL"))
                set.managedKeys.emplace_back(alias);
    }
    set.coverEdit = cover;
    set.cover = artwork;
    return set;
}

// The texts to write against the tags the file holds now; every field as the tag set spells
// it when those cannot be read.
// only: the key space of the tag the write keeps ("xiph/" for FLAC, whose leading ID3v2 tag
// goes); a value found elsewhere counts as changed, so it is written.
KeptTagTexts keptTexts(const AudioMetadata &metadata, const std::optional<qv::MetadataItemList> &items,
                       const QString &only = {})
{
    if (!items)
        return KeptTagTexts(metadata);
    std::vector<qv::MetadataItem> list = items->ordered();
    if (!only.isEmpty())
        std::erase_if(list, [&only](const qv::MetadataItem &item) { return !item.identifier.startsWith(only); });
    return KeptTagTexts(metadata, list);
}

KeptTagTexts keptTexts(const AudioMetadata &metadata, const QByteArray &path)
{
    return keptTexts(metadata, qv::readMetadataItems(path));
}

// The ID3v1 tag at the end of an MP3 (with the extended block in front of it), which the MP3
// rule removes: other programs' readers show it where the ID3v2 tag has no such field, so it
// stays, with the changed fields written in as far as it can hold them. Empty without one.
QByteArray updatedId3v1(const NativeContainerTagger::Source &file, const KeptTagTexts &texts)
{
    // The same bounds as the MP3 rule's: after the leading tag (and its footer).
    const QByteArray leading = NativeContainerTagger::existingTag(file);
    const qint64 start = leading.isEmpty() ? 0 : leading.size() + ((uchar(leading[5]) & 0x10) ? 10 : 0);
    const qint64 size = file.size();
    if (size - start < qv::ID3v1Tag::tagSize || file.read(size - qv::ID3v1Tag::tagSize, 3) != "TAG")
        return {};
    const qint64 withExtended = qv::ID3v1Tag::tagSize + qv::ID3v1Tag::extendedSize;
    const bool extended = size - start >= withExtended && file.read(size - withExtended, 4) == "TAG+";
    const QByteArray old = file.read(size - (extended ? withExtended : qv::ID3v1Tag::tagSize),
                                     extended ? withExtended : qv::ID3v1Tag::tagSize);
    qv::ID3v1Tag::Changes changes;
    for (const qv::TagField &field : qv::tagFields()) {
        if (texts.unchanged(field))
            continue;
        const QString text = texts.text(field);
        if (field.text == &AudioMetadata::title)
            changes.title = text;
        else if (field.text == &AudioMetadata::artist)
            changes.artist = text;
        else if (field.text == &AudioMetadata::album)
            changes.album = text;
        else if (field.text == &AudioMetadata::comments)
            changes.comment = text;
        else if (field.text == &AudioMetadata::genre)
            changes.genre = text;
        else if (field.number == &AudioMetadata::year)
            changes.year = text.left(4);
        else if (field.number == &AudioMetadata::trackNumber)
            changes.track = text;
    }
    return qv::ID3v1Tag::updated(old, changes);
}

const qv::TagField &fieldOf(std::optional<qint64> AudioMetadata::*member)
{
    for (const qv::TagField &field : qv::tagFields())
        if (field.number == member)
            return field;
    Q_UNREACHABLE();
}

// FLAC is written without a re-mux: ffmpeg's would drop the seek table, the cue sheet, the
// vendor string and every other block it does not know, and could reorder nothing back. The
// new metadata and the unchanged audio frames go into a work file, which replaces the file
// once it has been checked.
void writeFlac(const AudioMetadata &metadata, CoverEdit cover, std::optional<QByteArray> artwork,
               const QByteArray &path)
{
    const std::optional<qv::MetadataItemList> items = qv::readMetadataItems(path);
    const KeptTagTexts texts = keptTexts(metadata, items, QStringLiteral("xiph/"));
    if (cover == CoverEdit::keep && items) {
        // A cover kept only in a leading ID3v2 tag (which the write drops) moves into a
        // picture block.
        const std::vector<qv::MetadataItem> all = items->ordered();
        const bool hasBlock = std::any_of(all.begin(), all.end(), [](const qv::MetadataItem &item) {
            return item.identifier == QLatin1String("xiph/PICTURE");
        });
        const std::optional<QByteArray> embedded = AudioMetadataExtractor::extract(all).artwork;
        if (!hasBlock && embedded) {
            cover = CoverEdit::replace;
            artwork = embedded;
        }
    }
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
        written = qv::writeFlacTags(path, out, flacTags(texts, cover, artwork));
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
    return ffmpegArguments(KeptTagTexts(m), input, image, output);
}

QStringList AudioMetadataWriter::ffmpegArguments(const KeptTagTexts &texts, const QString &input,
                                                 const std::optional<QString> &image, const QString &output)
{
    const QString lower = QFileInfo(output).suffix().toLower();
    const bool flac = lower == QLatin1String("flac");
    QStringList a = FFmpegCommandRunner::diagnosticArguments();
    a << QStringLiteral("-i") << qv::childArgumentPath(input);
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
          << QLatin1String(flac ? field->ffmpegFlacKey : field->ffmpegKey) + QLatin1Char('=') + texts.text(*field);
    // No muxer is registered for the ".alac" extension: name the container.
    if (lower == QLatin1String("alac"))
        a << QStringLiteral("-f") << QStringLiteral("ipod");
    a << QStringLiteral("-y") << qv::childArgumentPath(output);
    return a;
}

void AudioMetadataWriter::writeNative(const AudioMetadata &metadata, CoverEdit cover,
                                      const std::optional<QByteArray> &artwork, const QByteArray &path)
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
        const QString extension = QFileInfo(QFile::decodeName(path)).suffix().toLower();
        requireAudioContent(source, layout, extension);
        const KeptTagTexts texts = keptTexts(metadata, path);
        ID3v2TagBuilder::CarryOptions carry;
        carry.keepPictures = cover == CoverEdit::keep;
        carry.keepOtherPictures = true;
        carry.keepDateDetails = texts.unchanged(fieldOf(&AudioMetadata::year));
        for (const qv::TagField &field : qv::tagFields())
            if (texts.unchanged(field))
                carry.unchangedFields.push_back(&field);
        const ID3v2TagBuilder::CarriedFrames carried = ID3v2TagBuilder::carriedTag(existingTag(source), carry);
        const QByteArray tag =
            ID3v2TagBuilder::build(metadata, cover == CoverEdit::replace ? artwork : std::nullopt, carried, &texts);
        const Cleanup cleanup{true, true};
        switch (layout) {
        case Layout::aiff:
            plan = planAIFF(tag, source, cleanup);
            break;
        case Layout::wav:
            plan = planWAV(tag, source, infoEntries(texts), keptInfoIds(texts));
            break;
        case Layout::mp3:
            plan = planMP3(tag, source, cleanup);
            // ffmpeg's ADTS reader takes an ID3v1 tag over the ID3v2 one: an AAC file's goes.
            if (extension != QLatin1String("aac"))
                plan.append(updatedId3v1(source, texts));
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

std::optional<QByteArray> AudioMetadataWriter::readArtwork(const AudioMetadata &metadata)
{
    if (!metadata.artworkLocation)
        return std::nullopt;
    const QUrl &location = *metadata.artworkLocation;
    const QString file = location.isLocalFile() ? location.toLocalFile() : QString();
    // A cover that was asked for but cannot be read must not silently remove the old one.
    if (file.isEmpty())
        throw MetadataWriterError::artworkReadFailed(location.toString());
    try {
        return qv::readRegularFile(file, maxArtworkBytes);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::artworkReadFailed(e.errorDescription());
    }
}

std::optional<QByteArray> AudioMetadataWriter::embeddedPicture(const QByteArray &path)
{
    const std::optional<qv::MetadataItemList> items = qv::readMetadataItems(path);
    if (!items)
        return std::nullopt;
    return AudioMetadataExtractor::extract(items->ordered()).artwork;
}

std::optional<AudioMetadata> AudioMetadataWriter::fileTags(const QByteArray &path)
{
    const std::optional<qv::MetadataItemList> items = qv::readMetadataItems(path);
    if (!items)
        return std::nullopt;
    return AudioMetadataExtractor::extract(items->ordered()).metadata;
}

QCoro::Task<std::optional<AudioMetadata>> AudioMetadataWriter::readTags(QUrl url)
{
    const QByteArray path = qv::localPathBytes(url);
    if (path.isEmpty())
        co_return std::nullopt;
    auto reading = qv::runOn(*m_executor, [path] { return fileTags(path); });
    std::optional<AudioMetadata> tags = co_await std::move(reading);
    co_return tags;
}

QCoro::Task<void> AudioMetadataWriter::write(AudioMetadata metadata, QUrl url, qv::CancellationToken token,
                                             ArtworkIntent artworkIntent, qv::TagFieldSet edited)
{
    // The file's exact bytes all the way: a name that is not UTF-8 would otherwise turn into
    // another name (or none) on the way.
    const QByteArray path = qv::localPathBytes(url);
    if (path.isEmpty())
        throw MetadataWriterError::readFailed(QStringLiteral("not a local file (") + url.toString() + QLatin1Char(')'));
    // Our own write from its first opening of the file on: a watch of its folder sees no change.
    const qv::OwnWrite own(path);

    struct Prepared {
        AudioMetadata metadata;
        CoverEdit cover = CoverEdit::keep;
        std::optional<QByteArray> artwork;
    };
    // Opening and checking the file, reading the cover and the file's own tags all wait for
    // the disk (a slow or network one, too): none of it runs on the caller's thread.
    auto preparing = qv::runOn(*m_executor, [metadata = std::move(metadata), path, artworkIntent, edited]() {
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
        Prepared prepared{metadata, CoverEdit::keep, std::nullopt};
        if (artworkIntent == ArtworkIntent::write) {
            prepared.artwork = readArtwork(metadata);
            prepared.cover =
                prepared.artwork && !prepared.artwork->isEmpty() ? CoverEdit::replace : CoverEdit::remove;
        }
        // A field the edit does not set takes the file's own value, so the write below finds
        // it unchanged and keeps the file's text of it: a value that another program wrote
        // since the record was read, or that a write left in the file before the record
        // followed, stays.
        if (edited != qv::TagFieldSet::all()) {
            if (const std::optional<AudioMetadata> onDisk = fileTags(path))
                prepared.metadata = qv::withFieldsOf(metadata, edited, *onDisk);
        }
        return prepared;
    });
    Prepared prepared = co_await std::move(preparing);
    const CoverEdit cover = prepared.cover;
    std::optional<QByteArray> artwork = std::move(prepared.artwork);
    metadata = std::move(prepared.metadata);

    if (takesNativePath(QFile::decodeName(path))) {
        QCoro::Task<void> written = qv::runOn(*m_executor, [metadata, cover, artwork, path] {
            writeNative(metadata, cover, artwork, path);
        });
        co_await std::move(written);
        co_return;
    }
    QCoro::Task<void> viaFFmpeg = writeViaFFmpeg(std::move(metadata), cover, std::move(artwork), path, token);
    co_await std::move(viaFFmpeg);
}

QCoro::Task<void> AudioMetadataWriter::writeViaFFmpeg(AudioMetadata metadata, CoverEdit cover,
                                                      std::optional<QByteArray> artwork, QByteArray path,
                                                      qv::CancellationToken token)
{
    const QString extension = QFileInfo(QFile::decodeName(path)).suffix();
    const QString lower = extension.toLower();
    if (lower == QLatin1String("flac")) {
        QCoro::Task<void> written =
            qv::runOn(*m_executor, [metadata, cover, artwork, path] { writeFlac(metadata, cover, artwork, path); });
        co_await std::move(written);
        co_return;
    }
    const bool mp4 = isMp4Extension(lower);
    auto reading = qv::runOn(*m_executor, [metadata, path] { return keptTexts(metadata, path); });
    const KeptTagTexts texts = co_await std::move(reading);
    // The MP4 pictures are set afterwards, as they are (see writeMp4ExtraFields); other
    // containers get the one picture through ffmpeg: the new one, or the one they hold.
    std::optional<QByteArray> image;
    if (!mp4) {
        if (cover == CoverEdit::keep) {
            auto picture = qv::runOn(*m_executor, [path] { return embeddedPicture(path); });
            image = co_await std::move(picture);
        } else if (cover == CoverEdit::replace) {
            image = artwork;
        }
    }

    // A file name that is not UTF-8 reaches ffmpeg through a link in a private folder.
    qv::WorkFolder links;
    QString input;
    qv::WorkFile output;
    try {
        input = links.textPathFor(path, extension);
        output = qv::WorkFile(extension);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e.errorDescription());
    }
    qv::WorkFile imageFile;
    if (image) {
        try {
            imageFile = qv::WorkFile(image->startsWith("\x89PNG") ? QStringLiteral("png") : QStringLiteral("jpg"));
            imageFile.replaceContent(*image);
        } catch (const qv::FileOperationError &) {
            // ffmpeg then fails on the missing or short input and reports it.
        }
    }
    const QStringList arguments = ffmpegArguments(texts, input,
                                                  image && !imageFile.isNull() ? std::optional<QString>(imageFile.path())
                                                                               : std::nullopt,
                                                  output.path());
    QCoro::Task<QString> run = m_runner.run(arguments, token);
    const QString printed = co_await std::move(run);
    // ffmpeg ends with status 0 over a result it could not write whole (a full disk): its own
    // line names the first cause, not the reading of the short result below.
    if (const QStringList failures = FFmpegCommandRunner::writeFailures(printed); !failures.isEmpty())
        throw MetadataWriterError::fileReplaceFailed(failures.first());

    const QString temporary = output.path();
    auto text = [&texts](std::optional<QString> AudioMetadata::*member) -> std::optional<QString> {
        for (const qv::TagField &field : qv::tagFields())
            if (field.text == member && !texts.text(field).isEmpty())
                return texts.text(field);
        return std::nullopt;
    };
    qv::Mp4ExtraFields extra{text(&AudioMetadata::publisher), metadata.bpmTag, text(&AudioMetadata::initialKey),
                             text(&AudioMetadata::isrc), cover, artwork};
    for (const qv::TagField &field : qv::tagFields()) {
        if (field.text == &AudioMetadata::initialKey)
            extra.keyUnchanged = texts.unchanged(field);
        if (field.number == &AudioMetadata::bpmTag)
            extra.bpmUnchanged = texts.unchanged(field);
    }
    QCoro::Task<void> placed = qv::runOn(*m_executor, [mp4, extra, temporary, path, input] {
        try {
            if (mp4)
                qv::writeMp4ExtraFields(temporary, extra, path);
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
