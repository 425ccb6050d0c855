#include "Core/Services/Metadata/NativeContainerTagger.h"

#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/Metadata/ID3v2TagBuilder.h"

#include <QSet>

#include <algorithm>

namespace qv::NativeContainerTagger {
namespace {

constexpr qint64 kMaxChunk = qint64(1) << 32;
// Real AIFF and WAV files hold a handful of chunks; a crafted file of millions of tiny chunks
// would otherwise make a plan of millions of pieces.
constexpr size_t kMaxChunks = 100000;
// A RIFF INFO list is read into memory to be filtered; real ones are a few hundred bytes.
constexpr qint64 kMaxInfoList = 16 << 20;
constexpr qint64 kMaxId3Tag = (qint64(1) << 28) + 20;
// How far past the leading tags the first MPEG or ADTS frame is looked for.
constexpr qint64 kAudioSearchWindow = 64 << 10;

QByteArray sizeField(quint64 v, bool littleEndian)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        const int shift = littleEndian ? 8 * i : 8 * (3 - i);
        out[i] = char((v >> shift) & 0xFF);
    }
    return out;
}

quint32 readSize(const char *p, bool littleEndian)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return littleEndian ? (quint32(u[3]) << 24) | (quint32(u[2]) << 16) | (quint32(u[1]) << 8) | u[0]
                        : (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | u[3];
}

struct Chunk {
    QByteArray id;
    qint64 dataStart;
    qint64 dataLength;
};

bool isTagChunk(const QByteArray &id);

