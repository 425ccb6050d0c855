#include "Platform/Mp4TagPatch.h"

#include "Platform/FileReplace.h"

#include <QFile>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

namespace qv {
namespace {

TagLib::String toTag(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    return TagLib::String(utf8.constData(), TagLib::String::UTF8);
}

TagLib::String keyOf(const QByteArray &key)
{
    return TagLib::String(key.constData(), TagLib::String::UTF8);
}

// A freeform key ("----:mean:name") with its name in upper case: writers differ in the letter
// case of the name.
TagLib::String foldedFreeform(const TagLib::String &key)
{
    if (!key.startsWith("----:"))
        return key;
    const int colon = key.rfind(":");
    return key.substr(0, colon + 1) + key.substr(colon + 1).upper();
}

// The keys of the tag that are `key`: itself, and for a freeform item every letter case of
// its name.
std::vector<TagLib::String> matching(const TagLib::MP4::Tag &tag, const TagLib::String &key)
{
    std::vector<TagLib::String> out;
    const TagLib::String folded = foldedFreeform(key);
    for (const auto &[existing, item] : tag.itemMap()) {
        (void)item;
        if (existing == key || (key.startsWith("----:") && foldedFreeform(existing) == folded))
            out.push_back(existing);
    }
    return out;
}

[[noreturn]] void outOfRange(const QString &what, const QString &text)
{
    throw FileOperationError(QStringLiteral("The %1 %2 cannot be stored in an MP4 file.").arg(what, text), EINVAL);
}

// A whole number of the item's 16 bits; what is not one fails the write rather than being
// stored cut short.
int sixteenBits(const QString &text, const QString &what)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0 || value > 65535)
        outOfRange(what, text);
    return int(value);
}

TagLib::MP4::Item itemFor(const Mp4TagEdit::Field &field)
{
    switch (field.kind) {
    case Mp4TagEdit::Kind::integer:
        return TagLib::MP4::Item(sixteenBits(field.text, QStringLiteral("number")));
    case Mp4TagEdit::Kind::pair: {
        const qsizetype slash = field.text.indexOf(u'/');
        const QString what = field.key == "disk" ? QStringLiteral("disc number") : QStringLiteral("track number");
        const int number = sixteenBits(slash < 0 ? field.text : field.text.left(slash), what);
        const int total = slash < 0 ? 0 : sixteenBits(field.text.mid(slash + 1), what);
        return TagLib::MP4::Item(number, total);
    }
    case Mp4TagEdit::Kind::text:
        break;
    }
    return TagLib::MP4::Item(TagLib::StringList(toTag(field.text)));
}

TagLib::MP4::CoverArt coverArt(const QByteArray &image)
{
    using Art = TagLib::MP4::CoverArt;
    Art::Format format = Art::JPEG;
    if (image.startsWith("\x89PNG"))
        format = Art::PNG;
    else if (image.startsWith("GIF8"))
        format = Art::GIF;
    else if (image.startsWith("BM"))
        format = Art::BMP;
    return Art(format, TagLib::ByteVector(image.constData(), unsigned(image.size())));
}

