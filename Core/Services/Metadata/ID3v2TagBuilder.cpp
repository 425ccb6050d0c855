/*
 * Builds a whole ID3v2.3 or ID3v2.4 tag in memory. makeFrame puts the 10-byte frame header around
 * a body, and the text, comment and picture builders produce those bodies. build goes through the
 * fields in write order and skips the fields whose carried frames stay. It then adds the comment,
 * the cover, the carried frames and the ID3v2.4 padding, and finally puts the tag header in front.
 * The overload that takes raw frames treats them as carried ID3v2.3 frames with no kept fields.
 */
#include "Core/Services/Metadata/ID3v2TagBuilder.h"

#include "Core/Models/TagFields.h"
#include "Core/Services/Metadata/ID3v2Bytes.h"
#include "Core/Services/Metadata/TaggerError.h"

#include <algorithm>

namespace qv::ID3v2TagBuilder {
namespace {

// The largest value a 28-bit synchsafe size can hold, 268435455 bytes; it bounds one frame body
// and also the whole frame area.
constexpr qint64 kMaxFrameArea = (qint64(1) << 28) - 1;
constexpr qsizetype kID3v24Padding = 1024;

using ID3v2Bytes::bigEndian;
using ID3v2Bytes::utf16BOMEncoded;

// The size field is synchsafe in ID3v2.4 and plain big-endian in ID3v2.3. A 200-byte body gives 00
// 00 01 48 in ID3v2.4 and 00 00 00 C8 in ID3v2.3. Both flag bytes are left at zero.
QByteArray makeFrame(const char *id, const QByteArray &body, int version)
{
    if (body.size() > kMaxFrameArea)
        throw TaggerError::sizeLimitExceeded(QStringLiteral("the ID3v2 tag would be 256 MiB or larger"));
    QByteArray frame(id, 4);
    frame += version == 4 ? synchsafe(quint32(body.size())) : bigEndian(quint32(body.size()));
    frame.append('\0').append('\0');
    frame += body;
    return frame;
}

// The fields whose values the tag reader joins with "; " when a frame holds several.
bool isListFrame(const char *id)
{
    for (const char *list : {"TPE1", "TPE2", "TCOM", "TCON"})
        if (qstrcmp(id, list) == 0)
            return true;
    return false;
}

QByteArray makeTextFrame(const char *id, const QString &text, int version)
{
    // Encoding byte 1 (UTF-16 with byte-order mark) for ID3v2.3; ID3v2.4 uses encoding byte 3
    // (UTF-8).
    if (version != 4)
        return makeFrame(id, QByteArray(1, '\x01') + utf16BOMEncoded(text), version);
    QByteArray body(1, '\x03');
    if (isListFrame(id)) {
        // "A; B" in TPE1 becomes 03 'A' 00 'B': the values are separated by one zero byte, with
        // none after the last.
        const QStringList values = text.split(QStringLiteral("; "));
        for (qsizetype i = 0; i < values.size(); ++i)
            body += (i ? QByteArray(1, '\0') : QByteArray()) + values[i].toUtf8();
    } else {
        body += text.toUtf8();
    }
    return makeFrame(id, body, version);
}

QByteArray makeCommentFrame(const QString &text, int version)
{
    // Language "eng" and an empty description, so the tag reader takes this as the comment without
    // a description.
    if (version == 4)
        return makeFrame("COMM", QByteArray("\x03" "eng\0", 5) + text.toUtf8(), version);
    return makeFrame("COMM", QByteArray("\x01" "eng", 4) + utf16BOMEncoded(QString()) + utf16BOMEncoded(text), version);
}

QByteArray makeAPICFrame(const QByteArray &image, int version)
{
    // Text encoding 0 for the MIME type and the description, picture type 3, then the raw image
    // bytes.
    QByteArray body(1, '\0');
    body += mimeType(image);
    body.append('\0');
    body.append('\x03'); // front cover
    body.append('\0');   // empty description
    body += image;
    return makeFrame("APIC", body, version);
}

} // namespace

QByteArray synchsafe(quint32 v)
{
    QByteArray out(4, '\0');
    // The lowest 28 bits, seven per byte; higher bits are dropped. For example, 200 gives 00 00 01
    // 48.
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

QByteArray build(const AudioMetadata &m, const std::optional<QByteArray> &artwork, const QByteArray &carried,
                 const KeptTagTexts *texts)
{
    return build(m, artwork, CarriedFrames{3, carried, {}}, texts);
}

QByteArray build(const AudioMetadata &m, const std::optional<QByteArray> &artwork, const CarriedFrames &carried,
                 const KeptTagTexts *texts)
{
    // Any carried version other than 4, including the default 3, gives an ID3v2.3 tag.
    const int version = carried.version == 4 ? 4 : 3;
    // The year always comes from plain, so it is written as the tag set spells it even when texts
    // keeps a file's other text.
    const KeptTagTexts plain(m);
    if (!texts)
        texts = &plain;
    auto kept = [&carried](const qv::TagField *field) {
        return std::find(carried.keptFields.begin(), carried.keptFields.end(), field) != carried.keptFields.end();
    };
    QByteArray area;
    // An empty text writes no frame; a number always has one.
    const qv::TagField *commentField = nullptr;
    for (const qv::TagField *field : qv::tagFieldsInWriteOrder()) {
        // This is checked before the id3Frame skip, so the comment field is found even though it
        // is written as COMM below.
        if (field->text == &AudioMetadata::comments)
            commentField = field;
        if (!field->id3Frame || kept(field))
            continue;
        const bool year = field->kind == qv::TagValueKind::year;
        const QString value = (year ? plain : *texts).text(*field);
        if (!value.isEmpty())
            area += makeTextFrame(year && version == 4 ? "TDRC" : field->id3Frame, value, version);
    }
    if (commentField && !kept(commentField) && !texts->text(*commentField).isEmpty())
        area += makeCommentFrame(texts->text(*commentField), version);
    if (artwork && !artwork->isEmpty()) {
        if (artwork->size() > kMaxFrameArea)
            throw TaggerError::sizeLimitExceeded(QStringLiteral("the ID3v2 tag would be 256 MiB or larger"));
        area += makeAPICFrame(*artwork, version);
    }
    // This check counts the padding even for ID3v2.3, so that path refuses slightly sooner than it
    // has to.
    if (qint64(area.size()) + carried.frames.size() + kID3v24Padding > kMaxFrameArea)
        throw TaggerError::sizeLimitExceeded(QStringLiteral("the ID3v2 tag would be 256 MiB or larger"));
    area += carried.frames;
    // Room after the last frame: readers that check an ID3v2.4 frame size against the header
    // of the frame after it (exiftool's validation among them) find padding there, not the
    // end, and other taggers can edit the tag in place.
    if (version == 4)
        area += QByteArray(kID3v24Padding, '\0');

    // The bytes are "ID3", the major version, revision 0 and no flags, followed by the synchsafe
    // size of the area, which excludes this 10-byte header.
    QByteArray tag("ID3\x03\x00\x00", 6);
    tag[3] = char(version);
    tag += synchsafe(quint32(area.size()));
    tag += area;
    return tag;
}

} // namespace qv::ID3v2TagBuilder