// A chunk name is four printable ASCII characters; anything else is not a chunk header but
// bytes a wrong size led the walk into.
bool isChunkName(const QByteArray &id)
{
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

QString chunkName(const QByteArray &id)
{
    return QStringLiteral("\u201C") + QString::fromLatin1(id) + QStringLiteral("\u201D");
}

// True when every byte from offset to the end of the range is 0.
bool allZero(const Source &file, qint64 offset, qint64 end)
{
    constexpr qint64 kBlock = 64 << 10;
    for (; offset < end; offset += kBlock) {
        const QByteArray block = file.read(offset, std::min(kBlock, end - offset));
        if (block.isEmpty())
            return true;
        if (std::any_of(block.begin(), block.end(), [](char c) { return c != 0; }))
            return false;
    }
    return true;
}

// The length of the ID3v2 tag at offset: header, frames and, when it really has one, the
// footer. Only an ID3v2.4 tag can have a footer, and only one that ends in "3DI" does: a flag
// alone never counts, so a false flag cannot make a write cut into what follows the tag.
qint64 id3TagLength(const Source &file, qint64 offset, const QByteArray &head)
{
    const qint64 length = 10 + qint64(ID3v2TagBuilder::readSynchsafe(head.constData() + 6));
    if (uchar(head[3]) == 4 && (uchar(head[5]) & 0x10) && file.read(offset + length, 3) == "3DI")
        return length + 10;
    return length;
}

// An "ID3 " chunk that holds a tag must hold all of it: a tag longer than the chunk, or a chunk that
// goes on past the tag with anything but zero padding, means one of the sizes is wrong, and
// neither the tag nor what follows it can be found for sure.
void checkTagChunk(const Source &file, const QByteArray &id, qint64 start, qint64 length)
{
    const QByteArray head = file.read(start, 10);
    // Bytes that are no tag at all hold nothing a reader could show; the chunk goes as before.
    if (length < 3 || !head.startsWith("ID3"))
        return;
    if (head.size() < 10 || id3TagLength(file, start, head) > length
        || !allZero(file, start + id3TagLength(file, start, head), start + length))
        throw TaggerError::malformedFile(QStringLiteral("the size of the ") + chunkName(id)
                                         + QStringLiteral(" chunk does not match the tag it holds"));
}

// Walks the chunks from offset 12 with 64-bit offsets. Every chunk must lie within the file
// and every header must be one: a write copies the chunks it keeps by their sizes, so a size
// that is wrong would make it rewrite audio bytes as sizes or cut the audio. Zero bytes that
// end the file (padding some writers add) end the walk, as do trailing bytes that cannot hold
// a header.
std::vector<Chunk> walk(const Source &file, bool littleEndian)
{
    std::vector<Chunk> chunks;
    const qint64 size = file.size();
    qint64 offset = 12;
    while (size - offset >= 8) {
        if (chunks.size() >= kMaxChunks)
            throw TaggerError::malformedFile(QStringLiteral("too many chunks"));
        const QByteArray header = file.read(offset, 8);
        if (header.size() < 8)
            break;
        const QByteArray id = header.left(4);
        // An unfinished recording: the sound data's size was never filled in, so the walk
        // would read the audio itself as chunks.
        const bool afterEmptyAudio = !chunks.empty() && chunks.back().dataLength == 0
            && (chunks.back().id == (littleEndian ? "data" : "SSND"));
        if (afterEmptyAudio && !isChunkName(id))
            throw TaggerError::malformedFile(QStringLiteral("the ") + chunkName(chunks.back().id)
                                             + QStringLiteral(" chunk declares a size of 0 but audio follows it"));
        if (!isChunkName(id)) {
            if (allZero(file, offset, size))
                break;
            throw TaggerError::malformedFile(QStringLiteral("there is no valid chunk at byte %1").arg(offset));
        }
        const qint64 declared = readSize(header.constData() + 4, littleEndian);
        const qint64 start = offset + 8;
        if (declared > size - start) {
            if (afterEmptyAudio)
                throw TaggerError::malformedFile(QStringLiteral("the ") + chunkName(chunks.back().id)
                                                 + QStringLiteral(" chunk declares a size of 0 but audio follows it"));
            throw TaggerError::malformedFile(QStringLiteral("the ") + chunkName(id)
                                             + QStringLiteral(" chunk runs past the end of the file"));
        }
        if (isTagChunk(id))
            checkTagChunk(file, id, start, declared);
        chunks.push_back({id, start, declared});
        offset = start + declared + (declared & 1);
    }
    return chunks;
}

bool isTagChunk(const QByteArray &id)
{
    return id == "ID3 " || id == "id3 ";
}

bool isAiffTextChunk(const QByteArray &id)
{
    return id == "NAME" || id == "AUTH" || id == "(c) " || id == "ANNO";
}

// One chunk of the new body: its id and either new bytes or a range of the source.
struct OutChunk {
    QByteArray id;
    QByteArray bytes;
    qint64 offset = -1;
    qint64 length = 0;
};

Plan rebuild(const QByteArray &magic, const QByteArray &formType, const std::vector<OutChunk> &kept,
             const QByteArray &tagId, const QByteArray &tag, bool littleEndian)
{
    auto tooLarge = [] {
        return TaggerError::sizeLimitExceeded(QStringLiteral("the file would be 4 GiB or larger"));
    };
    if (tag.size() >= kMaxChunk)
        throw tooLarge();
    qint64 bodyLength = 4 + 8 + tag.size() + (tag.size() & 1);
    for (const OutChunk &c : kept)
        bodyLength += 8 + c.length + (c.length & 1);
    if (bodyLength >= kMaxChunk)
        throw tooLarge();

    Plan plan;
    plan.append(magic + sizeField(quint64(bodyLength), littleEndian) + formType);
    for (const OutChunk &c : kept) {
        plan.append(c.id + sizeField(quint64(c.length), littleEndian));
        if (c.offset >= 0)
            plan.appendRange(c.offset, c.length);
        else
            plan.append(c.bytes);
        if (c.length & 1)
            plan.append(QByteArray(1, '\0'));
    }
    plan.append(tagId + sizeField(quint64(tag.size()), littleEndian));
    plan.append(tag);
    if (tag.size() & 1)
        plan.append(QByteArray(1, '\0'));
    return plan;
}

// The end of the leading ID3v2 tag, or 0 (also for one whose size points past the end).
qint64 leadingTagEnd(const Source &file, qint64 at = 0)
{
    const QByteArray head = file.read(at, 10);
    if (head.size() < 10 || !head.startsWith("ID3"))
        return at;
    const qint64 end = at + id3TagLength(file, at, head);
    return end > file.size() ? at : end;
}

// The length of the MPEG audio or ADTS frame whose header starts h, or 0 when h is no valid
// header (ISO/IEC 11172-3 2.4.1.3, ISO/IEC 13818-3, ISO/IEC 13818-7 6.2).
qint64 frameLength(const QByteArray &h)
{
    if (h.size() < 6 || uchar(h[0]) != 0xFF || (uchar(h[1]) & 0xE0) != 0xE0)
        return 0;
    const uchar b1 = uchar(h[1]), b2 = uchar(h[2]);
    if ((b1 & 0xF6) == 0xF0) { // ADTS: 12-bit sync, layer 00
        if (((b2 >> 2) & 0x0F) >= 13)
            return 0;
        const qint64 length = (qint64(uchar(h[3]) & 0x03) << 11) | (qint64(uchar(h[4])) << 3) | (uchar(h[5]) >> 5);
        return length >= 7 ? length : 0;
    }
    const int version = (b1 >> 3) & 3; // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
    const int layer = (b1 >> 1) & 3;   // 1: III, 2: II, 3: I
    const int bitrateIndex = b2 >> 4;
    const int rateIndex = (b2 >> 2) & 3;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int bitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG 1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG 1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG 1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG 2/2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG 2/2.5 layers II, III
    };
    static const int rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const qint64 bitrate = qint64(bitrates[table][bitrateIndex]) * 1000;
    const qint64 rate = rates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const int padding = (b2 >> 1) & 1;
    if (layer == 3)
        return (12 * bitrate / rate + padding) * 4;
    if (layer == 1 && !mpeg1)
        return 72 * bitrate / rate + padding;
    return 144 * bitrate / rate + padding;
}

