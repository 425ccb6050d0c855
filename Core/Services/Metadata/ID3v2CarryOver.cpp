#include "Core/Services/Metadata/ID3v2CarryOver.h"

#include "Core/Models/TagFields.h"
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/Metadata/ID3v2Bytes.h"
#include "Core/Services/Metadata/ID3v2TagBuilder.h"
#include "Core/Services/Metadata/TaggerError.h"
#include "Platform/ID3v2Frames.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace qv::ID3v2TagBuilder {

namespace {

using namespace ID3v2Bytes;

// Removes the unsynchronisation scheme: every 00 that follows an FF was inserted (ID3v2.4.0
// structure, section 6.1).
QByteArray resynchronise(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        out.append(in[i]);
        if (uchar(in[i]) == 0xFF && i + 1 < in.size() && in[i + 1] == '\0')
            ++i;
    }
    return out;
}

// The frame identifiers and TXXX descriptions (upper case) that stand for a field the builder
// writes: its own frames, the other names readers take the same fields from, and every ID3
// name our tag reader maps to a field (so a name added there is cleared here too).
struct ManagedNames {
    QSet<QByteArray> frames;
    QSet<QString> userTexts;
};

const ManagedNames &managedNames()
{
    static const ManagedNames names = [] {
        ManagedNames n;
        n.frames = {// the rest of a date the builder writes as TYER
                    "TDRC", "TDAT", "TIME",
                    // the grouping as iTunes writes it
                    "GRP1"};
        for (const qv::TagField &field : qv::tagFields())
            if (field.id3Frame)
                n.frames.insert(QByteArray(field.id3Frame));
        // TXXX descriptions that readers (ffmpeg's generic keys among them) take for our fields.
        for (const char *d : {"GROUPING", "TITLE", "ARTIST", "ALBUM", "ALBUM_ARTIST", "ALBUMARTIST", "ALBUM ARTIST",
                              "GENRE", "DATE", "YEAR", "TRACK", "TRACKNUMBER", "DISC", "DISCNUMBER", "COMMENT",
                              "COMPOSER", "PUBLISHER", "LABEL", "COPYRIGHT", "ISRC", "BPM", "INITIALKEY", "KEY"})
            n.userTexts.insert(QString::fromLatin1(d));
        const AudioMetadataIdentifiers &ids = AudioMetadataIdentifiers::shared();
        for (const QSet<QString> &set : ids.fields) {
            for (const QString &id : set) {
                if (!id.startsWith(QLatin1String("id3/")))
                    continue;
                const QString name = id.mid(4);
                if (name.startsWith(QLatin1String("TXXX:")))
                    n.userTexts.insert(name.mid(5).toUpper());
                else if (name.size() == 4 && name != QLatin1String("TXXX") && name != QLatin1String("COMM"))
                    n.frames.insert(name.toLatin1());
            }
        }
        return n;
    }();
    return names;
}

// The TXXX descriptions (upper case) other programs keep a field under.
QSet<QString> userTextAliases(const qv::TagField &field)
{
    static const struct {
        const char *field;
        std::vector<const char *> names;
    } aliases[] = {{"title", {"TITLE"}},
                   {"artist", {"ARTIST"}},
                   {"album", {"ALBUM"}},
                   {"albumArtist", {"ALBUM_ARTIST", "ALBUMARTIST", "ALBUM ARTIST"}},
                   {"genre", {"GENRE"}},
                   {"year", {"DATE", "YEAR"}},
                   {"trackNumber", {"TRACK", "TRACKNUMBER"}},
                   {"discNumber", {"DISC", "DISCNUMBER"}},
                   {"comments", {"COMMENT"}},
                   {"composer", {"COMPOSER"}},
                   {"grouping", {"GROUPING"}},
                   {"publisher", {"PUBLISHER", "LABEL"}},
                   {"copyright", {"COPYRIGHT"}},
                   {"isrc", {"ISRC"}},
                   {"bpmTag", {"BPM"}},
                   {"initialKey", {"INITIALKEY", "KEY"}}};
    QSet<QString> out;
    for (const auto &a : aliases)
        if (qstrcmp(a.field, field.name) == 0)
            for (const char *name : a.names)
                out.insert(QString::fromLatin1(name));
    for (const auto *list : {&field.readerIds, &field.alternativeReaderIds})
        for (const char *id : *list)
            if (QByteArray(id).startsWith("id3/TXXX:"))
                out.insert(QString::fromUtf8(id + 9).toUpper());
    return out;
}

