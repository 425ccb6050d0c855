/*
 * Encodes and decodes the bookmark's byte record and provides the byte-path helpers that the
 * resolver uses. RecordView writes and parses the raw layout over borrowed bytes. Record copies
 * those views into owned byte paths after checking kind and path. BookmarkRecord converts between
 * that and text fields through Qt's file-name encoding. sameItem and sameInodeAndSize decide
 * whether a stat result is the recorded item, and the path helpers work on bytes so that names
 * need not be UTF-8.
 */
#include "Platform/BookmarkRecord.h"

#include <QFile>

#include <cstring>

namespace qv {

namespace bookmark {

namespace {

constexpr quint32 kMagic = 0x5156424b; // "QVBK"
constexpr quint8 kVersion = 1;

// Layout, big-endian: magic (4 bytes), version (1), kind (1), path, device (8), inode (8),
// size (8, signed), UUID, mount point, path in the file system; each text is a 4-byte length
// and its bytes (paths as the file system names them, the UUID in UTF-8).
constexpr qsizetype kFixedSize = 4 + 1 + 1 + 3 * 8 + 4 * 4;

// Writes the low `bytes` bytes of v, most significant first; for example, v = 0x0102 with bytes 4
// gives 00 00 01 02. Bytes above that width are dropped.
char *putNumber(char *out, quint64 v, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        *out++ = char((v >> shift) & 0xff);
    return out;
}

char *putBytes(char *out, QByteArrayView bytes)
{
    out = putNumber(out, quint64(bytes.size()), 4);
    // The copy is skipped for an empty view, so memcpy is never handed its data pointer when there
    // is nothing to copy.
    if (!bytes.isEmpty())
        std::memcpy(out, bytes.data(), size_t(bytes.size()));
    return out + bytes.size();
}

struct Reader {
    const unsigned char *p;
    const unsigned char *end;
    bool ok = true;

