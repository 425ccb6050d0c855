#include "Platform/TagItems.h"

#include "Platform/Logging.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2footer.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unknownframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QHash>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

QString toQString(const TagLib::String &s)
{
    const std::string utf8 = s.to8Bit(true);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QByteArray toBytes(const TagLib::ByteVector &v)
{
    // ByteVector::data() is not NUL-terminated: always copy by size.
    return QByteArray(v.data(), qsizetype(v.size()));
}

MetadataItem textItem(const QString &identifier, const QString &text)
{
    MetadataItem item;
    item.identifier = identifier;
    item.stringValue = text;
    return item;
}

MetadataItem dataItem(const QString &identifier, const QByteArray &data)
{
    MetadataItem item;
    item.identifier = identifier;
    item.dataValue = data;
    return item;
}

MetadataItem numberItem(const QString &identifier, double number)
{
    MetadataItem item;
    item.identifier = identifier;
    item.numberValue = number;
    return item;
}

// ---- ID3v2 -------------------------------------------------------------------------------

// The texts of a text frame's content (encoding byte and texts), read as a frame of its own,
// outside the frame factory (which rewrites genre numbers into names).
TagLib::StringList textFrameFields(const TagLib::ByteVector &fieldData)
{
    TagLib::ByteVector frame("TIT1", 4);
    frame.append(TagLib::ID3v2::SynchData::fromUInt(fieldData.size()));
    frame.append(TagLib::ByteVector(2, '\0'));
    frame.append(fieldData);
    const TagLib::ID3v2::TextIdentificationFrame text(frame);
    return text.fieldList();
}

QString joinFields(const TagLib::StringList &fields)
{
    QStringList parts;
    for (const auto &field : fields)
        parts << toQString(field);
    return parts.join(QStringLiteral("; "));
}

// `genres`: the text of the tag's genre frames as written, in frame order (TagLib rewrites a
// genre number such as "(17)" or "17" into a genre name; the text is kept as it is).
void appendId3v2(const TagLib::ID3v2::Tag *tag, const std::vector<std::optional<QStringList>> &genres,
                 std::vector<MetadataItem> &out)
{
    if (!tag)
        return;
    size_t genreIndex = 0;
    const TagLib::ID3v2::FrameList &frames = tag->frameList();

    // Of several pictures the front cover leads, whatever the order of the frames; the
    // pictures are given together, where the first of them stands.
    std::vector<const TagLib::ID3v2::AttachedPictureFrame *> pictures;
    for (const auto *frame : frames)
        if (const auto *picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame))
            pictures.push_back(picture);
    std::stable_partition(pictures.begin(), pictures.end(), [](const auto *p) {
        return p->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover;
    });
    bool picturesEmitted = false;

    for (const auto *frame : frames) {
        const TagLib::ByteVector id = frame->frameID();
        const QString identifier = QStringLiteral("id3/") + QString::fromLatin1(id.data(), int(id.size()));
        if (const auto *comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame)) {
            // Only a comment frame without a description holds the comment; one with a
            // description is another program's data ("iTunNORM", "iTunPGAP", …) and is
            // given under its description, so that it never passes for the comment.
            const QString description = toQString(comment->description());
            out.push_back(textItem(description.isEmpty() ? identifier : identifier + u':' + description,
                                   toQString(comment->text())));
        } else if (const auto *user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(frame)) {
            TagLib::StringList values = user->fieldList();
            if (!values.isEmpty())
                values.erase(values.begin()); // the description
            // Writers differ in the letter case of the description.
            out.push_back(textItem(identifier + u':' + toQString(user->description()).toUpper(),
                                   joinFields(values)));
        } else if (const auto *text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame *>(frame)) {
            if (id == "TCON") {
                const size_t index = genreIndex++;
                if (index < genres.size() && genres[index]) {
                    out.push_back(textItem(identifier, genres[index]->join(QStringLiteral("; "))));
                    continue;
                }
            }
            out.push_back(textItem(identifier, joinFields(text->fieldList())));
        } else if (dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame)) {
            if (picturesEmitted)
                continue;
            picturesEmitted = true;
            for (const auto *picture : pictures)
                out.push_back(dataItem(identifier, toBytes(picture->picture())));
        } else if (const auto *unknown = dynamic_cast<const TagLib::ID3v2::UnknownFrame *>(frame);
                   unknown && id == "GRP1") {
            // A text frame where TagLib does not expect one.
            out.push_back(textItem(identifier, joinFields(textFrameFields(unknown->data()))));
        }
    }
}

// ---- MP4 ---------------------------------------------------------------------------------

