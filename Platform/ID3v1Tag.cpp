#include "Platform/ID3v1Tag.h"

#include <taglib/id3v1genres.h>

namespace qv::ID3v1Tag {

namespace {

// The text in ISO-8859-1, NUL-padded or cut to `size` bytes, written at `at`.
void put(QByteArray &out, qsizetype at, qsizetype size, const QByteArray &bytes)
{
    const QByteArray field = bytes.left(size) + QByteArray(std::max<qsizetype>(0, size - bytes.size()), '\0');
    out.replace(at, size, field);
}

QByteArray latin1(const QString &text)
{
    return text.toLatin1(); // characters outside ISO-8859-1 become "?"
}

} // namespace

QByteArray updated(const QByteArray &old, const Changes &c)
{
    const bool extended = old.size() == extendedSize + tagSize && old.startsWith("TAG+");
    if (!(extended || old.size() == tagSize) || old.mid(old.size() - tagSize, 3) != "TAG")
        return old;
    QByteArray out = old;
    const qsizetype tag = extended ? extendedSize : 0;
    // Offsets in the tag and in the extended block (which holds the rest of the long texts).
    struct Text {
        const std::optional<QString> *value;
        qsizetype at, extendedAt;
    } texts[] = {{&c.title, 3, 4}, {&c.artist, 33, 64}, {&c.album, 63, 124}};
    for (const Text &t : texts) {
        if (!*t.value)
            continue;
        const QByteArray bytes = latin1(**t.value);
        put(out, tag + t.at, 30, bytes);
        if (extended)
            put(out, t.extendedAt, 60, bytes.mid(30));
    }
    if (c.year)
        put(out, tag + 93, 4, latin1(*c.year));

    // ID3v1.1: a zero byte before the last comment byte, which then holds the track number.
    const bool hadTrack = out[tag + 125] == '\0' && out[tag + 126] != '\0';
    int track = hadTrack ? uchar(out[tag + 126]) : 0;
    if (c.track) {
        bool ok = false;
        const int n = c.track->section(u'/', 0, 0).trimmed().toInt(&ok);
        track = ok && n > 0 && n < 256 ? n : 0;
    }
    const bool withTrack = track > 0;
    if (c.comment) {
        put(out, tag + 97, 30, latin1(*c.comment).left(withTrack ? 28 : 30));
    } else if (withTrack && !hadTrack) {
        out[tag + 125] = '\0'; // the comment gives its last two bytes to the number
    }
    if (withTrack || hadTrack) {
        if (withTrack)
            out[tag + 125] = '\0';
        out[tag + 126] = char(withTrack ? track : 0);
    }

    if (c.genre) {
        const QString name = c.genre->trimmed();
        const QByteArray utf8 = name.toUtf8();
        const int index = name.isEmpty() ? 255 : TagLib::ID3v1::genreIndex(TagLib::String(utf8.constData(), TagLib::String::UTF8));
        out[tag + 127] = char(index < 0 || index > 255 ? 255 : index);
        if (extended)
            put(out, 185, 30, latin1(name));
    }
    return out;
}

} // namespace qv::ID3v1Tag
