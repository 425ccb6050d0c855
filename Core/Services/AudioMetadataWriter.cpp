#include "Core/Services/AudioMetadataWriter.h"

#include "Core/Models/TagFields.h"
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/Metadata/ID3v2TagBuilder.h"
#include "Core/Services/Metadata/KeptTagTexts.h"
#include "Core/Services/Metadata/NativeContainerTagger.h"
#include "Core/Services/Metadata/TaggerError.h"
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
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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
KeptTagTexts keptTexts(const AudioMetadata &metadata, const std::optional<qv::MetadataItemList> &items)
{
    if (!items)
        return KeptTagTexts(metadata);
    return KeptTagTexts(metadata, items->ordered());
}

// The tags read from a file's items, as the tag reader reads them; none without items.
std::optional<AudioMetadata> tagsIn(const std::optional<qv::MetadataItemList> &items)
{
    if (!items)
        return std::nullopt;
    return AudioMetadataExtractor::extract(items->ordered()).metadata;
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

// The ID3v2 tag in front of a FLAC stream after the edit, or nothing when it stays byte for
// byte: the fields it holds that the edit changes take their new values (so it keeps no stale
// copy), as does its front cover when the cover is replaced or removed; it gains no field it
// did not hold, and the rest of it is carried over in its version as the MP3 road does.
std::optional<QByteArray> updatedLeadingTag(const AudioMetadata &metadata, const KeptTagTexts &texts, CoverEdit cover,
                                            const std::optional<QByteArray> &artwork,
                                            const std::vector<qv::MetadataItem> &items, const QByteArray &oldTag)
{
    if (oldTag.isEmpty())
        return std::nullopt;
    std::vector<qv::MetadataItem> own;
    for (const qv::MetadataItem &item : items)
        if (item.identifier.startsWith(QLatin1String("id3/")))
            own.push_back(item);
    AudioMetadata updated = AudioMetadataExtractor::extract(own).metadata;
    bool touched = false;
    for (const qv::TagField &field : qv::tagFields()) {
        if (texts.unchanged(field))
            continue;
        if (field.text && (updated.*field.text).has_value()) {
            updated.*field.text = metadata.*field.text;
            touched = true;
        } else if (field.number && (updated.*field.number).has_value()) {
            updated.*field.number = metadata.*field.number;
            touched = true;
        }
    }
    const bool hasPicture = std::any_of(own.begin(), own.end(), [](const qv::MetadataItem &item) {
        return item.identifier == QLatin1String("id3/APIC");
    });
    const bool pictureTouched = cover != CoverEdit::keep && hasPicture;
    if (!touched && !pictureTouched)
        return std::nullopt;
    const KeptTagTexts ownTexts(updated, own);
    ID3v2TagBuilder::CarryOptions carry;
    carry.keepPictures = !pictureTouched;
    carry.keepOtherPictures = true;
    carry.keepDateDetails = ownTexts.unchanged(fieldOf(&AudioMetadata::year));
    for (const qv::TagField &field : qv::tagFields())
        if (ownTexts.unchanged(field))
            carry.unchangedFields.push_back(&field);
    const ID3v2TagBuilder::CarriedFrames carried = ID3v2TagBuilder::carriedTag(oldTag, carry);
    return ID3v2TagBuilder::build(updated, pictureTouched && cover == CoverEdit::replace ? artwork : std::nullopt, carried,
                                  &ownTexts);
}

// FLAC is written without a re-mux: ffmpeg's would drop the seek table, the cue sheet, the
// vendor string and every other block it does not know, and could reorder nothing back. The
// new metadata and the unchanged audio frames go into a work file, which replaces the file
// once it has been checked. Each field is compared with the value the reader shows, from
// whichever tag it takes it (a leading ID3v2 tag's comment, say): a field the edit leaves alone
// stays as it is in both tags.
void writeFlac(const AudioMetadata &metadata, CoverEdit cover, std::optional<QByteArray> artwork,
               const QByteArray &path)
{
    const std::optional<qv::MetadataItemList> items = qv::readMetadataItems(path);
    const KeptTagTexts texts = keptTexts(metadata, items);
    qv::FlacTagSet tags = flacTags(texts, cover, artwork);
    qv::WorkFolder links;
    qv::WorkFile out;
    QString input;
    long long written = 0;
    try {
        if (items) {
            const qv::RegularFile file(path);
            const QByteArray oldTag = NativeContainerTagger::existingTag(FileSource(file));
            tags.leadingTag = updatedLeadingTag(metadata, texts, cover, artwork, items->ordered(), oldTag);
        }
        input = links.textPathFor(path, QStringLiteral("flac"));
        out = qv::WorkFile(QStringLiteral("flac"));
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e);
    }
    try {
        written = qv::writeFlacTags(path, out, tags);
    } catch (const qv::FlacFormatError &e) {
        throw MetadataWriterError::readFailed(e);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e);
    }
    try {
        qv::checkAudioResult(out.path(), {qv::audioLength(input), written});
        qv::moveWorkFileToTarget(out.path(), path);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e);
    }
}

