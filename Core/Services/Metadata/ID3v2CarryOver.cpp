#include "Core/Services/Metadata/ID3v2CarryOver.h"

#include "Core/Models/TagFields.h"
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/Metadata/ID3v2Bytes.h"
#include "Core/Services/Metadata/ID3v2TagBuilder.h"

#include <QSet>
#include <QStringDecoder>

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

// One encoded string starting at pos: returns it decoded and moves pos past its terminator
// (or to the end when it has none).
QString readString(const QByteArray &body, qsizetype &pos, char encoding)
{
    const bool wide = encoding == 1 || encoding == 2;
    qsizetype end = pos;
    if (wide) {
        while (end + 1 < body.size() && !(body[end] == '\0' && body[end + 1] == '\0'))
            end += 2;
        if (end + 1 >= body.size())
            end = body.size();
    } else {
        while (end < body.size() && body[end] != '\0')
            ++end;
    }
    const QByteArray raw = body.mid(pos, end - pos);
    pos = std::min(body.size(), end + (wide ? 2 : 1));
    switch (encoding) {
    case 0:
        return QString::fromLatin1(raw);
    case 3:
        return QString::fromUtf8(raw);
    case 2: {
        QStringDecoder dec(QStringDecoder::Utf16BE);
        return dec(raw);
    }
    default: {
        QStringDecoder dec(QStringDecoder::Utf16); // honours the byte-order mark
        return dec(raw);
    }
    }
}

QString readRest(const QByteArray &body, qsizetype pos, char encoding)
{
    QString s = readString(body, pos, encoding);
    // Further values of a multi-valued ID3v2.4 text frame become the ID3v2.3 "/" list.
    while (pos < body.size()) {
        const QString more = readString(body, pos, encoding);
        if (!more.isEmpty())
            s += QLatin1Char('/') + more;
    }
    return s;
}

// Re-encodes the body of an ID3v2.4 frame whose text encoding ID3v2.3 lacks (UTF-16BE, UTF-8)
// as UTF-16 with a byte-order mark. An empty result means the frame cannot be carried.
QByteArray convertEncoding(const QByteArray &id, const QByteArray &body)
{
    if (body.isEmpty())
        return {};
    const char enc = body[0];
    if (enc == 0 || enc == 1)
        return body;
    if (enc != 2 && enc != 3)
        return {};
    const QByteArray one(1, '\x01');
    qsizetype pos = 1;
    if (id == "TXXX") {
        const QString desc = readString(body, pos, enc);
        return one + utf16BOMEncoded(desc) + utf16BOMEncoded(readRest(body, pos, enc));
    }
    if (id == "WXXX") {
        const QString desc = readString(body, pos, enc);
        return one + utf16BOMEncoded(desc) + body.mid(pos);
    }
    if (id.startsWith('T'))
        return one + utf16BOMEncoded(readRest(body, pos, enc));
    if (id == "COMM" || id == "USLT") {
        if (body.size() < 4)
            return {};
        const QByteArray lang = body.mid(1, 3);
        pos = 4;
        const QString desc = readString(body, pos, enc);
        return one + lang + utf16BOMEncoded(desc) + utf16BOMEncoded(readString(body, pos, enc));
    }
    if (id == "USER") {
        if (body.size() < 4)
            return {};
        pos = 4;
        return one + body.mid(1, 3) + utf16BOMEncoded(readString(body, pos, enc));
    }
    if (id == "GEOB") {
        const QByteArray mime = body.mid(pos, body.indexOf('\0', pos) - pos);
        pos += mime.size() + 1;
        const QString file = readString(body, pos, enc);
        const QString desc = readString(body, pos, enc);
        return one + mime + QByteArray(1, '\0') + utf16BOMEncoded(file) + utf16BOMEncoded(desc) + body.mid(pos);
    }
    if (id == "APIC") {
        const qsizetype mimeEnd = body.indexOf('\0', pos);
        if (mimeEnd < 0 || mimeEnd + 1 >= body.size())
            return {};
        const QByteArray mime = body.mid(pos, mimeEnd - pos);
        const char type = body[mimeEnd + 1];
        pos = mimeEnd + 2;
        const QString desc = readString(body, pos, enc);
        return one + mime + QByteArray(1, '\0') + QByteArray(1, type) + utf16BOMEncoded(desc) + body.mid(pos);
    }
    return {}; // some other frame with a text encoding ID3v2.3 cannot express
}

// The picture type of an APIC body (after its encoding and MIME type); -1 when unreadable.
int pictureType(const QByteArray &body)
{
    const qsizetype mimeEnd = body.indexOf('\0', 1);
    return mimeEnd < 0 || mimeEnd + 1 >= body.size() ? -1 : uchar(body[mimeEnd + 1]);
}

QByteArray textBody(const QString &text)
{
    return QByteArray(1, '\x01') + utf16BOMEncoded(text);
}

