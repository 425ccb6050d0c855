#include "Platform/PackedBookmarks.h"

#include "Platform/BookmarkRecord.h"

#include <QVarLengthArray>

#include <cstring>
#include <utility>

namespace qv {

namespace {

using bookmark::RecordView;

// An entry in the arena is its body's length (a variable-length number) and the body. The
// body's first byte tells its form:
enum Form : quint8 {
    asStored = 0,    // the stored bytes follow
    derivedPath = 1, // packed; the path in the file system is a shared prefix and the path's tail
    ownPath = 2,     // packed; the path in the file system follows, as it is
};
// A packed body: form, kind (1 byte), the path's folder with its slash (text index), the
// name's length and bytes, device, inode, size (zigzag), UUID and mount point (text indices),
// then the prefix's text index (derivedPath) or the path in the file system (ownPath). Every
// number is a variable-length one: seven bits a byte, low bits first.

template <typename Buffer>
void putNumber(Buffer &out, quint64 v)
{
    while (v >= 0x80) {
        out.append(char(0x80 | (v & 0x7f)));
        v >>= 7;
    }
    out.append(char(v));
}

struct Cursor {
    const unsigned char *p;

    quint64 number()
    {
        quint64 v = 0;
        for (int shift = 0;; shift += 7) {
            const unsigned char byte = *p++;
            v |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return v;
        }
    }
    QByteArrayView bytes(qsizetype n)
    {
        const QByteArrayView out(reinterpret_cast<const char *>(p), n);
        p += n;
        return out;
    }
};

quint64 zigzag(qint64 v)
{
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

qint64 unzigzag(quint64 v)
{
    return qint64(v >> 1) ^ -qint64(v & 1);
}

// The part of path below mountPoint that the path in the file system ends with when the
// mount shows the file system's root (or a folder of it, whose path is then the prefix).
QByteArrayView tailBelow(QByteArrayView path, QByteArrayView mountPoint)
{
    if (mountPoint.isEmpty() || !path.startsWith(mountPoint))
        return {};
    if (mountPoint == "/")
        return path.sliced(1);
    if (path.size() == mountPoint.size() || path[mountPoint.size()] != '/')
        return {};
    return path.sliced(mountPoint.size() + 1);
}

// The parts of a stored record that a packed entry holds, with its texts spelled out.
struct Parts {
    Form form = asStored;
    quint8 kind = 0;
    QByteArrayView folder; // the path up to its last slash, included
    QByteArrayView name;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    QByteArrayView uuid;
    QByteArrayView mountPoint;
    QByteArrayView inFileSystem; // the prefix (derivedPath) or the whole path (ownPath)
};

// Calls use with the stored record that parts stand for.
template <typename Use>
auto withStored(const Parts &parts, Use use)
{
    QVarLengthArray<char, 512> path;
    path.append(parts.folder.data(), parts.folder.size());
    path.append(parts.name.data(), parts.name.size());
    RecordView record;
    record.kind = parts.kind;
    record.path = QByteArrayView(path.constData(), path.size());
    record.device = parts.device;
    record.inode = parts.inode;
    record.size = parts.size;
    record.fileSystemUuid = parts.uuid;
    record.mountPoint = parts.mountPoint;
    if (parts.form == ownPath) {
        record.pathInFileSystem = parts.inFileSystem;
        return use(record);
    }
    QVarLengthArray<char, 512> inFileSystem;
    const QByteArrayView tail = tailBelow(record.path, record.mountPoint);
    inFileSystem.append(parts.inFileSystem.data(), parts.inFileSystem.size());
    inFileSystem.append(tail.data(), tail.size());
    record.pathInFileSystem = QByteArrayView(inFileSystem.constData(), inFileSystem.size());
    return use(record);
}

QByteArray storedBytes(const Parts &parts)
{
    return withStored(parts, [](const RecordView &record) { return record.encoded(); });
}

bool givesBack(const Parts &parts, const QByteArray &bytes)
{
    return withStored(parts, [&bytes](const RecordView &record) {
        if (record.encodedSize() != bytes.size())
            return false;
        QVarLengthArray<char, 1024> out(record.encodedSize());
        record.writeEncoded(out.data());
        return std::memcmp(out.constData(), bytes.constData(), size_t(out.size())) == 0;
    });
}

// The parts of bytes, when they are a record of the stored format.
std::optional<Parts> partsOf(const QByteArray &bytes)
{
    const std::optional<RecordView> record = RecordView::parse(bytes);
    if (!record)
        return std::nullopt;
    Parts parts;
    const qsizetype slash = record->path.lastIndexOf('/');
    parts.folder = record->path.first(slash + 1);
    parts.name = record->path.sliced(slash + 1);
    parts.kind = record->kind;
    parts.device = record->device;
    parts.inode = record->inode;
    parts.size = record->size;
    parts.uuid = record->fileSystemUuid;
    parts.mountPoint = record->mountPoint;
    const QByteArrayView tail = tailBelow(record->path, record->mountPoint);
    const QByteArrayView inFileSystem = record->pathInFileSystem;
    if (!tail.isEmpty() && inFileSystem.endsWith(tail)) {
        parts.form = derivedPath;
        parts.inFileSystem = inFileSystem.first(inFileSystem.size() - tail.size());
    } else {
        parts.form = ownPath;
        parts.inFileSystem = inFileSystem;
    }
    return parts;
}

} // namespace

struct PackedBookmarks::Data : QSharedData {
    // Where each entry starts in the arena: 32 bits reach 4 GiB of entries, some 40 million
    // bookmarks of a hundred bytes.
    QHash<QUuid, quint32> at;
    QByteArray arena;
    qsizetype unused = 0; // bytes of entries replaced or removed
    // The shared texts (folders, UUIDs, mount points, prefixes), and where each is. Texts are
    // only added: a library's are few beside its bookmarks.
    QList<QByteArray> texts;
    QHash<QByteArray, quint32> textIndex;
    // The text each part of the last packed entry took: the next bookmark mostly shares them
    // (the same folder, file system and mount point), and a comparison is cheaper than a hash.
    enum Part { folderPart, uuidPart, mountPart, prefixPart, partCount };
    quint32 lastText[partCount] = {};