// Where each field lives in an MP4 tag: the item a write sets, and the other items readers
// take for the field, which a change of the field removes.
struct Mp4Item {
    std::optional<QString> AudioMetadata::*text;
    std::optional<qint64> AudioMetadata::*number;
    const char *key;
    qv::Mp4TagEdit::Kind kind;
    std::vector<QByteArray> others;
};

const std::vector<Mp4Item> &mp4Items()
{
    using M = AudioMetadata;
    using K = qv::Mp4TagEdit::Kind;
    static const std::vector<Mp4Item> items = {
        {&M::title, nullptr, "\xC2\xA9nam", K::text, {}},
        {&M::artist, nullptr, "\xC2\xA9" "ART", K::text, {}},
        {&M::album, nullptr, "\xC2\xA9" "alb", K::text, {}},
        {&M::albumArtist, nullptr, "aART", K::text, {}},
        // "gnre" is the old numbered genre some writers still add beside "©gen".
        {&M::genre, nullptr, "\xC2\xA9gen", K::text, {"gnre"}},
        {nullptr, &M::year, "\xC2\xA9" "day", K::text, {}},
        {nullptr, &M::trackNumber, "trkn", K::pair, {}},
        {nullptr, &M::discNumber, "disk", K::pair, {}},
        {&M::comments, nullptr, "\xC2\xA9" "cmt", K::text, {}},
        {&M::composer, nullptr, "\xC2\xA9wrt", K::text, {}},
        {&M::grouping, nullptr, "\xC2\xA9grp", K::text, {}},
        {&M::publisher, nullptr, "----:com.apple.iTunes:LABEL", K::text,
         {"\xC2\xA9pub", "----:com.apple.iTunes:PUBLISHER"}},
        {&M::copyright, nullptr, "cprt", K::text, {}},
        {nullptr, &M::bpmTag, "tmpo", K::integer, {"----:com.apple.iTunes:BPM"}},
        {&M::initialKey, nullptr, "----:com.apple.iTunes:initialkey", K::text, {"----:com.apple.iTunes:KEY"}},
        {&M::isrc, nullptr, "----:com.apple.iTunes:ISRC", K::text, {}},
    };
    return items;
}

// The items of the fields the write changes; every other item of the file stays as it is.
qv::Mp4TagEdit mp4Edit(const KeptTagTexts &texts, CoverEdit cover, const std::optional<QByteArray> &artwork)
{
    qv::Mp4TagEdit edit;
    for (const qv::TagField *field : qv::tagFieldsInWriteOrder()) {
        if (texts.unchanged(*field))
            continue;
        for (const Mp4Item &item : mp4Items())
            if ((item.text && item.text == field->text) || (item.number && item.number == field->number))
                edit.fields.push_back({item.key, item.kind, texts.text(*field), item.others});
    }
    edit.cover = cover;
    edit.coverImage = artwork;
    return edit;
}

