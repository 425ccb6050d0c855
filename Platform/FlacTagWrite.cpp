#include "Platform/FlacTagWrite.h"

#include "Platform/WorkFiles.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qv {
namespace {

// Metadata block types of the FLAC format (xiph.org/flac/format.html, METADATA_BLOCK_HEADER).
enum BlockType : unsigned char { streamInfo = 0, padding = 1, vorbisComment = 4, picture = 6 };
constexpr qint64 kMaxBlock = (1 << 24) - 1;

struct Block {
    unsigned char type;
    QByteArray data;
};

[[noreturn]] void readFail(const QByteArray &path, int error)
{
    throw FlacFormatError(QStringLiteral("Cannot read \u201C") + QFile::decodeName(path) + QStringLiteral("\u201D: ")
                          + QString::fromLocal8Bit(std::strerror(error)));
}

[[noreturn]] void formatFail(const QByteArray &path, const QString &reason)
{
    throw FlacFormatError(QStringLiteral("\u201C") + QFile::decodeName(path) + QStringLiteral("\u201D is not a usable FLAC file: ")
                          + reason);
}

class Reader {
public:
    explicit Reader(const QByteArray &path) : m_path(path)
    {
        m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            readFail(path, errno);
    }
    ~Reader() { ::close(m_fd); }
    int fd() const { return m_fd; }

    // Exactly n bytes, or fewer at the end of the file.
    QByteArray read(qint64 n)
    {
        QByteArray out(n, Qt::Uninitialized);
        qint64 got = 0;
        while (got < n) {
            const ssize_t r = ::read(m_fd, out.data() + got, size_t(n - got));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                readFail(m_path, errno);
            }
            if (r == 0)
                break;
            got += r;
        }
        out.truncate(got);
        return out;
    }
    void seek(qint64 offset)
    {
        if (::lseek(m_fd, offset, SEEK_SET) != offset)
            readFail(m_path, errno);
    }

private:
    QByteArray m_path;
    int m_fd = -1;
};

quint32 le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

void putLe32(QByteArray &out, quint32 v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
    out += char((v >> 16) & 0xFF);
    out += char((v >> 24) & 0xFF);
}

void putBe32(QByteArray &out, quint32 v)
{
    out += char((v >> 24) & 0xFF);
    out += char((v >> 16) & 0xFF);
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
}

// The old comment block: its vendor string and its comments, each as raw bytes.
struct Comments {
    QByteArray vendor = "Quorvel";
    std::vector<QByteArray> entries;
};

Comments parseComments(const QByteArray &path, const QByteArray &data)
{
    Comments c;
    qint64 at = 0;
    auto take = [&](qint64 n) {
        if (n < 0 || at + n > data.size())
            formatFail(path, QStringLiteral("its comment block is damaged"));
        const QByteArray out = data.mid(at, n);
        at += n;
        return out;
    };
    c.vendor = take(le32(take(4).constData()));
    const quint32 count = le32(take(4).constData());
    for (quint32 i = 0; i < count; ++i)
        c.entries.push_back(take(le32(take(4).constData())));
    return c;
}

QByteArray keyOf(const QByteArray &entry)
{
    const qsizetype eq = entry.indexOf('=');
    return (eq < 0 ? entry : entry.left(eq)).toUpper();
}

QByteArray mimeOf(const QByteArray &image)
{
    if (image.startsWith("\x89PNG"))
        return "image/png";
    if (image.startsWith("GIF8"))
        return "image/gif";
    // Anything else is taken for JPEG, the one other format covers come in.
    return "image/jpeg";
}

QByteArray pictureBlock(const QByteArray &image)
{
    quint32 width = 0, height = 0, depth = 0;
    // A PNG states its size in the IHDR chunk that opens it; other formats leave it 0, which
    // the format allows.
    if (image.startsWith("\x89PNG") && image.size() >= 26 && image.mid(12, 4) == "IHDR") {
        const auto *u = reinterpret_cast<const unsigned char *>(image.constData());
        width = quint32(u[16]) << 24 | quint32(u[17]) << 16 | quint32(u[18]) << 8 | u[19];
        height = quint32(u[20]) << 24 | quint32(u[21]) << 16 | quint32(u[22]) << 8 | u[23];
        const int channels[] = {1, 0, 3, 1, 2, 0, 4};
        const int colour = u[25];
        depth = colour < 7 ? quint32(u[24] * channels[colour]) : 0;
    }
    QByteArray out;
    const QByteArray mime = mimeOf(image);
    putBe32(out, 3); // front cover
    putBe32(out, quint32(mime.size()));
    out += mime;
    putBe32(out, 0); // no description
    putBe32(out, width);
    putBe32(out, height);
    putBe32(out, depth);
    putBe32(out, 0);
    putBe32(out, quint32(image.size()));
    out += image;
    return out;
}

} // namespace