// The ID3v2.4 text frames without an ID3v2.3 equal, and the TXXX descriptions they go under.
const char *userTextNameFor(const QByteArray &id)
{
    static const struct {
        const char *id;
        const char *name;
    } names[] = {{"TSOA", "ALBUMSORT"},    {"TSOP", "ARTISTSORT"},      {"TSOT", "TITLESORT"},
                 {"TMOO", "MOOD"},         {"TPRO", "PRODUCEDNOTICE"},  {"TSST", "SETSUBTITLE"},
                 {"TDRL", "RELEASETIME"},  {"TDTG", "TAGGINGTIME"},     {"TDEN", "ENCODINGTIME"}};
    for (const auto &n : names)
        if (id == n.id)
            return n.name;
    return nullptr;
}

// The ID3v2.4 timestamp "yyyy-MM-ddTHH:mm:ss" (any tail may be missing) as ID3v2.3 TDAT
// ("DDMM") and TIME ("HHMM"); an empty text for a part it lacks.
std::pair<QString, QString> dayAndTime(const QString &stamp)
{
    auto digits = [&stamp](qsizetype at, qsizetype n) {
        const QString part = stamp.mid(at, n);
        if (part.size() != n)
            return QString();
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return QString();
        return part;
    };
    const QString month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2);
    if (month.isEmpty() || day.isEmpty() || stamp.mid(4, 1) != QLatin1String("-"))
        return {};
    const QString time = hour.isEmpty() || minute.isEmpty() ? QString() : hour + minute;
    return {day + month, time};
}

struct Frame {
    QByteArray id;
    QByteArray body;
    uchar status = 0; // ID3v2.3 status flags
    uchar format = 0; // ID3v2.3 format flags
};