bool hasId3v1At(const Source &file, qint64 end)
{
    return end >= 128 && file.read(end - 128, 3) == "TAG";
}

// Audio frames follow the leading tags: a valid header whose frame is followed by another
// valid header, or ends the file (before an ID3v1 tag).
bool looksLikeFrameStream(const Source &file)
{
    qint64 start = 0;
    for (int i = 0; i < 16; ++i) { // several tags in a row
        const qint64 next = leadingTagEnd(file, start);
        if (next == start)
            break;
        start = next;
    }
    const QByteArray window = file.read(start, kAudioSearchWindow + 6);
    for (qsizetype i = 0; i + 6 <= window.size(); ++i) {
        if (uchar(window[i]) != 0xFF)
            continue;
        const qint64 length = frameLength(window.mid(i, 6));
        if (length == 0)
            continue;
        const qint64 end = start + i + length;
        if (end == file.size() || (hasId3v1At(file, file.size()) && end == file.size() - 128))
            return true;
        if (end < file.size() && frameLength(file.read(end, 6)) > 0)
            return true;
    }
    return false;
}

QSet<QByteArray> managedInfoEntries()
{
    // Where other taggers keep our fields in RIFF INFO, and every RIFF name our tag reader
    // maps to a field.
    QSet<QByteArray> ids = {"INAM", "TITL", "IART", "IPRD", "IALB", "IGNR", "GENR", "ICRD", "YEAR", "ITRK",
                            "IPRT", "TRCK", "ICMT", "CMNT", "COMM", "IMUS", "ICOP", "IPUB", "IBPM"};
    const AudioMetadataIdentifiers &lists = AudioMetadataIdentifiers::shared();
    for (const QSet<QString> &set : lists.fields)
        for (const QString &id : set)
            if (id.startsWith(QLatin1String("riff/")) && id.size() == 9)
                ids.insert(id.mid(5).toLatin1());
    return ids;
}

