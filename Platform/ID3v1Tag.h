#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The ID3v1 tag at the end of an MP3 file (128 bytes, "TAG"), with the extended block some
// players put in front of it (227 bytes, "TAG+"). Fields it cannot hold are cut to its sizes.
namespace qv::ID3v1Tag {

constexpr qsizetype tagSize = 128;
constexpr qsizetype extendedSize = 227;

// The fields to set; an absent one stays as the tag has it, an empty one is cleared.
struct Changes {
    std::optional<QString> title, artist, album, year, comment, genre;
    std::optional<QString> track; // "7" or "7/12": the number before the slash
};

// The tag (and the extended block when `old` begins with one) with the changes written in:
// texts in ISO-8859-1 (a character it lacks becomes "?"), cut to the field's size; a track
// number makes the tag ID3v1.1 (the comment then holds 28 bytes); a genre takes its number in
// the ID3v1 list, or 255 (none) when it has none there. `old` is the extended block followed
// by the tag, or the tag alone; anything else is returned as it is.
QByteArray updated(const QByteArray &old, const Changes &changes);

} // namespace qv::ID3v1Tag
