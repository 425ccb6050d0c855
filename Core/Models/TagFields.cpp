#include "Core/Models/TagFields.h"

namespace qv {

namespace {

using Kind = TagValueKind;
using Invalid = MetadataEditValidationError::Kind;
using M = AudioMetadata;
using D = MetadataEditDraft;

// A text field: the same ffmpeg key for every container unless ffmpegFlac names another.
TagField text(const char *name, std::optional<QString> M::*member, MetadataEditField D::*draft, int writeOrder,
              const char *id3, const char *ffmpeg, const char *xiph, std::vector<const char *> xiphAliases,
              const char *riff, std::vector<const char *> readerIds, std::vector<const char *> alternatives = {},
              const char *ffmpegFlac = nullptr)
{
    TagField f{};
    f.name = name;
    f.kind = Kind::text;
    f.text = member;
    f.draft = draft;
    f.writeOrder = writeOrder;
    f.id3Frame = id3;
    f.ffmpegKey = ffmpeg;
    f.ffmpegFlacKey = ffmpegFlac ? ffmpegFlac : ffmpeg;
    f.xiphKey = xiph;
    f.xiphAliases = std::move(xiphAliases);
    f.riffInfo = riff;
    f.readerIds = std::move(readerIds);
    f.alternativeReaderIds = std::move(alternatives);
    return f;
}

TagField number(const char *name, Kind kind, std::optional<qint64> M::*member, MetadataEditField D::*draft,
                Invalid invalid, int writeOrder, const char *id3, const char *ffmpeg, const char *xiph,
                std::vector<const char *> xiphAliases, const char *riff, std::vector<const char *> readerIds,
                std::vector<const char *> alternatives = {}, const char *ffmpegFlac = nullptr)
{
    TagField f = text(name, nullptr, draft, writeOrder, id3, ffmpeg, xiph, std::move(xiphAliases), riff,
                      std::move(readerIds), std::move(alternatives), ffmpegFlac);
    f.kind = kind;
    f.number = member;
    f.invalidNumber = invalid;
    return f;
}

} // namespace

const std::array<TagField, kTagFieldCount> &tagFields()
{
    // Reader identifiers: besides the MP4 and ID3 identifiers, the Xiph comment keys (FLAC), the
    // RIFF INFO keys (WAV) and the MP4 freeform items, which other taggers and ffmpeg write. The
    // alternatives are other taggers' names; the RIFF INFO ones are those kid3 writes (IMUS
    // composer, IPUB publisher, ISRC, IBPM). TagLib gives an ID3v2.3 TYER as TDRC.
    // FLAC writes clear the other names a reader takes for the same field; track and disc
    // totals go with their numbers, since the tag set has no totals and an old total would
    // describe another numbering.
    // BPM and key go to ffmpeg under the names other programs read in Xiph comments; ffmpeg's
    // MP4 muxer writes neither (the MP4 fix-up does, and clears the KEY and BPM freeform items
    // other programs write there).
    //
    // Columns: name, member, form member, [number kind, form error,] write order, ID3 frame,
    // ffmpeg key, Xiph key, Xiph aliases, RIFF INFO entry, reader identifiers, alternatives,
    // ffmpeg key for FLAC output when it differs.
    static const std::array<TagField, kTagFieldCount> fields = {
        text("title", &M::title, &D::title, 0, "TIT2", "title", "TITLE", {}, "INAM",
             {"common/title", "itsk/©nam", "id3/TIT2", "xiph/TITLE", "riff/INAM"}),
        text("artist", &M::artist, &D::artist, 1, "TPE1", "artist", "ARTIST", {}, "IART",
             {"common/artist", "itsk/©ART", "id3/TPE1", "xiph/ARTIST", "riff/IART"}),
        text("album", &M::album, &D::album, 2, "TALB", "album", "ALBUM", {}, "IPRD",
             {"common/albumName", "itsk/©alb", "id3/TALB", "xiph/ALBUM", "riff/IPRD"}),
        text("albumArtist", &M::albumArtist, &D::albumArtist, 3, "TPE2", "album_artist", "ALBUMARTIST",
             {"ALBUM ARTIST", "ALBUM_ARTIST"}, nullptr, {"itsk/aART", "id3/TPE2", "xiph/ALBUMARTIST"},
             {"xiph/ALBUM ARTIST"}),
        text("genre", &M::genre, &D::genre, 4, "TCON", "genre", "GENRE", {}, "IGNR",
             {"itsk/©gen", "id3/TCON", "xiph/GENRE", "riff/IGNR"}),
        number("year", Kind::year, &M::year, &D::year, Invalid::invalidYear, 5, "TYER", "date", "DATE", {"YEAR"},
               "ICRD", {"common/creationDate", "itsk/©day", "id3/TYER", "id3/TDRC", "xiph/DATE", "riff/ICRD"}),
        number("trackNumber", Kind::count, &M::trackNumber, &D::trackNumber, Invalid::invalidTrackNumber, 6, "TRCK",
               "track", "TRACKNUMBER", {"TRACK", "TRACKTOTAL", "TOTALTRACKS"}, "ITRK",
               {"itsk/trkn", "id3/TRCK", "xiph/TRACKNUMBER", "riff/IPRT", "riff/ITRK"}),
        number("discNumber", Kind::count, &M::discNumber, &D::discNumber, Invalid::invalidDiscNumber, 7, "TPOS",
               "disc", "DISCNUMBER", {"DISC", "DISCTOTAL", "TOTALDISCS"}, nullptr,
               {"itsk/disk", "id3/TPOS", "xiph/DISCNUMBER"}),
        // The comment is an ID3 COMM frame, not a text frame.
        text("comments", &M::comments, &D::comments, 8, nullptr, "comment", "COMMENT", {"DESCRIPTION"}, "ICMT",
             {"common/description", "itsk/©cmt", "id3/COMM", "xiph/DESCRIPTION", "xiph/COMMENT", "riff/ICMT"}),
        text("isrc", &M::isrc, &D::isrc, 15, "TSRC", "isrc", "ISRC", {}, nullptr,
             {"id3/TSRC", "xiph/ISRC", "itlk/com.apple.iTunes:ISRC"}, {"riff/ISRC"}),
        text("composer", &M::composer, &D::composer, 9, "TCOM", "composer", "COMPOSER", {}, nullptr,
             {"itsk/©wrt", "id3/TCOM", "common/creator", "xiph/COMPOSER"}, {"riff/IMUS"}),
        text("grouping", &M::grouping, &D::grouping, 10, "TIT1", "grouping", "GROUPING", {}, nullptr,
             {"itsk/©grp", "id3/TIT1", "xiph/GROUPING"}, {"id3/GRP1", "id3/TXXX:GROUPING"}),
        text("publisher", &M::publisher, &D::publisher, 11, "TPUB", "publisher", "PUBLISHER",
             {"LABEL", "ORGANIZATION"}, nullptr,
             {"id3/TPUB", "common/publisher", "xiph/PUBLISHER", "xiph/LABEL", "xiph/ORGANIZATION",
              "itlk/com.apple.iTunes:LABEL"},
             {"itsk/©pub", "itlk/com.apple.iTunes:PUBLISHER", "riff/IPUB"}),
        text("copyright", &M::copyright, &D::copyright, 12, "TCOP", "copyright", "COPYRIGHT", {}, "ICOP",
             {"common/copyrights", "itsk/cprt", "id3/TCOP", "xiph/COPYRIGHT", "riff/ICOP"}),
        number("bpmTag", Kind::count, &M::bpmTag, &D::bpmTag, Invalid::invalidBpm, 13, "TBPM", "TBPM", "BPM",
               {"TBPM"}, nullptr, {"itsk/tmpo", "id3/TBPM", "xiph/TBPM", "xiph/BPM"},
               {"riff/IBPM", "itlk/com.apple.iTunes:BPM"}, "BPM"),
        text("initialKey", &M::initialKey, &D::initialKey, 14, "TKEY", "TKEY", "INITIALKEY", {"KEY", "TKEY"},
             nullptr, {"id3/TKEY", "xiph/TKEY", "xiph/INITIALKEY", "itlk/com.apple.iTunes:INITIALKEY"},
             {"xiph/KEY", "itlk/com.apple.iTunes:KEY"}, "INITIALKEY"),
    };
    return fields;
}

const std::array<const TagField *, kTagFieldCount> &tagFieldsInWriteOrder()
{
    static const std::array<const TagField *, kTagFieldCount> ordered = [] {
        std::array<const TagField *, kTagFieldCount> out{};
        for (const TagField &field : tagFields())
            out[size_t(field.writeOrder)] = &field;
        return out;
    }();
    return ordered;
}

QString tagFieldText(const TagField &field, const AudioMetadata &metadata)
{
    if (field.text)
        return (metadata.*field.text).value_or(QString());
    const std::optional<qint64> &value = metadata.*field.number;
    return value ? QString::number(*value) : QString();
}

TagFieldSet TagFieldSet::all()
{
    TagFieldSet set;
    set.m_fields.set();
    return set;
}

TagFieldSet editedFields(const MetadataEditDraft &draft)
{
    TagFieldSet set;
    for (const TagField &field : tagFields())
        if ((draft.*field.draft).isEnabled)
            set.insert(field);
    return set;
}

AudioMetadata withFieldsOf(const AudioMetadata &metadata, const TagFieldSet &kept, const AudioMetadata &from)
{
    AudioMetadata out = metadata;
    for (const TagField &field : tagFields()) {
        if (kept.contains(field))
            continue;
        if (field.text)
            out.*field.text = from.*field.text;
        else
            out.*field.number = from.*field.number;
    }
    return out;
}

} // namespace qv