// The INFO list with other programs' entries byte for byte and then ours, or nothing when no
// entry of another program is in it.
QByteArray rewrittenInfoList(const QByteArray &list, const std::vector<InfoEntry> &ours, const QSet<QByteArray> &keptInfo)
{
    auto entry = [](const QByteArray &id, const QByteArray &data) {
        QByteArray e = id + sizeField(quint64(data.size()), true) + data;
        if (data.size() & 1)
            e.append('\0');
        return e;
    };
    QByteArray out("INFO");
    qsizetype offset = 4;
    while (list.size() - offset >= 8) {
        const QByteArray id = list.mid(offset, 4);
        const qint64 declared = readSize(list.constData() + offset + 4, true);
        const qint64 length = std::min<qint64>(declared, list.size() - offset - 8);
        if (!isManagedInfoEntry(id) || keptInfo.contains(id))
            out += entry(id, list.mid(offset + 8, length));
        offset += 8 + declared + (declared & 1);
    }
    if (out.size() == 4)
        return {};
    for (const InfoEntry &e : ours)
        out += entry(e.id, e.text.toUtf8() + '\0');
    return out;
}

} // namespace

void Plan::append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (!m_pieces.empty() && m_pieces.back().offset < 0 && m_pieces.back().bytes.size() < 4096 && bytes.size() < 4096)
        m_pieces.back().bytes += bytes;
    else
        m_pieces.push_back({bytes, -1, 0});
    m_size += bytes.size();
}

void Plan::appendRange(qint64 offset, qint64 length)
{
    if (length <= 0)
        return;
    if (!m_pieces.empty() && m_pieces.back().offset >= 0
        && m_pieces.back().offset + m_pieces.back().length == offset)
        m_pieces.back().length += length;
    else
        m_pieces.push_back({{}, offset, length});
    m_size += length;
}

Layout layoutOf(const Source &file)
{
    const QByteArray head = file.read(0, 12);
    if (head.startsWith("FORM"))
        return Layout::aiff;
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE")
        return Layout::wav;
    return Layout::mp3;
}

Layout layoutOf(const QByteArray &d)
{
    return layoutOf(BufferSource(d));
}

void requireAudioContent(const Source &file, Layout layout, const QString &extension)
{
    auto hasChunk = [&file](bool littleEndian, const char *id) {
        for (const Chunk &c : walk(file, littleEndian))
            if (c.id == id)
                return true;
        return false;
    };
    switch (layout) {
    case Layout::aiff: {
        const QByteArray type = file.read(8, 4);
        if ((type != "AIFF" && type != "AIFC") || !hasChunk(false, "COMM"))
            throw TaggerError::malformedFile(QStringLiteral("not an AIFF file"));
        return;
    }
    case Layout::wav:
        if (!hasChunk(true, "fmt "))
            throw TaggerError::malformedFile(QStringLiteral("not a RIFF WAVE file"));
        return;
    case Layout::mp3:
        // A WAV or AIFF name on other content: a leading tag would make it unreadable for the
        // programs that go by the name (RF64, a RIFF form that is not WAVE, a text file).
        if (extension == QLatin1String("wav") || extension == QLatin1String("wave"))
            throw TaggerError::malformedFile(QStringLiteral("not a RIFF WAVE file"));
        if (!looksLikeFrameStream(file)) {
            if (extension == QLatin1String("aif") || extension == QLatin1String("aiff")
                || extension == QLatin1String("aifc"))
                throw TaggerError::malformedFile(QStringLiteral("not an AIFF file"));
            throw TaggerError::malformedFile(QStringLiteral("not an MPEG or ADTS audio file"));
        }
        return;
    }
}

Plan planMP3(const QByteArray &tag, const Source &file, Cleanup cleanup)
{
    const qint64 start = leadingTagEnd(file);
    qint64 end = file.size();
    if (cleanup.id3v1 && end - start >= 128 && hasId3v1At(file, end)) {
        end -= 128;
        // The extended tag some players write in front of it.
        if (end - start >= 227 && file.read(end - 227, 4) == "TAG+")
            end -= 227;
    }
    Plan plan;
    plan.append(tag);
    plan.appendRange(start, end - start);
    return plan;
}