// The field whose value a frame identifier holds, under its own name or another that a reader
// takes it from; nullptr for other programs' frames and for a name that stands for one of our
// fields without saying which (those go with every rewrite).
struct FrameOwners {
    QHash<QByteArray, const qv::TagField *> frames;
    QHash<QString, const qv::TagField *> userTexts; // upper case
};

const FrameOwners &frameOwners()
{
    static const FrameOwners owners = [] {
        FrameOwners o;
        const AudioMetadataIdentifiers &own = AudioMetadataIdentifiers::shared();
        const AudioMetadataIdentifiers &others = AudioMetadataIdentifiers::alternatives();
        for (const qv::TagField &field : qv::tagFields()) {
            if (field.id3Frame)
                o.frames.insert(QByteArray(field.id3Frame), &field);
            if (field.kind == qv::TagValueKind::year)
                for (const char *id : {"TYER", "TDRC", "TDAT", "TIME"})
                    o.frames.insert(id, &field);
            if (field.text == &AudioMetadata::grouping)
                o.frames.insert("GRP1", &field);
            for (const QString &name : userTextAliases(field))
                o.userTexts.insert(name, &field);
            for (const QSet<QString> *set : {&own.of(field), &others.of(field)}) {
                for (const QString &id : *set) {
                    if (!id.startsWith(QLatin1String("id3/")))
                        continue;
                    const QString name = id.mid(4);
                    if (name.startsWith(QLatin1String("TXXX:")))
                        o.userTexts.insert(name.mid(5).toUpper(), &field);
                    else if (name.size() == 4 && name != QLatin1String("TXXX") && name != QLatin1String("COMM"))
                        o.frames.insert(name.toLatin1(), &field);
                }
            }
        }
        return o;
    }();
    return owners;
}

bool contains(const std::vector<const qv::TagField *> &fields, const qv::TagField *field)
{
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}

// TagLib inflates a compressed frame whole: no more compressed data is handed to it than the
// tag reader allows.
constexpr qint64 kMaxInflatedInput = 256 * 1024;

struct OldFrame {
    QByteArray id;
    QByteArray bytes; // header and body as the tag holds them
    ID3v2Frames::FrameContent content;
};

} // namespace

