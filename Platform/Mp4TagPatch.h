#pragma once

#include "Platform/CoverEdit.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace qv {

// The change of an MP4/M4A tag: the items of the fields a write changes, and the front cover.
// Every item it does not name stays exactly as it is: the other fields with every value they
// hold, other programs' items, and every atom outside the item list.
struct Mp4TagEdit {
    enum class Kind {
        text,    // a text item
        pair,    // "trkn"/"disk": "n" or "n/total"
        integer, // "tmpo"
    };
    struct Field {
        // The item the field is written to ("©nam", "----:com.apple.iTunes:ISRC"); the same
        // freeform name in another letter case goes.
        QByteArray key;
        Kind kind = Kind::text;
        // The new value; empty removes the item.
        QString text;
        // Other items that readers take for the same field; they go, so that no old value is
        // left beside the new one. Freeform names match in any letter case.
        std::vector<QByteArray> others;
    };
    std::vector<Field> fields;
    // Only the first picture (the one readers show as the cover) is replaced by `coverImage`,
    // stored in its own format, or removed; the others stay.
    CoverEdit cover = CoverEdit::keep;
    std::optional<QByteArray> coverImage;
};

// Edits the tag of the MP4 file at path in place: meant for a work copy that is not yet in its
// final place. The audio is not touched; the chunk offsets are corrected when the tag grows or
// shrinks in front of the media data. Throws FileOperationError when the file cannot be opened
// as MP4 or saved, or when a number lies outside what its item can hold (0…65535).
void writeMp4Tags(const QString &path, const Mp4TagEdit &edit);

} // namespace qv