    quint32 intern(Part part, QByteArrayView text)
    {
        quint32 &last = lastText[part];
        if (last < quint32(texts.size()) && texts[last] == text)
            return last;
        last = intern(text);
        return last;
    }

    quint32 intern(QByteArrayView text)
    {
        const QByteArray key = QByteArray::fromRawData(text.data(), text.size());
        const auto it = textIndex.constFind(key);
        if (it != textIndex.constEnd())
            return *it;
        const auto index = quint32(texts.size());
        texts.append(text.toByteArray());
        textIndex.insert(texts.constLast(), index);
        return index;
    }

    // The entry's body and where the entry ends.
    std::pair<Cursor, const char *> body(quint32 offset) const
    {
        Cursor c{reinterpret_cast<const unsigned char *>(arena.constData()) + offset};
        const quint64 length = c.number();
        return {c, reinterpret_cast<const char *>(c.p) + length};
    }

    QByteArray unpack(quint32 offset) const
    {
        auto [c, end] = body(offset);
        const auto form = Form(c.number());
        if (form == asStored)
            return QByteArray(reinterpret_cast<const char *>(c.p), end - reinterpret_cast<const char *>(c.p));
        Parts parts;
        parts.form = form;
        parts.kind = quint8(c.number());
        parts.folder = texts[qsizetype(c.number())];
        parts.name = c.bytes(qsizetype(c.number()));
        parts.device = c.number();
        parts.inode = c.number();
        parts.size = unzigzag(c.number());
        parts.uuid = texts[qsizetype(c.number())];
        parts.mountPoint = texts[qsizetype(c.number())];
        if (form == derivedPath)
            parts.inFileSystem = texts[qsizetype(c.number())];
        else
            parts.inFileSystem = c.bytes(end - reinterpret_cast<const char *>(c.p));
        return storedBytes(parts);
    }

    void append(const QByteArray &bookmark)
    {
        const std::optional<Parts> parts = partsOf(bookmark);
        // Packed only when the packed form gives back every byte.
        if (!parts || !givesBack(*parts, bookmark)) {
            putNumber(arena, quint64(1 + bookmark.size()));
            arena.append(char(asStored));
            arena.append(bookmark);
            return;
        }
        QVarLengthArray<char, 256> entry;
        putNumber(entry, parts->form);
        putNumber(entry, parts->kind);
        putNumber(entry, intern(folderPart, parts->folder));
        putNumber(entry, quint64(parts->name.size()));
        entry.append(parts->name.data(), parts->name.size());
        putNumber(entry, parts->device);
        putNumber(entry, parts->inode);
        putNumber(entry, zigzag(parts->size));
        putNumber(entry, intern(uuidPart, parts->uuid));
        putNumber(entry, intern(mountPart, parts->mountPoint));
        if (parts->form == derivedPath)
            putNumber(entry, intern(prefixPart, parts->inFileSystem));
        else
            entry.append(parts->inFileSystem.data(), parts->inFileSystem.size());
        putNumber(arena, quint64(entry.size()));
        arena.append(entry.constData(), entry.size());
    }

    qsizetype entrySize(quint32 offset) const
    {
        return body(offset).second - (arena.constData() + offset);
    }