long long writeFlacTags(const QByteArray &sourcePath, WorkFile &out, const FlacTagSet &tags)
{
    Reader in(sourcePath);
    qint64 offset = 0;
    bool falseFooter = false;
    QByteArray head = in.read(10);
    // An ID3v2 tag in front of the stream is not FLAC, but programs write it and readers
    // (ours among them) take values from it.
    if (head.size() == 10 && head.startsWith("ID3")) {
        const auto *u = reinterpret_cast<const unsigned char *>(head.constData());
        offset = 10 + (qint64(u[6] & 0x7F) << 21 | qint64(u[7] & 0x7F) << 14 | qint64(u[8] & 0x7F) << 7 | (u[9] & 0x7F));
        // Only an ID3v2.4 tag can have a footer, and only one that ends in "3DI" has: a flag
        // alone would make the stream's start be looked for 10 bytes too far.
        falseFooter = (u[5] & 0x10) != 0;
        if (u[3] == 4 && falseFooter) {
            in.seek(offset);
            if (in.read(3) == "3DI") {
                offset += 10;
                falseFooter = false;
            }
        }
    }
    const qint64 leadingEnd = offset;
    in.seek(offset);
    if (in.read(4) != "fLaC")
        formatFail(sourcePath, QStringLiteral("it does not start a FLAC stream"));
    offset += 4;

    std::vector<Block> blocks;
    for (bool last = false; !last;) {
        const QByteArray header = in.read(4);
        if (header.size() < 4)
            formatFail(sourcePath, QStringLiteral("its metadata ends early"));
        const auto *u = reinterpret_cast<const unsigned char *>(header.constData());
        last = (u[0] & 0x80) != 0;
        const unsigned char type = u[0] & 0x7F;
        const qint64 length = qint64(u[1]) << 16 | qint64(u[2]) << 8 | u[3];
        if (type == 127)
            formatFail(sourcePath, QStringLiteral("it holds an invalid metadata block"));
        Block b{type, in.read(length)};
        if (b.data.size() < length)
            formatFail(sourcePath, QStringLiteral("its metadata ends early"));
        blocks.push_back(std::move(b));
        offset += 4 + length;
    }
    if (blocks.empty() || blocks.front().type != streamInfo || blocks.front().data.size() != 34)
        formatFail(sourcePath, QStringLiteral("it has no stream information"));

    // The new comment block: ours first, then every comment of another program as it was.
    Comments old;
    for (const Block &b : blocks)
        if (b.type == vorbisComment) {
            old = parseComments(sourcePath, b.data);
            break;
        }
    QSet<QByteArray> managed(tags.managedKeys.begin(), tags.managedKeys.end());
    std::vector<QByteArray> entries;
    for (const auto &[key, value] : tags.comments)
        if (!value.isEmpty())
            entries.push_back(key + "=" + value.toUtf8());
    for (const QByteArray &entry : old.entries)
        if (!managed.contains(keyOf(entry)))
            entries.push_back(entry);
    QByteArray comment;
    putLe32(comment, quint32(old.vendor.size()));
    comment += old.vendor;
    putLe32(comment, quint32(entries.size()));
    for (const QByteArray &e : entries) {
        putLe32(comment, quint32(e.size()));
        comment += e;
    }
    if (comment.size() > kMaxBlock)
        throw FlacFormatError(QStringLiteral("The tags are too large for a FLAC comment block (16 MB at most)."));
    std::optional<Block> cover;
    if (tags.coverEdit == CoverEdit::replace && tags.cover && !tags.cover->isEmpty()) {
        cover = Block{picture, pictureBlock(*tags.cover)};
        if (cover->data.size() > kMaxBlock)
            throw FlacFormatError(QStringLiteral("The cover is too large for a FLAC picture block (16 MB at most)."));
    }
    // The front cover: the first picture typed as one (the type is the block's first four
    // bytes, big-endian), else the first picture.
    qsizetype frontCover = -1;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].type != picture)
            continue;
        if (frontCover < 0)
            frontCover = qsizetype(i);
        if (blocks[i].data.startsWith(QByteArray("\0\0\0\x03", 4))) {
            frontCover = qsizetype(i);
            break;
        }
    }

    // The new block list keeps every other block where it was; the comments go where the old
    // ones were (else after the stream information), a new cover where the front cover was
    // (else after the comments).
    const bool hadComments = std::any_of(blocks.begin(), blocks.end(), [](const Block &b) { return b.type == vorbisComment; });
    std::vector<Block> result;
    bool commentsPlaced = false;
    auto placeComments = [&] {
        result.push_back({vorbisComment, comment});
        commentsPlaced = true;
        if (frontCover < 0 && cover)
            result.push_back(*cover);
    };
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block &b = blocks[i];
        if (b.type == vorbisComment) {
            if (!commentsPlaced)
                placeComments();
            continue;
        }
        if (qsizetype(i) == frontCover && tags.coverEdit != CoverEdit::keep) {
            if (cover)
                result.push_back(*cover);
            continue;
        }
        result.push_back(b);
        if (b.type == streamInfo && !hadComments)
            placeComments();
    }

    QByteArray metadata = "fLaC";
    for (size_t i = 0; i < result.size(); ++i) {
        const qint64 n = result[i].data.size();
        metadata += char(result[i].type | (i + 1 == result.size() ? 0x80 : 0));
        metadata += char((n >> 16) & 0xFF);
        metadata += char((n >> 8) & 0xFF);
        metadata += char(n & 0xFF);
        metadata += result[i].data;
    }
    const QByteArray leading = tags.leadingTag ? *tags.leadingTag : [&] {
        in.seek(0);
        QByteArray kept = in.read(leadingEnd);
        // A footer flag without the footer makes other readers look for the stream 10 bytes
        // too far: the flag goes, nothing else changes.
        if (falseFooter)
            kept[5] = char(uchar(kept[5]) & ~0x10);
        return kept;
    }();
    out.replaceContent({});
    out.append(leading.constData(), leading.size());
    out.append(metadata.constData(), metadata.size());
    long long written = leading.size() + metadata.size();

    // The audio frames, byte for byte.
    in.seek(offset);
    for (;;) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty())
            break;
        out.append(chunk.constData(), chunk.size());
        written += chunk.size();
    }
    out.flush();
    return written;
}

} // namespace qv