void appendMp4(const TagLib::MP4::Tag *tag, std::vector<MetadataItem> &out)
{
    if (!tag)
        return;
    static const QStringList integerKeys = {
        QStringLiteral("rtng"), QStringLiteral("stik"), QStringLiteral("hdvd"),
        QStringLiteral("shwm"), QStringLiteral("tves"), QStringLiteral("tvsn"),
        QStringLiteral("cnID"), QStringLiteral("sfID"), QStringLiteral("atID"),
        QStringLiteral("plID"), QStringLiteral("geID"), QStringLiteral("akID"),
        QStringLiteral("cmID")};
    static const QStringList booleanKeys = {QStringLiteral("cpil"), QStringLiteral("pgap"),
                                            QStringLiteral("pcst")};
    const QString freeformPrefix = QStringLiteral("----:");

    for (const auto &[rawKey, value] : tag->itemMap()) {
        const QString key = toQString(rawKey);
        if (key.startsWith(freeformPrefix)) {
            // "----:mean:name". Writers differ in the letter case of the name ("initialkey",
            // "INITIALKEY"), so the name is kept in upper case.
            const QString rest = key.mid(freeformPrefix.size());
            const qsizetype colon = rest.lastIndexOf(u':');
            const QString mean = colon < 0 ? QString() : rest.left(colon);
            const QString name = colon < 0 ? rest : rest.mid(colon + 1);
            const QString identifier = QStringLiteral("itlk/") + mean + u':' + name.toUpper();
            const TagLib::StringList strings = value.toStringList();
            if (!strings.isEmpty()) {
                for (const auto &s : strings)
                    out.push_back(textItem(identifier, toQString(s)));
            } else {
                for (const auto &bytes : value.toByteVectorList())
                    out.push_back(textItem(identifier, QString::fromUtf8(toBytes(bytes))));
            }
            continue;
        }
        const QString identifier = QStringLiteral("itsk/") + key;
        if (key == u"covr") {
            for (const auto &cover : value.toCoverArtList())
                out.push_back(dataItem(identifier, toBytes(cover.data())));
        } else if (key == u"trkn" || key == u"disk") {
            // Number and total as text, so the number parser reads them like "3/12" in ID3.
            const TagLib::MP4::Item::IntPair pair = value.toIntPair();
            QString text = QString::number(pair.first);
            if (pair.second > 0)
                text += u'/' + QString::number(pair.second);
            out.push_back(textItem(identifier, text));
        } else if (key == u"tmpo") {
            out.push_back(numberItem(identifier, value.toInt()));
        } else if (booleanKeys.contains(key)) {
            out.push_back(numberItem(identifier, value.toBool() ? 1 : 0));
        } else if (integerKeys.contains(key)) {
            out.push_back(numberItem(identifier, double(value.toLongLong())));
        } else {
            for (const auto &s : value.toStringList())
                out.push_back(textItem(identifier, toQString(s)));
        }
    }
}

// ---- Xiph comments and RIFF INFO ----------------------------------------------------------

// The front cover first, the others in the order of the file.
void appendPictures(const TagLib::List<TagLib::FLAC::Picture *> &pictures,
                    std::vector<MetadataItem> &out)
{
    std::vector<const TagLib::FLAC::Picture *> ordered(pictures.begin(), pictures.end());
    std::stable_partition(ordered.begin(), ordered.end(), [](const auto *p) {
        return p->type() == TagLib::FLAC::Picture::FrontCover;
    });
    for (const auto *picture : ordered)
        out.push_back(dataItem(QStringLiteral("xiph/PICTURE"), toBytes(picture->data())));
}

void appendXiph(TagLib::Ogg::XiphComment *comment, std::vector<MetadataItem> &out)
{
    if (!comment)
        return;
    for (const auto &[key, values] : comment->fieldListMap()) {
        const QString identifier = QStringLiteral("xiph/") + toQString(key).toUpper();
        for (const auto &value : values)
            out.push_back(textItem(identifier, toQString(value)));
    }
}

void appendInfo(const TagLib::RIFF::Info::Tag *info, std::vector<MetadataItem> &out)
{
    if (!info)
        return;
    for (const auto &[key, value] : info->fieldListMap())
        out.push_back(textItem(QStringLiteral("riff/") + QString::fromLatin1(toBytes(key)),
                               toQString(value)));
}

// ---- Limits checked before TagLib parses ---------------------------------------------------
//
// TagLib trusts a file's structure: it builds every MP4 atom and every ID3v2 frame it finds,
// recursing into nested MP4 containers and ID3v2 chapter frames on the thread's stack. A small
// crafted file can therefore exhaust the stack (75,000 nested atoms in 600 KB) or the memory
// (millions of tiny frames). The walks below follow the same structure as TagLib does, only
// counting, and a file beyond the limits is not handed to TagLib at all. Each walk errs on the
// side of counting more than TagLib would build, never less.

constexpr int maxMp4Depth = 32;          // real files nest about eight containers deep
constexpr qint64 maxMp4Atoms = 200000;   // atoms plus the values inside metadata items
constexpr qint64 maxId3Frames = 20000;   // frames of one ID3v2 tag, chapter contents included
constexpr int maxChapterDepth = 4;       // chapter frames inside chapter frames
constexpr qint64 maxCompressedId3Bytes = 256 * 1024; // zlib data that TagLib inflates whole
constexpr qint64 maxRiffChunks = 100000;
constexpr quint32 maxInfoListBytes = 16 * 1024 * 1024;
constexpr quint32 maxApeItems = 20000;