QByteArray frameBytes(const Frame &f)
{
    return f.id + bigEndian(quint32(f.body.size())) + char(f.status) + char(f.format) + f.body;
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

// An old frame that holds an unchanged field under another name than the builder's own frame.
bool isAliasOfUnchangedField(const QByteArray &id, const QByteArray &body, char encoding, const CarryOptions &options)
{
    for (const qv::TagField *field : options.unchangedFields) {
        if (id == "TXXX") {
            qsizetype pos = 1;
            if (userTextAliases(*field).contains(readString(body, pos, encoding).trimmed().toUpper()))
                return true;
            continue;
        }
        if (field->id3Frame && id == field->id3Frame)
            continue;
        // The date's other frames have their own rule (keepDateDetails).
        if (field->kind == qv::TagValueKind::year)
            continue;
        for (const auto *list : {&field->readerIds, &field->alternativeReaderIds})
            for (const char *name : *list)
                if (QByteArray(name).startsWith("id3/") && id == QByteArray(name).mid(4) && id != "TXXX" && id != "COMM")
                    return true;
    }
    return false;
}

bool isBuilderField(const QByteArray &id, const QByteArray &body, char encoding, const CarryOptions &options)
{
    if (id == "APIC")
        return !options.keepPictures;
    if (isAliasOfUnchangedField(id, body, encoding, options))
        return false;
    if (managedNames().frames.contains(id))
        return true;
    if (id == "COMM") {
        // Only the comment with an empty description is the comments field; described comments
        // (e.g. another player's volume data) belong to other programs.
        if (body.size() < 4)
            return true;
        qsizetype pos = 4;
        return readString(body, pos, encoding).isEmpty();
    }
    if (id == "TXXX") {
        qsizetype pos = 1;
        return managedNames().userTexts.contains(readString(body, pos, encoding).trimmed().toUpper());
    }
    return false;
}

bool isValidFrameId(const QByteArray &id)
{
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

} // namespace

QByteArray carriedFrames(const QByteArray &oldTag, CarryOptions options)
{
    if (oldTag.size() < 10 || !oldTag.startsWith("ID3"))
        return {};
    const int version = uchar(oldTag[3]);
    if (version != 3 && version != 4)
        return {};
    const uchar flags = uchar(oldTag[5]);
    const qint64 size = ID3v2TagBuilder::readSynchsafe(oldTag.constData() + 6);
    QByteArray area = oldTag.mid(10, size);
    const bool tagUnsync = flags & tagUnsynchronisation;
    if (version == 3 && tagUnsync)
        area = resynchronise(area);

    qsizetype pos = 0;
    if (flags & tagExtendedHeader) {
        if (area.size() < 4)
            return {};
        const quint32 ext = version == 3 ? readBigEndian(area.constData()) + 4 : ID3v2TagBuilder::readSynchsafe(area.constData());
        pos = ext;
    }

    // The frames in ID3v2.3 layout; opaque ones (compressed or encrypted ID3v2.3) are marked.
    std::vector<Frame> frames;
    std::vector<bool> opaque;
    while (pos + 10 <= area.size()) {
        const QByteArray id = area.mid(pos, 4);
        if (id[0] == '\0' || !isValidFrameId(id))
            break; // padding or garbage
        const qint64 frameSize = version == 3 ? readBigEndian(area.constData() + pos + 4)
                                              : ID3v2TagBuilder::readSynchsafe(area.constData() + pos + 4);
        const uchar status = uchar(area[pos + 8]);
        const uchar format = uchar(area[pos + 9]);
        const qsizetype start = pos + 10;
        if (start + frameSize > area.size())
            break;
        QByteArray body = area.mid(start, frameSize);
        pos = start + frameSize;

        if (version == 3) {
            frames.push_back({id, body, status, format});
            opaque.push_back(format & (format23Compression | format23Encryption));
            continue;
        }
        // ID3v2.4: undo the per-frame layout before writing it as ID3v2.3.
        if (format & (format24Compression | format24Encryption))
            continue;
        if (format & format24GroupingIdentity)
            body.remove(0, 1);
        if (format & format24DataLengthIndicator)
            body.remove(0, 4);
        if ((format & format24Unsynchronisation) || tagUnsync)
            body = resynchronise(body);
        uchar status3 = 0;
        if (status & status24TagAlterPreservation)
            status3 |= status23TagAlterPreservation;
        if (status & status24FileAlterPreservation)
            status3 |= status23FileAlterPreservation;
        if (status & status24ReadOnly)
            status3 |= status23ReadOnly;
        frames.push_back({id, body, status3, 0});
        opaque.push_back(false);
    }

    // The front cover: the first picture typed as one, else the first picture.
    qsizetype cover = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].id != "APIC" || opaque[i])
            continue;
        if (cover < 0)
            cover = qsizetype(i);
        if (frames[i].body.size() > 1 && pictureType(frames[i].body) == 3) {
            cover = qsizetype(i);
            break;
        }
    }

    QByteArray out;
    QStringList people; // IPLS, TIPL and TMCL as one ID3v2.3 IPLS
    uchar peopleStatus = 0;
    bool haveDay = false, haveTime = false, haveOriginalYear = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        Frame f = frames[i];
        const QByteArray &id = f.id;
        if (opaque[i]) {
            // Cannot tell what it holds; a builder field is the likely case.
            if ((id == "APIC" && !options.keepPictures) || id.startsWith("T") || id == "COMM")
                continue;
            out += frameBytes(f);
            continue;
        }
        if (id == "ASPI" || id == "SEEK" || id == "SIGN")
            continue;
        const bool hasEncoding = id.startsWith('T') || id == "WXXX" || id == "COMM" || id == "USLT" || id == "GEOB"
            || id == "USER" || id == "SYLT" || id == "OWNE" || id == "COMR" || id == "APIC" || id == "IPLS";
        const char enc = hasEncoding && !f.body.isEmpty() ? f.body[0] : char(0);

        if (id == "APIC") {
            const bool isCover = qsizetype(i) == cover;
            if (!options.keepPictures && (isCover || !options.keepOtherPictures))
                continue;
        } else if (id == "TDAT" || id == "TIME" || id == "TDRC") {
            if (!options.keepDateDetails)
                continue;
            if (id == "TDRC") {
                qsizetype p = 1;
                const auto [day, time] = dayAndTime(readRest(f.body, p, enc).trimmed());
                if (!day.isEmpty() && !haveDay) {
                    out += frameBytes({"TDAT", textBody(day), f.status, 0});
                    haveDay = true;
                }
                if (!time.isEmpty() && !haveTime) {
                    out += frameBytes({"TIME", textBody(time), f.status, 0});
                    haveTime = true;
                }
                continue;
            }
            bool &seen = id == "TDAT" ? haveDay : haveTime;
            if (seen)
                continue;
            seen = true;
        } else if (isBuilderField(id, f.body, enc, options)) {
            continue;
        }

        if (id == "IPLS" || id == "TIPL" || id == "TMCL") {
            // A list of role and name pairs, each text terminated.
            if (enc < 0 || enc > 3)
                continue;
            qsizetype p = 1;
            while (p < f.body.size())
                people << readString(f.body, p, enc);
            if (people.size() % 2)
                people << QString();
            peopleStatus |= f.status;
            continue;
        }
        if (hasEncoding) {
            f.body = convertEncoding(id, f.body);
            if (f.body.isEmpty())
                continue;
        }
        if (id == "TDOR" || id == "TORY") { // original release time → original release year
            if (haveOriginalYear)
                continue;
            haveOriginalYear = true;
            if (id == "TDOR") {
                qsizetype p = 1;
                f = {"TORY", textBody(readRest(f.body, p, f.body[0]).left(4)), f.status, 0};
            }
        } else if (const char *name = userTextNameFor(id)) {
            qsizetype p = 1;
            const QString value = readRest(f.body, p, f.body[0]);
            f = {"TXXX", QByteArray(1, '\x01') + utf16BOMEncoded(QString::fromLatin1(name)) + utf16BOMEncoded(value),
                 f.status, 0};
        } else if (id == "RVA2" || id == "EQU2") {
            // No ID3v2.3 frame holds them: kept as private data under their name.
            f = {"PRIV", QByteArray("ID3v2.4 ") + id + QByteArray(1, '\0') + f.body, f.status, 0};
        }
        out += frameBytes(f);
    }
    if (!people.isEmpty()) {
        QByteArray body(1, '\x01');
        for (const QString &p : std::as_const(people))
            body += utf16BOMEncoded(p);
        out += frameBytes({"IPLS", body, peopleStatus, 0});
    }
    return out;
}

} // namespace qv::ID3v2TagBuilder