// Copies the whole of `source` into the work file at workPath (in the kernel where it can).
void copyInto(const qv::RegularFile &source, const QString &workPath)
{
    const QByteArray name = QFile::encodeName(workPath);
    const int out = ::open(name.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0)
        throw qv::FileOperationError(QStringLiteral("Cannot write \u201C") + workPath + QStringLiteral("\u201D: ")
                                         + QString::fromLocal8Bit(std::strerror(errno)),
                                     errno);
    auto fail = [&](int error) {
        ::close(out);
        throw qv::FileOperationError(QStringLiteral("Cannot write \u201C") + workPath + QStringLiteral("\u201D: ")
                                         + QString::fromLocal8Bit(std::strerror(error)),
                                     error);
    };
    loff_t from = 0;
    bool kernel = true;
    while (from < source.size()) {
        if (kernel) {
            const ssize_t n = ::copy_file_range(source.fd(), &from, out, nullptr,
                                                size_t(std::min<qint64>(source.size() - from, 1 << 30)), 0);
            if (n > 0)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                fail(errno);
            if (n == 0)
                break;
            kernel = false; // this pair of file systems: by reads and writes
        }
        const QByteArray block = source.read(from, 8 << 20);
        if (block.isEmpty())
            break;
        for (qsizetype done = 0; done < block.size();) {
            const ssize_t n = ::pwrite(out, block.constData() + done, size_t(block.size() - done), from + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(n < 0 ? errno : EIO);
            done += n;
        }
        from += block.size();
    }
    if (from != source.size())
        fail(EIO); // the file ended early
    if (::close(out) != 0)
        throw qv::FileOperationError(QStringLiteral("Cannot write \u201C") + workPath + QStringLiteral("\u201D: ")
                                         + QString::fromLocal8Bit(std::strerror(errno)),
                                     errno);
}

// MP4 (AAC, ALAC) is written without a re-mux: TagLib rewrites only the tag's atoms of a copy
// of the file (correcting the chunk offsets when the tag before the media data changes size),
// so the audio, every atom outside the tag and every item the edit does not change stay byte
// for byte. The copy replaces the file once it has been checked.
void writeMp4(const AudioMetadata &metadata, CoverEdit cover, const std::optional<QByteArray> &artwork,
              const QByteArray &path)
{
    std::optional<qv::RegularFile> source;
    try {
        source.emplace(path);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::readFailed(e);
    }
    if (source->read(4, 4) != "ftyp")
        throw TaggerError::malformedFile(QStringLiteral("not an MP4 file"));
    const qv::Mp4TagEdit edit = mp4Edit(keptTexts(metadata, path), cover, artwork);

    const QString extension = QFileInfo(QFile::decodeName(path)).suffix();
    qv::WorkFolder links;
    try {
        const QString input = links.textPathFor(path, extension);
        qv::WorkFile out(extension);
        copyInto(*source, out.path());
        qv::writeMp4Tags(out.path(), edit);
        qv::checkAudioResult(out.path(), {qv::audioLength(input), std::nullopt});
        qv::moveWorkFileToTarget(out.path(), path);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e);
    }
}

} // namespace

MetadataWriterError MetadataWriterError::fileReplaceFailed(const QString &cause)
{
    return {Kind::fileReplaceFailed, {.sentence = qv::ServiceMessage::Sentence::tagReplaceFailed, .reason = cause}};
}

MetadataWriterError MetadataWriterError::fileReplaceFailed(const qv::ServiceError &cause)
{
    return {Kind::fileReplaceFailed, qv::causedBy(qv::ServiceMessage::Sentence::tagReplaceFailed, cause)};
}

MetadataWriterError MetadataWriterError::readFailed(const QString &cause)
{
    return {Kind::readFailed, {.sentence = qv::ServiceMessage::Sentence::tagReadFailed, .reason = cause}};
}

MetadataWriterError MetadataWriterError::readFailed(const qv::ServiceError &cause)
{
    return {Kind::readFailed, qv::causedBy(qv::ServiceMessage::Sentence::tagReadFailed, cause)};
}

MetadataWriterError MetadataWriterError::artworkReadFailed(const QString &cause)
{
    return {Kind::artworkReadFailed, {.sentence = qv::ServiceMessage::Sentence::tagArtworkReadFailed, .reason = cause}};
}