// Reads exactly what is there at `offset`, fewer bytes only at the end of the file.
QByteArray readAt(int fd, qint64 offset, qint64 size)
{
    QByteArray out;
    if (offset < 0 || size <= 0)
        return out;
    out.resize(qsizetype(size));
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    out.truncate(qsizetype(done));
    return out;
}

quint32 bigEndian32(const QByteArray &b, qsizetype at)
{
    auto u = [&b, at](int i) { return quint32(static_cast<unsigned char>(b[at + i])); };
    return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

quint32 littleEndian32(const QByteArray &b, qsizetype at)
{
    auto u = [&b, at](int i) { return quint32(static_cast<unsigned char>(b[at + i])); };
    return (u(3) << 24) | (u(2) << 16) | (u(1) << 8) | u(0);
}

// -- MP4: the atom tree, the way TagLib's atom parser descends it.

struct Mp4Walk {
    int fd;
    qint64 fileSize;
    qint64 atoms = 0;
    bool overLimit = false;
};

bool isMp4Container(const QByteArray &name)
{
    static const std::array<const char *, 11> containers = {
        "moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd"};
    for (const char *c : containers)
        if (name == c)
            return true;
    return false;
}

// The values TagLib builds for one metadata item: one per "data" block inside it.
void countItemValues(Mp4Walk &walk, qint64 begin, qint64 end)
{
    qint64 pos = begin;
    while (pos + 12 <= end && !walk.overLimit) {
        const QByteArray header = readAt(walk.fd, pos, 4);
        if (header.size() < 4)
            return;
        const quint32 length = bigEndian32(header, 0);
        if (length < 12)
            return;
        if (++walk.atoms > maxMp4Atoms)
            walk.overLimit = true;
        pos += length;
    }
}

// Walks the atom at `pos` and what it holds; `pos` ends where TagLib's reading would. False
// when TagLib would stop reading the file there.
bool walkMp4Atom(Mp4Walk &walk, qint64 &pos, int depth, bool inItemList)
{
    if (++walk.atoms > maxMp4Atoms) {
        walk.overLimit = true;
        return false;
    }
    const qint64 offset = pos;
    QByteArray header = readAt(walk.fd, offset, 8);
    if (header.size() < 8)
        return false;
    qint64 length = bigEndian32(header, 0);
    qint64 headerSize = 8;
    if (length == 0) {
        length = walk.fileSize - offset;
    } else if (length == 1) {
        const QByteArray wide = readAt(walk.fd, offset + 8, 8);
        if (wide.size() < 8)
            return false;
        const quint64 value = (quint64(bigEndian32(wide, 0)) << 32) | bigEndian32(wide, 4);
        if (value > quint64(LONG_MAX))
            return false;
        length = qint64(value);
        headerSize = 16;
    }
    if (length < 8)
        return false;
    const QByteArray name = header.mid(4, 4);
    for (const char ch : name)
        if ((ch < ' ' || ch > '~') && ch != '\251')
            return false;
    if (!isMp4Container(name)) {
        if (inItemList)
            countItemValues(walk, offset + headerSize, std::min(offset + length, walk.fileSize));
        pos = offset + length;
        return !walk.overLimit;
    }
    if (depth >= maxMp4Depth) {
        walk.overLimit = true;
        return false;
    }
    qint64 child = offset + headerSize;
    if (name == "meta") {
        // A full atom (version and flags first) unless a known child follows at once.
        static const std::array<const char *, 5> children = {"hdlr", "ilst", "mhdr", "ctry", "lang"};
        const QByteArray next = readAt(walk.fd, child, 8).mid(4, 4);
        const bool full = std::none_of(children.begin(), children.end(),
                                       [&next](const char *c) { return next == c; });
        if (full) {
            child += 4;
        } else {
            // Older TagLib releases skip the four bytes regardless: count that reading too.
            qint64 other = child + 4;
            while (other < offset + length && walkMp4Atom(walk, other, depth + 1, false)) {
            }
            if (walk.overLimit)
                return false;
        }
    } else if (name == "stsd") {
        child += 8;
    }
    while (child < offset + length) {
        if (!walkMp4Atom(walk, child, depth + 1, name == "ilst"))
            return false;
    }
    pos = child;
    return true;
}

bool mp4WithinLimits(int fd, qint64 fileSize)
{
    Mp4Walk walk{fd, fileSize};
    qint64 pos = 0;
    while (pos + 8 <= fileSize) {
        if (!walkMp4Atom(walk, pos, 0, false))
            break;
    }
    return !walk.overLimit;
}

// -- ID3v2: the frames of a tag, the way TagLib's tag parser steps through them.

struct Id3Walk {
    unsigned version = 4;
    bool tagUnsynchronised = false;
    qint64 frames = 0;
    qint64 compressedBytes = 0;
    bool overLimit = false;
    // The genre frames' own text, before TagLib rewrites genre numbers into names; none for
    // a frame whose text cannot be taken from the bytes (compressed, encrypted, grouped).
    std::vector<std::optional<QStringList>> genres;
};

QStringList genreTexts(const TagLib::ByteVector &fieldData)
{
    QStringList out;
    for (const auto &field : textFrameFields(fieldData))
        out << toQString(field);
    return out;
}

// TagLib keeps its frame header parser for frames' own use; it is the same parse the tag uses.
struct FrameHeaderAccess : TagLib::ID3v2::Frame {
    using TagLib::ID3v2::Frame::Header;
};
using FrameHeader = FrameHeaderAccess::Header;

void walkId3Frames(Id3Walk &walk, const TagLib::ByteVector &data, unsigned begin, unsigned end, int depth)
{
    const unsigned headerSize = TagLib::ID3v2::Frame::headerSize(walk.version);
    qint64 pos = begin;
    while (pos + qint64(headerSize) < qint64(end) && !walk.overLimit) {
        if (data.at(unsigned(pos)) == 0)
            return;
        const TagLib::ByteVector rest = data.mid(unsigned(pos));
        const FrameHeader header(rest, walk.version);
        const unsigned size = header.frameSize();
        if (size == 0 || size > rest.size())
            return;
        if (++walk.frames > maxId3Frames) {
            walk.overLimit = true;
            return;
        }
        const TagLib::ByteVector id = header.frameID();
        const bool chapter = id == "CHAP" || id == "CTOC";
        const bool genre = depth == 0 && (id == "TCON" || id == "TCO");
        const bool opaque = header.compression() || header.encryption();
        if (opaque) {
            walk.compressedBytes += size;
            // TagLib inflates compressed data whole, and what a compressed chapter holds
            // cannot be counted here.
            if (chapter || walk.compressedBytes > maxCompressedId3Bytes) {
                walk.overLimit = true;
                return;
            }
        }
        if (genre && (opaque || header.dataLengthIndicator() || header.groupingIdentity())) {
            walk.genres.push_back(std::nullopt);
        } else if (genre || chapter) {
            TagLib::ByteVector fields = rest.mid(headerSize, size);
            if (walk.version > 3 && (walk.tagUnsynchronised || header.unsynchronisation()))
                fields = TagLib::ID3v2::SynchData::decode(fields);
            if (genre) {
                walk.genres.push_back(genreTexts(fields));
            } else if (depth + 1 > maxChapterDepth || header.dataLengthIndicator()
                       || header.groupingIdentity()) {
                walk.overLimit = true;
                return;
            } else {
                // Element id, then the times (CHAP) or the flags and child ids (CTOC); the
                // embedded frames follow.
                const int at = fields.find(TagLib::ByteVector(1, '\0'));
                if (at >= 0) {
                    unsigned embedded = unsigned(at) + 1;
                    if (id == "CHAP") {
                        embedded += 16;
                    } else if (embedded + 2 <= fields.size()) {
                        const unsigned children = static_cast<unsigned char>(fields[embedded + 1]);
                        embedded += 2;
                        for (unsigned i = 0; i < children && embedded < fields.size(); ++i) {
                            const int nul = fields.find(TagLib::ByteVector(1, '\0'), embedded);
                            embedded = nul < 0 ? fields.size() : unsigned(nul) + 1;
                        }
                    }
                    if (embedded < fields.size())
                        walkId3Frames(walk, fields, embedded, fields.size(), depth + 1);
                }
            }
        }
        pos += qint64(size) + headerSize;
    }
}

// Checks the ID3v2 tag at `offset` (nothing to check when there is none) and gives the text of
// its genre frames as written.
// The same for a tag in memory (header included).
Id3Walk surveyId3v2(const QByteArray &tag)
{
    Id3Walk walk;
    const QByteArray head = tag.left(TagLib::ID3v2::Header::size());
    if (head.size() < qsizetype(TagLib::ID3v2::Header::size()) || !head.startsWith("ID3"))
        return walk;
    const TagLib::ID3v2::Header header(TagLib::ByteVector(head.constData(), unsigned(head.size())));
    if (header.tagSize() == 0)
        return walk;
    const QByteArray raw = tag.mid(head.size(), header.tagSize());
    TagLib::ByteVector data(raw.constData(), unsigned(raw.size()));
    walk.version = header.majorVersion();
    walk.tagUnsynchronised = header.unsynchronisation();
    if (header.unsynchronisation() && header.majorVersion() <= 3)
        data = TagLib::ID3v2::SynchData::decode(data);
    unsigned begin = 0;
    unsigned end = data.size();
    if (header.extendedHeader()) {
        TagLib::ID3v2::ExtendedHeader extended;
        extended.setData(data);
        if (extended.size() <= data.size()) {
            begin += extended.size();
            end -= extended.size();
        }
    }
    if (header.footerPresent() && TagLib::ID3v2::Footer::size() <= end)
        end -= TagLib::ID3v2::Footer::size();
    walkId3Frames(walk, data, begin, end, 0);
    return walk;
}

Id3Walk surveyId3v2(int fd, qint64 offset)
{
    const QByteArray head = readAt(fd, offset, TagLib::ID3v2::Header::size());
    if (head.size() < qsizetype(TagLib::ID3v2::Header::size()) || !head.startsWith("ID3"))
        return {};
    const TagLib::ID3v2::Header header(TagLib::ByteVector(head.constData(), unsigned(head.size())));
    return surveyId3v2(head + readAt(fd, offset + head.size(), header.tagSize()));
}

// id3lib writes ID3v2.3 tags with an extended header, often unsynchronised as a whole. TagLib
// reads that header's size in the ID3v2.4 form (synchsafe, counting itself) and so starts the
// frames four bytes early: it reads none of them. The tag at the start of the file as TagLib
// reads it right: its unsynchronisation undone, without the extended header, and where the old
// tag ends. Nothing for any other tag.
struct RewrittenTag {
    QByteArray tag;
    qint64 oldEnd = 0;
};

std::optional<RewrittenTag> tagWithoutExtendedHeader(int fd)
{
    const QByteArray head = readAt(fd, 0, 10);
    if (head.size() < 10 || !head.startsWith("ID3") || head[3] != '\x03' || !(uchar(head[5]) & 0x40))
        return std::nullopt;
    const TagLib::ID3v2::Header header(TagLib::ByteVector(head.constData(), unsigned(head.size())));
    const QByteArray raw = readAt(fd, 10, header.tagSize());
    TagLib::ByteVector area(raw.constData(), unsigned(raw.size()));
    if (header.unsynchronisation())
        area = TagLib::ID3v2::SynchData::decode(area);
    if (area.size() < 4)
        return std::nullopt;
    const qint64 extended = 4 + qint64(area.toUInt(0U, true)); // its size field counts what follows it
    if (extended > qint64(area.size()))
        return std::nullopt;
    const QByteArray frames(area.data() + extended, qsizetype(area.size() - extended));
    const unsigned size = unsigned(frames.size());
    QByteArray tag("ID3\x03\x00", 5);
    tag += char(uchar(head[5]) & ~0xC0);
    tag += char((size >> 21) & 0x7f);
    tag += char((size >> 14) & 0x7f);
    tag += char((size >> 7) & 0x7f);
    tag += char(size & 0x7f);
    return RewrittenTag{tag + frames, 10 + qint64(header.tagSize())};
}

// -- Where TagLib finds an MPEG file's ID3v2 tag: at the start, or before the first frame.

bool isFrameSync(unsigned char b0, unsigned char b1)
{
    return b0 == 0xff && b1 != 0xff && (b1 & 0xe0) == 0xe0;
}

// An MPEG audio frame header at `offset` that is followed by a header of the same kind.
bool validMpegHeader(int fd, qint64 offset)
{
    const QByteArray h = readAt(fd, offset, 4);
    if (h.size() < 4)
        return false;
    const auto b = [&h](int i) { return static_cast<unsigned char>(h[i]); };
    if (!isFrameSync(b(0), b(1)))
        return false;
    const int versionBits = (b(1) >> 3) & 0x03;
    const int layerBits = (b(1) >> 1) & 0x03;
    if (versionBits == 1 || layerBits == 0)
        return false;
    const int versionIndex = versionBits == 3 ? 0 : 1;  // MPEG-1, or 2 / 2.5
    const int rateRow = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    const int layerIndex = 3 - layerBits;               // layer I, II, III
    static const int bitrates[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static const int sampleRates[3][4] = {
        {44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}, {11025, 12000, 8000, 0}};
    static const int samplesPerFrame[3][2] = {{384, 384}, {1152, 1152}, {1152, 576}};
    static const int paddingSize[3] = {4, 1, 1};
    const int bitrate = bitrates[versionIndex][layerIndex][(b(2) >> 4) & 0x0f];
    const int sampleRate = sampleRates[rateRow][(b(2) >> 2) & 0x03];
    if (bitrate == 0 || sampleRate == 0)
        return false;
    qint64 length = qint64(samplesPerFrame[layerIndex][versionIndex]) * bitrate * 125 / sampleRate;
    if ((b(2) >> 1) & 0x01)
        length += paddingSize[layerIndex];
    const QByteArray next = readAt(fd, offset + length, 4);
    if (next.size() < 4)
        return false;
    constexpr quint32 mask = 0xfffe0c00;
    return (bigEndian32(h, 0) & mask) == (bigEndian32(next, 0) & mask);
}

qint64 mpegId3v2Offset(int fd)
{
    if (readAt(fd, 0, 3) == "ID3")
        return 0;
    if (validMpegHeader(fd, 0))
        return -1;
    constexpr qint64 block = 64 * 1024;
    unsigned char previous[2] = {0, 0};
    for (qint64 position = 0;; position += block) {
        const QByteArray buffer = readAt(fd, position, block);
        if (buffer.isEmpty())
            return -1;
        for (qsizetype i = 0; i < buffer.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer[i]);
            if (isFrameSync(previous[1], c) && validMpegHeader(fd, position + i - 1))
                return -1;
            if (previous[0] == 'I' && previous[1] == 'D' && c == '3')
                return position + i - 2;
            previous[0] = previous[1];
            previous[1] = c;
        }
    }
}

// An APE tag before the ID3v1 tag (or at the end): TagLib reads as many items as it declares.
bool apeWithinLimits(int fd, qint64 fileSize)
{
    qint64 end = fileSize;
    if (fileSize >= 128 && readAt(fd, fileSize - 128, 3) == "TAG")
        end = fileSize - 128;
    const QByteArray footer = readAt(fd, end - 32, 32);
    if (footer.size() < 32 || !footer.startsWith("APETAGEX"))
        return true;
    // Items take at least 11 bytes each.
    const quint32 declared = littleEndian32(footer, 16);
    const quint32 size = littleEndian32(footer, 12);
    const quint32 room = size > 32 ? (size - 32) / 11 + 1 : 0;
    return std::min(declared, room) <= maxApeItems;
}

// -- RIFF (WAV, little-endian) and AIFF (big-endian): the chunk list, as TagLib reads it, and
// the ID3v2 tags in "ID3 " chunks.

bool riffWithinLimits(int fd, qint64 fileSize, bool bigEndian, std::vector<Id3Walk> *tags)
{
    auto validName = [](const QByteArray &name) {
        for (const char c : name) {
            const int u = static_cast<unsigned char>(c);
            if (u < 32 || u > 127)
                return false;
        }
        return name.size() == 4;
    };
    qint64 chunks = 0;
    qint64 offset = 12;
    while (offset + 8 <= fileSize) {
        const QByteArray header = readAt(fd, offset, 8);
        if (header.size() < 8)
            break;
        const QByteArray name = header.left(4);
        const quint32 size = bigEndian ? bigEndian32(header, 4) : littleEndian32(header, 4);
        if (!validName(name) || offset + 8 + qint64(size) > fileSize)
            break;
        if (++chunks > maxRiffChunks)
            return false;
        // TagLib keeps every entry of an INFO list; real lists are a few hundred bytes.
        if (name == "LIST" && size > maxInfoListBytes && readAt(fd, offset + 8, 4) == "INFO")
            return false;
        if (name == "ID3 " || name == "id3 ") {
            tags->push_back(surveyId3v2(fd, offset + 8));
            if (tags->back().overLimit)
                return false;
        }
        offset += 8 + qint64(size);
        if (offset & 1) {
            const QByteArray pad = readAt(fd, offset, 5);
            if (!pad.isEmpty() && (pad[0] == '\0' || (pad.size() == 5 && validName(pad.mid(1)))))
                ++offset;
        }
    }
    return true;
}

// ---- Choosing the reader by content ---------------------------------------------------------

enum class Kind { mpeg, adts, flac, wav, aiff, mp4, other };

// The reader for the stream's first bytes; the stream is left at its start.
Kind sniff(TagLib::IOStream &stream)
{
    stream.seek(0);
    TagLib::ByteVector head = stream.readBlock(12);
    auto at = [&head](unsigned offset, const char *pattern) {
        return head.size() >= offset + std::strlen(pattern)
            && std::memcmp(head.data() + offset, pattern, std::strlen(pattern)) == 0;
    };
    auto byte = [&head](unsigned i) { return static_cast<unsigned char>(head[i]); };
    Kind kind = Kind::other;
    if (head.size() >= 10 && at(0, "ID3")) {
        // An ID3v2 tag in front: what follows it decides (a FLAC stream may carry one too).
        const long size = (long(byte(6) & 0x7f) << 21) | (long(byte(7) & 0x7f) << 14)
                        | (long(byte(8) & 0x7f) << 7) | long(byte(9) & 0x7f);
        // Only an ID3v2.4 tag has a footer, and only when it ends in "3DI".
        long end = 10 + size;
        if (byte(3) == 4 && (byte(5) & 0x10)) {
            stream.seek(end);
            if (stream.readBlock(3) == TagLib::ByteVector("3DI", 3))
                end += 10;
        }
        stream.seek(end);
        head = stream.readBlock(4);
        kind = at(0, "fLaC") ? Kind::flac : Kind::mpeg;
    } else if (at(0, "fLaC")) {
        kind = Kind::flac;
    } else if (at(0, "RIFF") && at(8, "WAVE")) {
        kind = Kind::wav;
    } else if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) {
        kind = Kind::aiff;
    } else if (at(4, "ftyp")) {
        kind = Kind::mp4;
    } else if (head.size() >= 2 && byte(0) == 0xff && (byte(1) & 0xf0) == 0xf0) {
        kind = (byte(1) & 0x06) == 0 ? Kind::adts : Kind::mpeg;
    } else if (head.size() >= 2 && byte(0) == 0xff && (byte(1) & 0xe0) == 0xe0) {
        kind = Kind::mpeg; // MPEG 2.5
    }
    stream.clear();
    stream.seek(0);
    return kind;
}