// How the boxes of an MP4 file lie: the bytes after the last whole top-level box (junk some
// writers leave), or nothing when a box runs past the end of the file. The boxes that hold the
// tag (moov, udta, meta, ilst) must be filled exactly by their children.
std::optional<qint64> trailingBytes(QFile &file)
{
    const qint64 size = file.size();
    auto be = [](const QByteArray &b, int at) {
        const auto *u = reinterpret_cast<const uchar *>(b.constData() + at);
        return quint64(u[0]) << 24 | quint64(u[1]) << 16 | quint64(u[2]) << 8 | u[3];
    };
    // Walks [from, to); false when a box does not fit. Descends into the tag's boxes.
    std::function<bool(qint64, qint64, bool, qint64 *)> walk = [&](qint64 from, qint64 to, bool top, qint64 *end) {
        qint64 at = from;
        while (to - at >= 8) {
            if (!file.seek(at))
                return false;
            const QByteArray head = file.read(16);
            if (head.size() < 8)
                return false;
            qint64 length = qint64(be(head, 0));
            qint64 header = 8;
            if (length == 1) {
                if (head.size() < 16)
                    return false;
                length = qint64(be(head, 8) << 32 | be(head, 12));
                header = 16;
            } else if (length == 0 && top) {
                length = to - at; // to the end of the file
            }
            const QByteArray type = head.mid(4, 4);
            if (length < header || length > to - at) {
                // A named box that runs past the end was cut short; anything else that is no
                // box is the trailing bytes.
                const bool named = std::all_of(type.begin(), type.end(), [](char c) { return uchar(c) >= 0x20 && uchar(c) <= 0x7E; })
                    || type.startsWith('\xA9');
                if (top && !named)
                    break;
                return false;
            }
            qint64 inner = at + header;
            if (type == "meta")
                inner += 4; // version and flags
            if (type == "moov" || type == "udta" || type == "meta" || type == "ilst") {
                qint64 childEnd = 0;
                if (!walk(inner, at + length, false, &childEnd) || childEnd != at + length)
                    return false;
            }
            at += length;
        }
        if (!top && at != to)
            return false;
        *end = at;
        return true;
    };
    qint64 end = 0;
    if (!walk(0, size, true, &end))
        return std::nullopt;
    return size - end;
}

// The edit's items and cover, set in the tag.
void applyEdit(TagLib::MP4::Tag &tag, const Mp4TagEdit &edit)
{

    for (const Mp4TagEdit::Field &field : edit.fields) {
        const TagLib::String key = keyOf(field.key);
        std::vector<QByteArray> names = field.others;
        names.push_back(field.key);
        for (const QByteArray &name : names)
            for (const TagLib::String &existing : matching(tag, keyOf(name)))
                tag.removeItem(existing);
        if (!field.text.isEmpty())
            tag.setItem(key, itemFor(field));
    }

    if (edit.cover != CoverEdit::keep) {
        TagLib::MP4::CoverArtList covers;
        if (tag.contains("covr"))
            covers = tag.item("covr").toCoverArtList();
        if (edit.cover == CoverEdit::replace && edit.coverImage && !edit.coverImage->isEmpty()) {
            if (covers.isEmpty())
                covers.append(coverArt(*edit.coverImage));
            else
                covers[0] = coverArt(*edit.coverImage);
        } else if (!covers.isEmpty()) {
            covers.erase(covers.begin());
        }
        if (covers.isEmpty())
            tag.removeItem("covr");
        else
            tag.setItem("covr", TagLib::MP4::Item(covers));
    }
}

} // namespace

void writeMp4Tags(const QString &path, const Mp4TagEdit &edit)
{
    const QByteArray name = QFile::encodeName(path);
    std::optional<qint64> trailing;
    {
        QFile before(path);
        if (before.open(QIODevice::ReadOnly))
            trailing = trailingBytes(before);
    }
    if (!trailing)
        throw FileOperationError(QStringLiteral("Cannot read the MP4 tags of \u201C") + path
                                     + QStringLiteral("\u201D: its boxes do not fit the file"),
                                 EIO);
    {
        TagLib::MP4::File file(name.constData(), false);
        if (!file.isValid() || !file.tag())
            throw FileOperationError(QStringLiteral("Cannot read the MP4 tags of \u201C") + path + QStringLiteral("\u201D"), EIO);
        applyEdit(*file.tag(), edit);
        if (!file.save())
            throw FileOperationError(QStringLiteral("Cannot save the MP4 tags of \u201C") + path + QStringLiteral("\u201D"), EIO);
    }
    // TagLib does not report a write that failed (a full disk): the file it leaves is cut short
    // or has a box that runs past its end.
    QFile after(path);
    if (!after.open(QIODevice::ReadOnly) || trailingBytes(after) != trailing)
        throw FileOperationError(QStringLiteral("The new version \u201C") + path
                                     + QStringLiteral("\u201D is incomplete: its boxes do not fit the file (is the disk full?)"),
                                 ENOSPC);
}

} // namespace qv