    quint64 number(int bytes)
    {
        // On short input the reader marks itself failed and returns 0. ok never goes back to true,
        // so one short read rejects the whole parse.
        if (end - p < bytes) {
            ok = false;
            return 0;
        }
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | *p++;
        return v;
    }
    QByteArrayView bytes()
    {
        const quint64 n = number(4);
        // The length is compared as an unsigned 64-bit value against the bytes left, so a huge
        // length is refused instead of moving p past end.
        if (!ok || quint64(end - p) < n) {
            ok = false;
            return {};
        }
        const QByteArrayView out(reinterpret_cast<const char *>(p), qsizetype(n));
        p += n;
        return out;
    }
};

} // namespace

qsizetype RecordView::encodedSize() const
{
    return kFixedSize + path.size() + fileSystemUuid.size() + mountPoint.size() + pathInFileSystem.size();
}

void RecordView::writeEncoded(char *out) const
{
    // The order here must match parse field by field. size is stored as its two's-complement bits,
    // so -1 becomes eight 0xff bytes.
    out = putNumber(out, kMagic, 4);
    out = putNumber(out, kVersion, 1);
    out = putNumber(out, kind, 1);
    out = putBytes(out, path);
    out = putNumber(out, device, 8);
    out = putNumber(out, inode, 8);
    out = putNumber(out, quint64(size), 8);
    out = putBytes(out, fileSystemUuid);
    out = putBytes(out, mountPoint);
    putBytes(out, pathInFileSystem);
}

QByteArray RecordView::encoded() const
{
    // Uninitialized skips the zero fill, since writeEncoded writes every one of the encodedSize()
    // bytes.
    QByteArray out(encodedSize(), Qt::Uninitialized);
    writeEncoded(out.data());
    return out;
}

std::optional<RecordView> RecordView::parse(QByteArrayView bytes)
{
    Reader in{reinterpret_cast<const unsigned char *>(bytes.data()),
              reinterpret_cast<const unsigned char *>(bytes.data()) + bytes.size()};
    // Magic and version are checked before the body is read, so a record of another version is
    // refused rather than read with this layout.
    if (in.number(4) != kMagic || in.number(1) != kVersion || !in.ok)
        return std::nullopt;
    RecordView record;
    record.kind = quint8(in.number(1));
    record.path = in.bytes();
    record.device = in.number(8);
    record.inode = in.number(8);
    record.size = qint64(in.number(8));
    record.fileSystemUuid = in.bytes();
    record.mountPoint = in.bytes();
    record.pathInFileSystem = in.bytes();
    // Bytes left after the last field also reject the record, so parse accepts only input that is
    // exactly one encoding.
    if (!in.ok || in.p != in.end)
        return std::nullopt;
    return record;
}

QByteArray Record::encoded() const
{
    RecordView view;
    view.kind = quint8(kind);
    view.path = path;
    view.device = device;
    view.inode = inode;
    view.size = size;
    view.fileSystemUuid = fileSystemUuid;
    view.mountPoint = mountPoint;
    view.pathInFileSystem = pathInFileSystem;
    return view.encoded();
}

std::optional<Record> Record::decode(const QByteArray &bytes)
{
    const std::optional<RecordView> view = RecordView::parse(bytes);
    // parse leaves the meaning unchecked; here a kind above folder, or an empty path, makes the
    // bytes not a bookmark.
    if (!view || view->kind > 1 || view->path.isEmpty())
        return std::nullopt;
    Record record;
    record.path = view->path.toByteArray();
    record.kind = BookmarkItemKind(view->kind);
    record.device = view->device;
    record.inode = view->inode;
    record.size = view->size;
    record.fileSystemUuid = view->fileSystemUuid.toByteArray();
    record.mountPoint = view->mountPoint.toByteArray();
    record.pathInFileSystem = view->pathInFileSystem.toByteArray();
    return record;
}

BookmarkItemKind kindOf(const FileIdentity &item)
{
    return item.kind == FileKind::folder ? BookmarkItemKind::folder : BookmarkItemKind::file;
}

bool sameItem(const Record &record, const FileIdentity &item)
{
    if (item.device != record.device || item.inode != record.inode)
        return false;
    if (kindOf(item) != record.kind)
        return false;
    return record.kind == BookmarkItemKind::folder || item.size == record.size;
}

bool sameInodeAndSize(const Record &record, const FileIdentity &item)
{
    if (item.inode != record.inode || kindOf(item) != record.kind)
        return false;
    return record.kind == BookmarkItemKind::folder || item.size == record.size;
}

BookmarkResolution resolution(const QByteArray &path, bool stale)
{
    // The text form comes from decodeName and is for display; the bytes are kept unchanged for
    // opening.
    return BookmarkResolution{QFile::decodeName(path), stale, path};
}

bool isUnder(const QByteArray &path, const QByteArray &folder)
{
    // Root contains every absolute path. For any other folder, the byte after the folder must be a
    // slash, so /home/ab is not under /home/a.
    if (folder == "/")
        return path.startsWith('/');
    return path == folder || (path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

QByteArray joinPath(const QByteArray &folder, const QByteArray &relative)
{
    if (relative.isEmpty())
        return folder;
    if (folder.endsWith('/'))
        return folder + relative;
    return folder + '/' + relative;
}

QByteArray relativeTo(const QByteArray &path, const QByteArray &folder)
{
    // Expects path to be under folder, as isUnder checks; for example, /mnt/d/x/y relative to
    // /mnt/d is x/y, and a path under / only loses its leading slash.
    if (path == folder)
        return QByteArray();
    if (folder == "/")
        return path.mid(1);
    return path.mid(folder.size() + 1);
}

QByteArray parentPath(const QByteArray &path)
{
    // A path with no slash gives "." and /a gives "/"; a trailing slash is not stripped, so /a/
    // gives /a.
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

} // namespace bookmark

QByteArray BookmarkRecord::encoded() const
{
    bookmark::Record record;
    // Paths pass through Qt's file-name encoding and the UUID through UTF-8, the same conversions
    // that decode below reverses.
    record.path = QFile::encodeName(path);
    record.kind = kind;
    record.device = device;
    record.inode = inode;
    record.size = size;
    record.fileSystemUuid = fileSystemUuid.toUtf8();
    record.mountPoint = QFile::encodeName(mountPoint);
    record.pathInFileSystem = QFile::encodeName(pathInFileSystem);
    return record.encoded();
}

std::optional<BookmarkRecord> BookmarkRecord::decode(const QByteArray &bytes)
{
    const std::optional<bookmark::Record> stored = bookmark::Record::decode(bytes);
    if (!stored)
        return std::nullopt;
    BookmarkRecord record;
    record.path = QFile::decodeName(stored->path);
    record.kind = stored->kind;
    record.device = stored->device;
    record.inode = stored->inode;
    record.size = stored->size;
    record.fileSystemUuid = QString::fromUtf8(stored->fileSystemUuid);
    record.mountPoint = QFile::decodeName(stored->mountPoint);
    record.pathInFileSystem = QFile::decodeName(stored->pathInFileSystem);
    return record;
}

} // namespace qv