// What the walks found before TagLib parses: whether the file is within the limits, and the
// genre texts of the ID3v2 tag that TagLib will read.
struct Survey {
    bool withinLimits = true;
    std::vector<std::optional<QStringList>> genres;
};

Survey survey(Kind kind, int fd, qint64 fileSize)
{
    Survey out;
    auto take = [&out](const Id3Walk &walk) {
        out.withinLimits = !walk.overLimit;
        out.genres = walk.genres;
    };
    switch (kind) {
    case Kind::mpeg: {
        if (const qint64 offset = mpegId3v2Offset(fd); offset >= 0)
            take(surveyId3v2(fd, offset));
        out.withinLimits = out.withinLimits && apeWithinLimits(fd, fileSize);
        break;
    }
    case Kind::flac:
        take(surveyId3v2(fd, 0));
        break;
    case Kind::wav:
    case Kind::aiff: {
        std::vector<Id3Walk> tags;
        out.withinLimits = riffWithinLimits(fd, fileSize, kind == Kind::aiff, &tags);
        if (out.withinLimits && !tags.empty())
            out.genres = tags.front().genres; // TagLib reads the first such chunk
        break;
    }
    case Kind::mp4:
        out.withinLimits = mp4WithinLimits(fd, fileSize);
        break;
    case Kind::adts:
    case Kind::other:
        break;
    }
    return out;
}