QByteArray applyToMP3(const QByteArray &tag, const QByteArray &d)
{
    const BufferSource source(d);
    return assemble(planMP3(tag, source), source);
}

Plan planAIFF(const QByteArray &tag, const Source &file, Cleanup cleanup)
{
    if (file.size() < 12)
        throw TaggerError::malformedFile(QStringLiteral("file too small"));
    std::vector<OutChunk> kept;
    QSet<QByteArray> updated;
    for (const Chunk &c : walk(file, false)) {
        if (isTagChunk(c.id))
            continue;
        if (const auto text = cleanup.aiffTexts.find(c.id); text != cleanup.aiffTexts.end() && isAiffTextChunk(c.id)) {
            if (!updated.contains(c.id) && !text->second.isEmpty())
                kept.push_back({c.id, text->second, -1, text->second.size()});
            updated.insert(c.id);
            continue;
        }
        kept.push_back({c.id, {}, c.dataStart, c.dataLength});
    }
    return rebuild("FORM", file.read(8, 4), kept, "ID3 ", tag, false);
}

QByteArray applyToAIFF(const QByteArray &tag, const QByteArray &d)
{
    const BufferSource source(d);
    return assemble(planAIFF(tag, source), source);
}

Plan planWAV(const QByteArray &tag, const Source &file, const std::optional<std::vector<InfoEntry>> &infoFields,
             const QSet<QByteArray> &keptInfo)
{
    if (file.size() < 12)
        throw TaggerError::malformedFile(QStringLiteral("file too small"));
    std::vector<OutChunk> kept;
    bool oursWritten = false;
    for (const Chunk &c : walk(file, true)) {
        if (isTagChunk(c.id))
            continue;
        if (c.id == "LIST" && c.dataLength >= 4 && file.read(c.dataStart, 4) == "INFO") {
            // An INFO list too large for any real file is dropped like an unwanted one.
            if (!infoFields || c.dataLength > kMaxInfoList)
                continue;
            const QByteArray list =
                rewrittenInfoList(file.read(c.dataStart, c.dataLength), oursWritten ? std::vector<InfoEntry>{} : *infoFields,
                                  keptInfo);
            if (!list.isEmpty()) {
                kept.push_back({c.id, list, -1, list.size()});
                oursWritten = true;
            }
            continue;
        }
        kept.push_back({c.id, {}, c.dataStart, c.dataLength});
    }
    return rebuild("RIFF", file.read(8, 4), kept, "id3 ", tag, true);
}

QByteArray applyToWAV(const QByteArray &tag, const QByteArray &d)
{
    const BufferSource source(d);
    return assemble(planWAV(tag, source), source);
}

bool isManagedInfoEntry(const QByteArray &id)
{
    static const QSet<QByteArray> ids = managedInfoEntries();
    return ids.contains(id);
}

QByteArray existingTag(const Source &file)
{
    const Layout layout = layoutOf(file);
    if (layout == Layout::mp3) {
        const qint64 end = leadingTagEnd(file);
        if (end == 0)
            return {};
        // The tag without a footer: its header's size describes the frames alone.
        const QByteArray head = file.read(0, 10);
        return file.read(0, 10 + qint64(ID3v2TagBuilder::readSynchsafe(head.constData() + 6)));
    }
    if (file.size() < 12)
        return {};
    for (const Chunk &c : walk(file, layout == Layout::wav)) {
        if (!isTagChunk(c.id))
            continue;
        // No ID3v2 tag is larger than its 28-bit size allows: a larger chunk is not read.
        return c.dataLength <= kMaxId3Tag ? file.read(c.dataStart, c.dataLength) : QByteArray();
    }
    return {};
}

QByteArray existingTag(const QByteArray &d)
{
    return existingTag(BufferSource(d));
}

QByteArray assemble(const Plan &plan, const Source &file)
{
    QByteArray out;
    out.reserve(qsizetype(plan.size()));
    for (const Piece &p : plan.pieces())
        out += p.offset >= 0 ? file.read(p.offset, p.length) : p.bytes;
    return out;
}

} // namespace qv::NativeContainerTagger