    // Copies the entries in use to a new arena once the unused ones are most of it.
    void compactIfSparse()
    {
        if (unused < 4096 || unused * 2 < arena.size())
            return;
        QByteArray kept;
        kept.reserve(arena.size() - unused);
        for (auto it = at.begin(); it != at.end(); ++it) {
            const quint32 offset = *it;
            *it = quint32(kept.size());
            kept.append(arena.constData() + offset, entrySize(offset));
        }
        arena = std::move(kept);
        unused = 0;
    }
};

PackedBookmarks::PackedBookmarks() = default;
PackedBookmarks::PackedBookmarks(const PackedBookmarks &other) = default;
PackedBookmarks::PackedBookmarks(PackedBookmarks &&other) noexcept = default;
PackedBookmarks &PackedBookmarks::operator=(const PackedBookmarks &other) = default;
PackedBookmarks &PackedBookmarks::operator=(PackedBookmarks &&other) noexcept = default;
PackedBookmarks::~PackedBookmarks() = default;

qsizetype PackedBookmarks::size() const
{
    return d ? d->at.size() : 0;
}

bool PackedBookmarks::contains(const QUuid &id) const
{
    return d && d->at.contains(id);
}

std::optional<QByteArray> PackedBookmarks::find(const QUuid &id) const
{
    if (!d)
        return std::nullopt;
    const auto it = d->at.constFind(id);
    if (it == d->at.constEnd())
        return std::nullopt;
    return d->unpack(*it);
}

QByteArray PackedBookmarks::value(const QUuid &id) const
{
    return find(id).value_or(QByteArray());
}

QList<QUuid> PackedBookmarks::keys() const
{
    return d ? d->at.keys() : QList<QUuid>();
}

void PackedBookmarks::insert(const QUuid &id, const QByteArray &bookmark)
{
    if (!d)
        d = new Data;
    Data &data = *d;
    const auto offset = quint32(data.arena.size());
    data.append(bookmark);
    const auto it = data.at.find(id);
    if (it == data.at.end()) {
        data.at.insert(id, offset);
        return;
    }
    data.unused += data.entrySize(*it);
    *it = offset;
    data.compactIfSparse();
}

void PackedBookmarks::remove(const QUuid &id)
{
    if (!contains(id))
        return;
    Data &data = *d;
    data.unused += data.entrySize(data.at.take(id));
    data.compactIfSparse();
}

void PackedBookmarks::remove(const QSet<QUuid> &ids)
{
    // One removal from the open-addressed index moves the entries after it, and identifiers
    // made in sequence sit in one long run of buckets: removing many one by one costs the
    // square of the count. Many are dropped by one pass that keeps the others instead.
    constexpr qsizetype fewIDs = 64;
    if (ids.size() <= fewIDs) {
        for (const QUuid &id : ids)
            remove(id);
        return;
    }
    if (!d)
        return;
    const Data &before = *std::as_const(d);
    QHash<QUuid, quint32> kept;
    // As many buckets as before, so each entry lands where it was and none is pushed along a
    // run of others (a smaller table, filled in this order, would pile them up).
    kept.reserve(before.at.capacity());
    qsizetype dropped = 0;
    for (auto it = before.at.cbegin(); it != before.at.cend(); ++it) {
        if (ids.contains(it.key()))
            dropped += before.entrySize(*it);
        else
            kept.insert(it.key(), *it);
    }
    if (kept.isEmpty()) {
        d.reset();
        return;
    }
    Data &data = *d;
    data.at = std::move(kept);
    data.unused += dropped;
    data.compactIfSparse();
}

void PackedBookmarks::reserve(qsizetype count)
{
    if (!d)
        d = new Data;
    d->at.reserve(count);
}

void PackedBookmarks::squeeze()
{
    if (!d)
        return;
    d->arena.squeeze();
    d->texts.squeeze();
}

qsizetype PackedBookmarks::heldBytes() const
{
    if (!d)
        return 0;
    // About what the index and the texts take from the heap: an index entry and its bucket,
    // a text's bytes with its header and the heap's own per-block overhead.
    constexpr qsizetype perBlock = 16;
    constexpr qsizetype perText = qsizetype(sizeof(QArrayData)) + perBlock;
    qsizetype total = qsizetype(sizeof(Data)) + d->arena.capacity();
    total += d->at.size() * qsizetype(sizeof(QUuid) + sizeof(quint32)) + d->at.capacity();
    for (const QByteArray &text : d->texts)
        total += text.capacity() + perText;
    total += d->texts.capacity() * qsizetype(sizeof(QByteArray));
    total += d->textIndex.size() * qsizetype(sizeof(QByteArray) + sizeof(quint32)) + d->textIndex.capacity();
    return total;
}

QHash<QUuid, QByteArray> PackedBookmarks::toHash() const
{
    QHash<QUuid, QByteArray> out;
    if (!d)
        return out;
    out.reserve(d->at.size());
    for (auto it = d->at.cbegin(); it != d->at.cend(); ++it)
        out.insert(it.key(), d->unpack(*it));
    return out;
}

bool operator==(const PackedBookmarks &a, const PackedBookmarks &b)
{
    if (a.isSharedWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    if (!a.d)
        return true;
    for (auto it = a.d->at.cbegin(); it != a.d->at.cend(); ++it) {
        if (b.find(it.key()) != a.d->unpack(*it))
            return false;
    }
    return true;
}

} // namespace qv