std::optional<MetadataItemList> readWithTagLib(Kind kind, TagLib::IOStream *stream, const Survey &survey)
{
    const auto &genres = survey.genres;
    MetadataItemList list;
    switch (kind) {
    case Kind::mpeg: {
        // The ID3v2 tag itself: never the merged tag, which fills gaps from ID3v1.
        TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!file.isValid())
            return std::nullopt;
        if (file.hasID3v2Tag())
            appendId3v2(file.ID3v2Tag(), genres, list.format);
        break;
    }
    case Kind::flac: {
        TagLib::FLAC::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!file.isValid())
            return std::nullopt;
        TagLib::Ogg::XiphComment *comment = file.xiphComment();
        appendXiph(comment, list.format);
        TagLib::List<TagLib::FLAC::Picture *> pictures = file.pictureList();
        if (comment)
            pictures.append(comment->pictureList());
        appendPictures(pictures, list.format);
        if (file.hasID3v2Tag())
            appendId3v2(file.ID3v2Tag(), genres, list.format);
        break;
    }
    case Kind::wav: {
        TagLib::RIFF::WAV::File file(stream, false);
        if (!file.isValid())
            return std::nullopt;
        if (file.hasID3v2Tag())
            appendId3v2(file.ID3v2Tag(), genres, list.format);
        if (file.hasInfoTag())
            appendInfo(file.InfoTag(), list.format);
        break;
    }
    case Kind::aiff: {
        TagLib::RIFF::AIFF::File file(stream, false);
        if (!file.isValid())
            return std::nullopt;
        if (file.hasID3v2Tag())
            appendId3v2(file.tag(), genres, list.format);
        break;
    }
    case Kind::mp4: {
        TagLib::MP4::File file(stream, false);
        if (!file.isValid())
            return std::nullopt;
        if (file.hasMP4Tag())
            appendMp4(file.tag(), list.format);
        break;
    }
    case Kind::adts:
    case Kind::other:
        return std::nullopt;
    }
    return list;
}

} // namespace