CarriedFrames carriedTag(const QByteArray &oldTag, const CarryOptions &options)
{
    CarriedFrames out;
    if (oldTag.size() < 10 || !oldTag.startsWith("ID3"))
        return out;
    QByteArray tag = oldTag;
    int version = uchar(tag[3]);
    if (version == 2) {
        const std::optional<QByteArray> converted = ID3v2Frames::id3v22AsID3v23(oldTag);
        if (!converted)
            throw TaggerError::malformedFile(QStringLiteral("the ID3v2.2 tag holds more frames than any real file"));
        tag = *converted;
        if (tag.size() < 10)
            return out;
        version = 3;
    }
    if (version != 3 && version != 4)
        return out;
    out.version = version;

    const uchar flags = uchar(tag[5]);
    const qint64 size = ID3v2TagBuilder::readSynchsafe(tag.constData() + 6);
    QByteArray area = tag.mid(10, size);
    const bool tagUnsync = flags & tagUnsynchronisation;
    // An ID3v2.3 tag is unsynchronised as a whole; an ID3v2.4 tag frame by frame.
    if (version == 3 && tagUnsync)
        area = resynchronise(area);

    qsizetype pos = 0;
    if (flags & tagExtendedHeader) {
        if (area.size() < 4)
            return out;
        // ID3v2.3 gives the size of the rest of the extended header, ID3v2.4 its whole size.
        pos = version == 3 ? qsizetype(readBigEndian(area.constData())) + 4
                           : qsizetype(ID3v2TagBuilder::readSynchsafe(area.constData()));
    }

    std::vector<OldFrame> frames;
    qint64 inflatedInput = 0;
    if (pos < 0 || pos > area.size())
        return out;
    area.remove(0, pos);
    for (const ID3v2Frames::FrameSpan &span : ID3v2Frames::frameSpans(area, version)) {
        const QByteArray id = area.mid(span.offset, 4);
        const qint64 frameSize = span.size - 10;
        OldFrame f{id, area.mid(span.offset, span.size), {}};
        const uchar format = uchar(f.bytes[9]);
        const bool compressed = version == 3 ? (format & format23Compression) : (format & format24Compression);
        // A frame without content, or too short for the length its flags put in front: TagLib's
        // tag parser stops at it, and would read none of the frames behind it.
        const bool lengthInFront = version == 3 ? compressed : (format & format24DataLengthIndicator);
        if (frameSize <= (lengthInFront ? 4 : 0))
            continue;
        if (!compressed || (inflatedInput += frameSize) <= kMaxInflatedInput)
            f.content = ID3v2Frames::readFrame(f.bytes, version, version == 4 && tagUnsync);
        frames.push_back(std::move(f));
    }

    using Kind = ID3v2Frames::FrameContent::Kind;
    // The front cover and the comment as the tag reader takes them: the first picture typed
    // as the front cover (else the first picture), the first comment without a description.
    qsizetype cover = -1, comment = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const ID3v2Frames::FrameContent &c = frames[i].content;
        if (c.kind == Kind::picture && (cover < 0 || (c.pictureType == 3 && frames[cover].content.pictureType != 3)))
            cover = qsizetype(i);
        if (c.kind == Kind::comment && comment < 0 && c.description.isEmpty())
            comment = qsizetype(i);
    }
    const qv::TagField *commentField = nullptr;
    for (const qv::TagField &field : qv::tagFields())
        if (field.text == &AudioMetadata::comments)
            commentField = &field;

    const FrameOwners &owners = frameOwners();
    const ManagedNames &managed = managedNames();
    for (size_t i = 0; i < frames.size(); ++i) {
        OldFrame &f = frames[i];
        const QByteArray &id = f.id;
        if (id == "ASPI" || id == "SEEK" || id == "SIGN")
            continue;
        if (f.content.kind == Kind::picture) {
            const bool isCover = qsizetype(i) == cover;
            if (!options.keepPictures && (isCover || !options.keepOtherPictures))
                continue;
        } else {
            // The field the frame holds; `ours` without one: a name of our fields that says
            // not which, or the comment of a field we cannot name.
            const qv::TagField *field = nullptr;
            bool ours = false;
            if (qsizetype(i) == comment) {
                field = commentField;
                ours = true;
            } else if (f.content.kind == Kind::userText) {
                const QString name = f.content.description.trimmed().toUpper();
                field = owners.userTexts.value(name);
                ours = field || managed.userTexts.contains(name);
            } else if (f.content.kind == Kind::other && id != "TXXX" && id != "COMM") {
                field = owners.frames.value(id);
                ours = field || managed.frames.contains(id);
            }
            if (ours) {
                // A date kept whole: the year stays, and with it the day and time.
                const bool keptDate = field && field->kind == qv::TagValueKind::year && options.keepDateDetails;
                const bool keep = field && (contains(options.unchangedFields, field) || keptDate);
                if (!keep)
                    continue;
                if (!contains(out.keptFields, field))
                    out.keptFields.push_back(field);
            }
        }
        // Every frame of an unsynchronised ID3v2.4 tag is unsynchronised; the new tag says so
        // in each frame's own flags.
        if (version == 4 && tagUnsync)
            f.bytes[9] = char(uchar(f.bytes[9]) | format24Unsynchronisation);
        out.frames += f.bytes;
    }
    return out;
}

QByteArray carriedFrames(const QByteArray &oldTag, const CarryOptions &options)
{
    return carriedTag(oldTag, options).frames;
}

} // namespace qv::ID3v2TagBuilder
