#include "Core/Services/Metadata/NativeContainerTagger.h"

#include "Core/Services/Metadata/ID3v2TagBuilder.h"

#include <vector>

namespace NativeContainerTagger {
namespace {

constexpr qint64 kMaxChunk = qint64(1) << 32;

QByteArray sizeField(quint64 v, bool littleEndian)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        const int shift = littleEndian ? 8 * i : 8 * (3 - i);
        out[i] = char((v >> shift) & 0xFF);
    }
    return out;
}

quint32 readSize(const QByteArray &d, qint64 at, bool littleEndian)
{
    const auto *u = reinterpret_cast<const unsigned char *>(d.constData() + at);
    return littleEndian ? (quint32(u[3]) << 24) | (quint32(u[2]) << 16) | (quint32(u[1]) << 8) | u[0]
                        : (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | u[3];
}

struct Chunk {
    qint64 offset; // of the header
    QByteArray id;
    qint64 dataStart;
    qint64 dataLength; // clipped at the end of the file
};

// Walks the chunks from offset 12 with 64-bit offsets. A declared length beyond the end of the
// file is clipped and ends the walk; trailing bytes that cannot hold a header are ignored.
std::vector<Chunk> walk(const QByteArray &d, bool littleEndian)
{
    std::vector<Chunk> chunks;
    const qint64 size = d.size();
    qint64 offset = 12;
    while (size - offset >= 8) {
        const qint64 declared = readSize(d, offset + 4, littleEndian);
        const qint64 start = offset + 8;
        const qint64 length = std::min(declared, size - start);
        chunks.push_back({offset, d.mid(offset, 4), start, length});
        offset = start + declared + (declared & 1);
    }
    return chunks;
}

bool isTagChunk(const QByteArray &id)
{
    return id == "ID3 " || id == "id3 ";
}

QByteArray rebuild(const QByteArray &magic, const QByteArray &formType, const std::vector<Chunk> &kept,
                   const QByteArray &d, const QByteArray &tagId, const QByteArray &tag, bool littleEndian)
{
    auto tooLarge = [] {
        return TaggerError::sizeLimitExceeded(QStringLiteral("the file would be 4 GiB or larger"));
    };
    if (tag.size() >= kMaxChunk)
        throw tooLarge();
    qint64 bodyLength = 4 + 8 + tag.size() + (tag.size() & 1);
    for (const Chunk &c : kept)
        bodyLength += 8 + c.dataLength + (c.dataLength & 1);
    if (bodyLength >= kMaxChunk)
        throw tooLarge();

    QByteArray out;
    out.reserve(8 + bodyLength);
    out += magic;
    out += sizeField(quint64(bodyLength), littleEndian);
    out += formType;
    auto append = [&](const QByteArray &id, const char *data, qint64 length) {
        out += id;
        out += sizeField(quint64(length), littleEndian);
        out.append(data, length);
        if (length & 1)
            out.append('\0');
    };
    for (const Chunk &c : kept)
        append(c.id, d.constData() + c.dataStart, c.dataLength);
    append(tagId, tag.constData(), tag.size());
    return out;
}

} // namespace

Layout layoutOf(const QByteArray &d)
{
    if (d.startsWith("FORM"))
        return Layout::aiff;
    if (d.size() >= 12 && d.startsWith("RIFF") && d.mid(8, 4) == "WAVE")
        return Layout::wav;
    return Layout::mp3;
}

QByteArray applyToMP3(const QByteArray &tag, const QByteArray &d)
{
    qint64 end = 0;
    if (d.size() >= 10 && d.startsWith("ID3")) {
        end = 10 + qint64(ID3v2TagBuilder::readSynchsafe(d.constData() + 6));
        if (uchar(d[5]) & 0x10)
            end += 10;
        if (end > d.size())
            end = 0;
    }
    QByteArray out;
    out.reserve(tag.size() + d.size() - end);
    out += tag;
    out.append(d.constData() + end, d.size() - end);
    return out;
}

QByteArray applyToAIFF(const QByteArray &tag, const QByteArray &d)
{
    if (d.size() < 12)
        throw TaggerError::malformedFile(QStringLiteral("file too small"));
    std::vector<Chunk> kept;
    for (const Chunk &c : walk(d, false))
        if (!isTagChunk(c.id))
            kept.push_back(c);
    return rebuild("FORM", d.mid(8, 4), kept, d, "ID3 ", tag, false);
}

QByteArray applyToWAV(const QByteArray &tag, const QByteArray &d)
{
    if (d.size() < 12)
        throw TaggerError::malformedFile(QStringLiteral("file too small"));
    std::vector<Chunk> kept;
    for (const Chunk &c : walk(d, true)) {
        if (isTagChunk(c.id))
            continue;
        if (c.id == "LIST" && c.dataLength >= 4 && d.mid(c.dataStart, 4) == "INFO")
            continue;
        kept.push_back(c);
    }
    return rebuild("RIFF", d.mid(8, 4), kept, d, "id3 ", tag, true);
}

QByteArray existingTag(const QByteArray &d)
{
    const Layout layout = layoutOf(d);
    if (layout == Layout::mp3) {
        if (d.size() < 10 || !d.startsWith("ID3"))
            return {};
        const qint64 end = 10 + qint64(ID3v2TagBuilder::readSynchsafe(d.constData() + 6));
        return end <= d.size() ? d.left(end) : QByteArray();
    }
    if (d.size() < 12)
        return {};
    for (const Chunk &c : walk(d, layout == Layout::wav))
        if (isTagChunk(c.id))
            return d.mid(c.dataStart, c.dataLength);
    return {};
}

} // namespace NativeContainerTagger