std::vector<MetadataItem> MetadataItemList::ordered() const
{
    std::vector<MetadataItem> all;
    all.reserve(common.size() + format.size());
    all.insert(all.end(), common.begin(), common.end());
    all.insert(all.end(), format.begin(), format.end());
    return all;
}

void deriveCommonItems(MetadataItemList &list)
{
    static const QHash<QString, QString> commonKeys = {
        {QStringLiteral("id3/TIT2"), QStringLiteral("common/title")},
        {QStringLiteral("id3/TPE1"), QStringLiteral("common/artist")},
        {QStringLiteral("id3/TALB"), QStringLiteral("common/albumName")},
        {QStringLiteral("id3/TDRC"), QStringLiteral("common/creationDate")},
        {QStringLiteral("id3/TYER"), QStringLiteral("common/creationDate")},
        {QStringLiteral("id3/COMM"), QStringLiteral("common/description")},
        {QStringLiteral("id3/TCOM"), QStringLiteral("common/creator")},
        {QStringLiteral("id3/TPUB"), QStringLiteral("common/publisher")},
        {QStringLiteral("id3/TCOP"), QStringLiteral("common/copyrights")},
        {QStringLiteral("id3/APIC"), QStringLiteral("common/artwork")},
        {QStringLiteral("itsk/©nam"), QStringLiteral("common/title")},
        {QStringLiteral("itsk/©ART"), QStringLiteral("common/artist")},
        {QStringLiteral("itsk/©alb"), QStringLiteral("common/albumName")},
        {QStringLiteral("itsk/©day"), QStringLiteral("common/creationDate")},
        {QStringLiteral("itsk/©cmt"), QStringLiteral("common/description")},
        {QStringLiteral("itsk/©wrt"), QStringLiteral("common/creator")},
        {QStringLiteral("itsk/cprt"), QStringLiteral("common/copyrights")},
        {QStringLiteral("itsk/covr"), QStringLiteral("common/artwork")},
        {QStringLiteral("xiph/TITLE"), QStringLiteral("common/title")},
        {QStringLiteral("xiph/ARTIST"), QStringLiteral("common/artist")},
        {QStringLiteral("xiph/ALBUM"), QStringLiteral("common/albumName")},
        {QStringLiteral("xiph/DATE"), QStringLiteral("common/creationDate")},
        {QStringLiteral("xiph/PICTURE"), QStringLiteral("common/artwork")},
        {QStringLiteral("riff/INAM"), QStringLiteral("common/title")},
        {QStringLiteral("riff/IART"), QStringLiteral("common/artist")},
        {QStringLiteral("riff/IPRD"), QStringLiteral("common/albumName")},
        {QStringLiteral("riff/ICRD"), QStringLiteral("common/creationDate")},
        {QStringLiteral("riff/ICOP"), QStringLiteral("common/copyrights")},
    };
    for (const MetadataItem &item : list.format) {
        const auto it = commonKeys.constFind(item.identifier);
        if (it == commonKeys.constEnd())
            continue;
        MetadataItem common = item;
        common.identifier = it.value();
        list.common.push_back(std::move(common));
    }
}

