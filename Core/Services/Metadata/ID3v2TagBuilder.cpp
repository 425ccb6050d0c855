#include "Core/Services/Metadata/ID3v2TagBuilder.h"

#include "Core/Services/Metadata/TaggerError.h"

#include <QSet>
#include <QStringDecoder>

namespace ID3v2TagBuilder {
namespace {

constexpr qint64 kMaxFrameArea = (qint64(1) << 28) - 1;

QByteArray bigEndian(quint32 v)
{
    QByteArray out(4, '\0');
    out[0] = char((v >> 24) & 0xFF);
    out[1] = char((v >> 16) & 0xFF);
    out[2] = char((v >> 8) & 0xFF);
    out[3] = char(v & 0xFF);
    return out;
}

quint32 readBigEndian(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// FF FE, the text as UTF-16 code units low byte first, 00 00.
QByteArray utf16BOMEncoded(const QString &text)
{
    QByteArray out;
    out.reserve(4 + text.size() * 2);
    out.append('\xFF').append('\xFE');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        out.append(char(u & 0xFF)).append(char(u >> 8));
    }
    out.append('\0').append('\0');
    return out;
}

QByteArray makeFrame(const char *id, const QByteArray &body)
{
    if (body.size() > kMaxFrameArea)
        throw TaggerError::sizeLimitExceeded(QStringLiteral("the ID3v2 tag would be 256 MiB or larger"));
    QByteArray frame(id, 4);
    frame += bigEndian(quint32(body.size()));
    frame.append('\0').append('\0');
    frame += body;
    return frame;
}

QByteArray makeTextFrame(const char *id, const QString &text)
{
    return makeFrame(id, QByteArray(1, '\x01') + utf16BOMEncoded(text));
}

QByteArray makeCommentFrame(const QString &text)
{
    return makeFrame("COMM", QByteArray("\x01" "eng", 4) + utf16BOMEncoded(QString()) + utf16BOMEncoded(text));
}

QByteArray makeAPICFrame(const QByteArray &image)
{
    QByteArray body(1, '\0');
    body += mimeType(image);
    body.append('\0');
    body.append('\x03'); // front cover
    body.append('\0');   // empty description
    body += image;
    return makeFrame("APIC", body);
}

} // namespace

QByteArray synchsafe(quint32 v)
{
    QByteArray out(4, '\0');
    out[0] = char((v >> 21) & 0x7F);
    out[1] = char((v >> 14) & 0x7F);
    out[2] = char((v >> 7) & 0x7F);
    out[3] = char(v & 0x7F);
    return out;
}

quint32 readSynchsafe(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (quint32(u[0] & 0x7F) << 21) | (quint32(u[1] & 0x7F) << 14) | (quint32(u[2] & 0x7F) << 7)
        | quint32(u[3] & 0x7F);
}

QByteArray mimeType(const QByteArray &image)
{
    if (image.startsWith("\x89PNG"))
        return QByteArrayLiteral("image/png");
    if (image.startsWith("\xFF\xD8\xFF"))
        return QByteArrayLiteral("image/jpeg");
    if (image.startsWith("GIF"))
        return QByteArrayLiteral("image/gif");
    return QByteArrayLiteral("image/jpeg");
}

QByteArray build(const AudioMetadata &m, const std::optional<QByteArray> &artwork, const QByteArray &carried)
{
    QByteArray area;
    auto text = [&area](const char *id, const std::optional<QString> &value) {
        if (value && !value->isEmpty())
            area += makeTextFrame(id, *value);
    };
    auto number = [&area](const char *id, const std::optional<qint64> &value) {
        if (value)
            area += makeTextFrame(id, QString::number(*value));
    };
    text("TIT2", m.title);
    text("TPE1", m.artist);
    text("TALB", m.album);
    text("TPE2", m.albumArtist);
    text("TCON", m.genre);
    number("TYER", m.year);
    number("TRCK", m.trackNumber);
    number("TPOS", m.discNumber);
    text("TCOM", m.composer);
    text("TIT1", m.grouping);
    text("TPUB", m.publisher);
    text("TCOP", m.copyright);
    number("TBPM", m.bpmTag);
    text("TKEY", m.initialKey);
    text("TSRC", m.isrc);
    if (m.comments && !m.comments->isEmpty())
        area += makeCommentFrame(*m.comments);
    if (artwork && !artwork->isEmpty()) {
        if (artwork->size() > kMaxFrameArea)
            throw TaggerError::sizeLimitExceeded(QStringLiteral("the ID3v2 tag would be 256 MiB or larger"));
        area += makeAPICFrame(*artwork);
    }
    if (qint64(area.size()) + carried.size() > kMaxFrameArea)
        throw TaggerError::sizeLimitExceeded(QStringLiteral("the ID3v2 tag would be 256 MiB or larger"));
    area += carried;

    QByteArray tag("ID3\x03\x00\x00", 6);
    tag += synchsafe(quint32(area.size()));
    tag += area;
    return tag;
}

// ---- Carrying other programs' frames over from an old tag ----------------------------------

namespace {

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
    return {}; // some other frame with a text encoding ID3v2.3 cannot express
}

bool isBuilderField(const QByteArray &id, const QByteArray &body, char encoding, bool v24)
{
    static const QSet<QByteArray> own = {"TIT2", "TPE1", "TALB", "TPE2", "TCON", "TYER", "TRCK", "TPOS",
                                         "TCOM", "TIT1", "TPUB", "TCOP", "TBPM", "TKEY", "TSRC", "APIC",
                                         // the rest of a date the builder writes as TYER
                                         "TDRC", "TDAT", "TIME"};
    if (own.contains(id))
        return true;
    if (id == "COMM") {
        // Only the comment with an empty description is the comments field; described comments
        // (e.g. another player's volume data) belong to other programs.
        if (body.size() < 4)
            return true;
        qsizetype pos = 4;
        return readString(body, pos, v24 ? encoding : encoding).isEmpty();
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

QByteArray carriedFrames(const QByteArray &oldTag)
{
    if (oldTag.size() < 10 || !oldTag.startsWith("ID3"))
        return {};
    const int version = uchar(oldTag[3]);
    if (version != 3 && version != 4)
        return {};
    const uchar flags = uchar(oldTag[5]);
    const qint64 size = readSynchsafe(oldTag.constData() + 6);
    QByteArray area = oldTag.mid(10, size);
    const bool tagUnsync = flags & 0x80;
    if (version == 3 && tagUnsync)
        area = resynchronise(area);

    qsizetype pos = 0;
    if (flags & 0x40) { // extended header
        if (area.size() < 4)
            return {};
        const quint32 ext = version == 3 ? readBigEndian(area.constData()) + 4 : readSynchsafe(area.constData());
        pos = ext;
    }

    QByteArray out;
    while (pos + 10 <= area.size()) {
        const QByteArray id = area.mid(pos, 4);
        if (id[0] == '\0' || !isValidFrameId(id))
            break; // padding or garbage
        const qint64 frameSize = version == 3 ? readBigEndian(area.constData() + pos + 4)
                                              : readSynchsafe(area.constData() + pos + 4);
        const uchar status = uchar(area[pos + 8]);
        const uchar format = uchar(area[pos + 9]);
        const qsizetype start = pos + 10;
        if (start + frameSize > area.size())
            break;
        QByteArray body = area.mid(start, frameSize);
        pos = start + frameSize;

        if (version == 3) {
            const bool packed = format & 0xC0; // compressed or encrypted: the body is opaque
            const char enc = body.isEmpty() || packed ? char(0) : body[0];
            if (!packed && isBuilderField(id, body, enc, false))
                continue;
            if (packed && (id == "APIC" || id.startsWith("T") || id == "COMM"))
                continue; // cannot tell what it holds; a builder field is the likely case
            out += id;
            out += bigEndian(quint32(body.size()));
            out.append(char(status)).append(char(format));
            out += body;
            continue;
        }

        // ID3v2.4: undo the per-frame layout before writing it as ID3v2.3.
        if (format & 0x0C)
            continue; // compressed or encrypted
        if (format & 0x40)
            body.remove(0, 1); // group identifier
        if (format & 0x01)
            body.remove(0, 4); // data length indicator
        if ((format & 0x02) || tagUnsync)
            body = resynchronise(body);
        const bool hasEncoding = id.startsWith('T') || id == "WXXX" || id == "COMM" || id == "USLT"
            || id == "GEOB" || id == "USER" || id == "SYLT" || id == "OWNE" || id == "COMR" || id == "APIC";
        const char enc = hasEncoding && !body.isEmpty() ? body[0] : char(0);
        if (isBuilderField(id, body, enc, true))
            continue;
        QByteArray outId = id;
        if (hasEncoding) {
            body = convertEncoding(id, body);
            if (body.isEmpty())
                continue;
        }
        if (id == "TDOR") { // original release time → original release year
            qsizetype p = 1;
            const QString year = readRest(body, p, body[0]).left(4);
            outId = "TORY";
            body = QByteArray(1, '\x01') + utf16BOMEncoded(year);
        }
        const uchar status3 = uchar(((status & 0x40) << 1) | ((status & 0x20) << 1) | ((status & 0x10) << 1));
        out += outId;
        out += bigEndian(quint32(body.size()));
        out.append(char(status3)).append('\0');
        out += body;
    }
    return out;
}

} // namespace ID3v2TagBuilder
