#include "Platform/TagItems.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QHash>


#include <array>
#include <cstring>
#include <mutex>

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

QString joinFields(const TagLib::StringList &fields, bool genre)
{
    QStringList parts;
    for (const auto &field : fields) {
        QString text = toQString(field);
        if (genre) {
            // A genre given as an ID3v1 genre number ("17", or "(17)" in ID3v2.3, which
            // TagLib turns into "17") stands for that genre's name.
            bool ok = false;
            const int number = text.toInt(&ok);
            if (ok && number >= 0 && number < 256) {
                const QString name = toQString(TagLib::ID3v1::genre(number));
                if (!name.isEmpty())
                    text = name;
            }
        }
        parts << text;
    }
    return parts.join(QStringLiteral("; "));
}

void appendId3v2(const TagLib::ID3v2::Tag *tag, std::vector<MetadataItem> &out)
{
    if (!tag)
        return;
    const TagLib::ID3v2::FrameList &frames = tag->frameList();

    // Several comment frames: the one without a description is the comment proper (others
    // are players' private notes such as "iTunNORM"), so it comes first among them.
    std::vector<const TagLib::ID3v2::CommentsFrame *> comments;
    for (const auto *frame : frames)
        if (const auto *comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame))
            comments.push_back(comment);
    std::stable_partition(comments.begin(), comments.end(),
                          [](const auto *c) { return c->description().isEmpty(); });
    bool commentsEmitted = false;

    for (const auto *frame : frames) {
        const TagLib::ByteVector id = frame->frameID();
        const QString identifier = QStringLiteral("id3/") + QString::fromLatin1(id.data(), int(id.size()));
        if (dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame)) {
            if (commentsEmitted)
                continue;
            commentsEmitted = true;
            for (const auto *comment : comments)
                out.push_back(textItem(identifier, toQString(comment->text())));
        } else if (const auto *user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(frame)) {
            TagLib::StringList values = user->fieldList();
            if (!values.isEmpty())
                values.erase(values.begin()); // the description
            MetadataItem item = textItem(identifier, joinFields(values, false));
            out.push_back(std::move(item));
        } else if (const auto *text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame *>(frame)) {
            out.push_back(textItem(identifier, joinFields(text->fieldList(), id == "TCON")));
        } else if (const auto *picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame)) {
            out.push_back(dataItem(identifier, toBytes(picture->picture())));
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

void appendPictures(const TagLib::List<TagLib::FLAC::Picture *> &pictures,
                    std::vector<MetadataItem> &out)
{
    for (const auto *picture : pictures)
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
    appendPictures(comment->pictureList(), out);
}

void appendInfo(const TagLib::RIFF::Info::Tag *info, std::vector<MetadataItem> &out)
{
    if (!info)
        return;
    for (const auto &[key, value] : info->fieldListMap())
        out.push_back(textItem(QStringLiteral("riff/") + QString::fromLatin1(toBytes(key)),
                               toQString(value)));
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
        stream.seek(10 + size + ((byte(5) & 0x10) ? 10 : 0));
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

std::optional<MetadataItemList> readWithTagLib(Kind kind, TagLib::IOStream *stream)
{
    MetadataItemList list;
    switch (kind) {
    case Kind::mpeg: {
        // The ID3v2 tag itself: never the merged tag, which fills gaps from ID3v1.
        TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!file.isValid())
            return std::nullopt;
        if (file.hasID3v2Tag())
            appendId3v2(file.ID3v2Tag(), list.format);
        break;
    }
    case Kind::flac: {
        TagLib::FLAC::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!file.isValid())
            return std::nullopt;
        appendXiph(file.xiphComment(), list.format);
        appendPictures(file.pictureList(), list.format);
        if (file.hasID3v2Tag())
            appendId3v2(file.ID3v2Tag(), list.format);
        break;
    }
    case Kind::wav: {
        TagLib::RIFF::WAV::File file(stream, false);
        if (!file.isValid())
            return std::nullopt;
        if (file.hasID3v2Tag())
            appendId3v2(file.ID3v2Tag(), list.format);
        if (file.hasInfoTag())
            appendInfo(file.InfoTag(), list.format);
        break;
    }
    case Kind::aiff: {
        TagLib::RIFF::AIFF::File file(stream, false);
        if (!file.isValid())
            return std::nullopt;
        if (file.hasID3v2Tag())
            appendId3v2(file.tag(), list.format);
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
    std::optional<MetadataItemList> list;
    {
        // One open of the file serves both the sniffing and the parse.
        TagLib::FileStream stream(path.constData(), true);
        if (!stream.isOpen())
            return std::nullopt;
        const Kind kind = sniff(stream);
        if (kind != Kind::other && kind != Kind::adts) {
            try {
                list = readWithTagLib(kind, &stream);
            } catch (...) {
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