namespace {

// Some of TagLib's lookup tables are function-local statics filled on first use behind an
// unsynchronised emptiness check, so two threads parsing their first files at once can race
// on them. Parsing one small ID3v2.3 tag (the version whose frames TagLib converts) with the
// frames that reach those tables, once and before any parallel use, leaves them read-only.
void prepareTagLibTables()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto frame = [](const char *id, const QByteArray &payload) {
            QByteArray f(id, 4);
            const quint32 n = quint32(payload.size());
            f += char(n >> 24);
            f += char(n >> 16);
            f += char(n >> 8);
            f += char(n);
            f += QByteArray(2, '\0');
            return f + payload;
        };
        QByteArray frames;
        frames += frame("TIT2", QByteArray("\0t", 2));
        frames += frame("TYER", QByteArray("\0" "2021", 5));
        frames += frame("TDAT", QByteArray("\0" "0305", 5));
        frames += frame("TIME", QByteArray("\0" "1200", 5));
        frames += frame("TORY", QByteArray("\0" "2000", 5));
        frames += frame("TCON", QByteArray("\0(17)", 5));
        frames += frame("IPLS", QByteArray("\0producer\0name", 15));
        frames += frame("TXXX", QByteArray("\0desc\0value", 12));
        frames += frame("COMM", QByteArray("\0eng\0c", 7));
        QByteArray tag("ID3\x03\0\0", 6);
        const int size = int(frames.size());
        tag += char((size >> 21) & 0x7f);
        tag += char((size >> 14) & 0x7f);
        tag += char((size >> 7) & 0x7f);
        tag += char(size & 0x7f);
        tag += frames;
        tag += QByteArray::fromHex("FFFB9064") + QByteArray(413, '\0');
        TagLib::ByteVector bytes(tag.constData(), unsigned(tag.size()));
        TagLib::ByteVectorStream stream(bytes);
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (file.hasID3v2Tag())
            (void)file.ID3v2Tag()->frameList();
        (void)TagLib::ID3v2::TextIdentificationFrame::involvedPeopleMap();
        (void)TagLib::ID3v1::genreIndex("Rock");
    });
}

} // namespace

