#pragma once

#include "Platform/CoverEdit.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv {

// Items of an MP4/M4A tag that the ffmpeg muxer does not write: publisher (the LABEL freeform
// item), BPM ("tmpo"), initial key and ISRC (freeform items), and the pictures ("covr"). Every
// field is set or removed.
struct Mp4ExtraFields {
    std::optional<QString> publisher;
    std::optional<qint64> bpm;
    std::optional<QString> initialKey;
    std::optional<QString> isrc;
    // The pictures are the original file's, byte for byte in their own formats; only the first
    // (the one readers show as the cover) is replaced by `coverImage`, stored in its own format,
    // or removed.
    CoverEdit cover = CoverEdit::keep;
    std::optional<QByteArray> coverImage;
    // The key or BPM is the one the file already gives: other programs' KEY or BPM freeform
    // items stay as they are.
    bool keyUnchanged = false;
    bool bpmUnchanged = false;
};

// Edits the file in place: meant for a temporary file that is not yet in its final place.
// Every other name a reader takes for one of these fields ("©pub", the PUBLISHER freeform
// item, the KEY and BPM freeform items other programs write, any letter case of the freeform
// names) is removed. When originalPath (exact bytes) is
// given, every item of that file's tag that the tag writer does not manage (freeform items such
// as MusicBrainz ids and ReplayGain, "rtng", sort names, …) is put back as it was there, and
// items that neither file nor writer owns (the muxer's "©too") go. Throws FileOperationError
// when the file cannot be opened as MP4 or saved, or when the BPM lies outside 0…65535 (what
// the "tmpo" item can hold).
void writeMp4ExtraFields(const QString &path, const Mp4ExtraFields &fields, const QByteArray &originalPath = {});

} // namespace qv
