#include "Core/Services/Metadata/ID3v2TagBuilder.h"

#include "Core/Models/TagFields.h"
#include "Core/Services/Metadata/ID3v2Bytes.h"
#include "Core/Services/Metadata/TaggerError.h"


namespace qv::ID3v2TagBuilder {
namespace {

constexpr qint64 kMaxFrameArea = (qint64(1) << 28) - 1;

using ID3v2Bytes::bigEndian;
using ID3v2Bytes::utf16BOMEncoded;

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

QByteArray build(const AudioMetadata &m, const std::optional<QByteArray> &artwork, const QByteArray &carried,
                 const KeptTagTexts *texts)
{
    const KeptTagTexts plain(m);
    if (!texts)
        texts = &plain;
    QByteArray area;
    // An empty text writes no frame; a number always has one.
    const qv::TagField *commentField = nullptr;
    for (const qv::TagField *field : qv::tagFieldsInWriteOrder()) {
        if (field->text == &AudioMetadata::comments)
            commentField = field;
        if (!field->id3Frame)
            continue;
        const QString value = (field->kind == qv::TagValueKind::year ? plain : *texts).text(*field);
        if (!value.isEmpty())
            area += makeTextFrame(field->id3Frame, value);
    }
    if (commentField && !texts->text(*commentField).isEmpty())
        area += makeCommentFrame(texts->text(*commentField));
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

} // namespace qv::ID3v2TagBuilder