MetadataWriterError MetadataWriterError::artworkReadFailed(const qv::ServiceError &cause)
{
    return {Kind::artworkReadFailed, qv::causedBy(qv::ServiceMessage::Sentence::tagArtworkReadFailed, cause)};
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
                                      const std::optional<QByteArray> &artwork, const QByteArray &path,
                                      const std::optional<qv::MetadataItemList> *fileItems)
{
    using namespace NativeContainerTagger;
    std::optional<qv::RegularFile> file;
    try {
        file.emplace(path);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::readFailed(e);
    }
    const FileSource source(*file);

    // Everything that can fail on content is decided here, before any file is written. The
    // audio itself is never read into memory: the plan names the ranges to copy.
    Plan plan;
    try {
        const Layout layout = layoutOf(source);
        const QString extension = QFileInfo(QFile::decodeName(path)).suffix().toLower();
        requireAudioContent(source, layout, extension);
        const KeptTagTexts texts = fileItems ? keptTexts(metadata, *fileItems) : keptTexts(metadata, path);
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
        Cleanup cleanup{true};
        // Other readers show these chunks: an edited field's chunk takes the new text, the
        // others stay.
        static const struct {
            std::optional<QString> AudioMetadata::*field;
            const char *chunk;
        } aiffTexts[] = {{&AudioMetadata::title, "NAME"},
                         {&AudioMetadata::artist, "AUTH"},
                         {&AudioMetadata::copyright, "(c) "},
                         {&AudioMetadata::comments, "ANNO"}};
        for (const qv::TagField &field : qv::tagFields())
            for (const auto &t : aiffTexts)
                if (field.text == t.field && !texts.unchanged(field))
                    cleanup.aiffTexts[t.chunk] = texts.text(field).toUtf8();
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
        throw MetadataWriterError::readFailed(e);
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
        throw MetadataWriterError::fileReplaceFailed(e);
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
        throw MetadataWriterError::artworkReadFailed(e);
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
    return tagsIn(qv::readMetadataItems(path));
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

struct AudioMetadataWriter::Prepared {
    AudioMetadata metadata;
    CoverEdit cover = CoverEdit::keep;
    std::optional<QByteArray> artwork;
    // The file's tag items as prepare read them; unread when the edit sets every field.
    std::optional<std::optional<qv::MetadataItemList>> fileItems;
};

AudioMetadataWriter::Prepared AudioMetadataWriter::prepare(const AudioMetadata &metadata, const QByteArray &path,
                                                           ArtworkIntent artworkIntent, qv::TagFieldSet edited)
{
    // Only a regular file (a FIFO would hang every reader) that we could also write in place.
    try {
        qv::RegularFile check(path);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::readFailed(e);
    }
    try {
        qv::requireWritableInPlace(path);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e);
    }
    Prepared prepared{metadata, CoverEdit::keep, std::nullopt, std::nullopt};
    if (artworkIntent == ArtworkIntent::write) {
        prepared.artwork = readArtwork(metadata);
        prepared.cover = prepared.artwork && !prepared.artwork->isEmpty() ? CoverEdit::replace : CoverEdit::remove;
    }
    // A field the edit does not set takes the file's own value, so the write below finds it
    // unchanged and keeps the file's text of it: a value that another program wrote since the
    // record was read, or that a write left in the file before the record followed, stays.
    if (edited != qv::TagFieldSet::all()) {
        prepared.fileItems = qv::readMetadataItems(path);
        if (const std::optional<AudioMetadata> onDisk = tagsIn(*prepared.fileItems))
            prepared.metadata = qv::withFieldsOf(metadata, edited, *onDisk);
    }
    return prepared;
}

QCoro::Task<void> AudioMetadataWriter::write(AudioMetadata metadata, QUrl url, qv::CancellationToken token,
                                             ArtworkIntent artworkIntent, qv::TagFieldSet edited)
{
    // The file's exact bytes all the way: a name that is not UTF-8 would otherwise turn into
    // another name (or none) on the way.
    QByteArray path = qv::localPathBytes(url);
    if (path.isEmpty())
        throw MetadataWriterError::readFailed(QStringLiteral("not a local file (") + url.toString() + QLatin1Char(')'));
    auto writing = writeTo(std::move(metadata), std::move(path), std::move(token), artworkIntent, edited, false);
    co_await std::move(writing);
}

QCoro::Task<std::optional<AudioMetadata>> AudioMetadataWriter::writeAndReadBack(AudioMetadata metadata,
                                                                                const TrackUrl &url,
                                                                                qv::CancellationToken token,
                                                                                ArtworkIntent artworkIntent,
                                                                                qv::TagFieldSet edited)
{
    // The held path bytes: no URL is made and parsed for each file of a run.
    QByteArray path = url.pathBytes();
    if (path.isEmpty())
        throw MetadataWriterError::readFailed(QStringLiteral("not a local file (") + url.text() + QLatin1Char(')'));
    auto writing = writeTo(std::move(metadata), std::move(path), std::move(token), artworkIntent, edited, true);
    co_return co_await std::move(writing);
}

QCoro::Task<std::optional<AudioMetadata>> AudioMetadataWriter::writeTo(AudioMetadata metadata, QByteArray path,
                                                                       qv::CancellationToken token,
                                                                       ArtworkIntent artworkIntent,
                                                                       qv::TagFieldSet edited, bool readBack)
{
    // Opening and checking the file, reading the cover and the file's own tags all wait for
    // the disk (a slow or network one, too): none of it runs on the caller's thread.
    if (takesNativePath(QFile::decodeName(path))) {
        // Nothing between the steps needs the caller: the file is checked, written and read
        // back in one job, and its tags are read once for the edit and the write.
        auto writing = qv::runOn(*m_executor, [metadata = std::move(metadata), path, artworkIntent, edited, readBack] {
            {
                // Our own write from its first opening of the file on: a watch of its folder
                // sees no change. Made here, for it looks the file and its folder up.
                const qv::OwnWrite own(path);
                const Prepared prepared = prepare(metadata, path, artworkIntent, edited);
                writeNative(prepared.metadata, prepared.cover, prepared.artwork, path,
                            prepared.fileItems ? &*prepared.fileItems : nullptr);
            }
            return readBack ? fileTags(path) : std::nullopt;
        });
        co_return co_await std::move(writing);
    }
    // Our own write from its first opening of the file on: a watch of its folder sees no change.
    const qv::OwnWrite own(path);
    auto preparing = qv::runOn(*m_executor, [metadata = std::move(metadata), path, artworkIntent, edited] {
        return prepare(metadata, path, artworkIntent, edited);
    });
    Prepared prepared = co_await std::move(preparing);
    QCoro::Task<void> viaFFmpeg =
        writeViaFFmpeg(std::move(prepared.metadata), prepared.cover, std::move(prepared.artwork), path, token);
    co_await std::move(viaFFmpeg);
    if (!readBack)
        co_return std::nullopt;
    auto reading = qv::runOn(*m_executor, [path] { return fileTags(path); });
    co_return co_await std::move(reading);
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
    if (isMp4Extension(lower)) {
        QCoro::Task<void> written =
            qv::runOn(*m_executor, [metadata, cover, artwork, path] { writeMp4(metadata, cover, artwork, path); });
        co_await std::move(written);
        co_return;
    }
    auto reading = qv::runOn(*m_executor, [metadata, path] { return keptTexts(metadata, path); });
    const KeptTagTexts texts = co_await std::move(reading);
    // The container gets the one picture through ffmpeg: the new one, or the one it holds.
    std::optional<QByteArray> image;
    if (cover == CoverEdit::keep) {
        auto picture = qv::runOn(*m_executor, [path] { return embeddedPicture(path); });
        image = co_await std::move(picture);
    } else if (cover == CoverEdit::replace) {
        image = artwork;
    }

    // A file name that is not UTF-8 reaches ffmpeg through a link in a private folder.
    qv::WorkFolder links;
    QString input;
    qv::WorkFile output;
    try {
        input = links.textPathFor(path, extension);
        output = qv::WorkFile(extension);
    } catch (const qv::FileOperationError &e) {
        throw MetadataWriterError::fileReplaceFailed(e);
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
    QCoro::Task<void> placed = qv::runOn(*m_executor, [temporary, path, input] {
        try {
            // ffmpeg may exit with 0 over a result it could not finish (a full disk).
            qv::checkAudioResult(temporary, {qv::audioLength(input), std::nullopt});
            qv::moveWorkFileToTarget(temporary, path);
        } catch (const qv::FileOperationError &e) {
            throw MetadataWriterError::fileReplaceFailed(e);
        }
    });
    co_await std::move(placed);
}

} // namespace qv