std::optional<MetadataItemList> readMetadataItems(const QByteArray &path)
{
    prepareTagLibTables();
    // Only a regular file is read: a FIFO or a device would block or never end. The open
    // does not wait for a FIFO's writer, and the type is taken from what was opened.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<MetadataItemList> list;
    {
        // One open of the file serves the sniffing, the walks and the parse; the stream owns
        // the descriptor from here on.
        TagLib::FileStream stream(fd, true);
        if (!stream.isOpen()) {
            ::close(fd);
            return std::nullopt;
        }
        const Kind kind = sniff(stream);
        const std::optional<RewrittenTag> rewritten = kind == Kind::mpeg ? tagWithoutExtendedHeader(fd) : std::nullopt;
        if (rewritten) {
            // TagLib reads the tag from memory, followed by the start of the audio it stood before.
            const QByteArray audio = readAt(fd, rewritten->oldEnd, 64 * 1024);
            TagLib::ByteVector bytes(rewritten->tag.constData(), unsigned(rewritten->tag.size()));
            bytes.append(TagLib::ByteVector(audio.constData(), unsigned(audio.size())));
            TagLib::ByteVectorStream memory(bytes);
            const Id3Walk walk = surveyId3v2(rewritten->tag);
            Survey found;
            found.withinLimits = !walk.overLimit;
            found.genres = walk.genres;
            if (!found.withinLimits)
                return std::nullopt;
            try {
                list = readWithTagLib(kind, &memory, found);
            } catch (...) {
                qv::logCaught(qv::lcTags(), "Reading tags with TagLib");
                list.reset();
            }
        } else if (kind != Kind::other && kind != Kind::adts) {
            try {
                const Survey found = survey(kind, fd, qint64(info.st_size));
                // A file beyond the limits is unreadable, by any reader.
                if (!found.withinLimits)
                    return std::nullopt;
                list = readWithTagLib(kind, &stream, found);
            } catch (...) {
                qv::logCaught(qv::lcTags(), "Reading tags with TagLib");
                list.reset();
            }
        }
    }
    if (!list)
        return readMetadataItemsWithAv(path);
    deriveCommonItems(*list);
    return list;
}

} // namespace qv
