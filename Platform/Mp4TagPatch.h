#pragma once

#include <QString>

#include <optional>

namespace qv {

// Items of an MP4/M4A tag that the ffmpeg muxer does not write: publisher (the LABEL freeform
// item), BPM ("tmpo"), initial key and ISRC (freeform items). Every field is set or removed.
struct Mp4ExtraFields {
    std::optional<QString> publisher;
    std::optional<qint64> bpm;
    std::optional<QString> initialKey;
    std::optional<QString> isrc;
};

// Edits the file in place: meant for a temporary file that is not yet in its final place.
// Every other name a reader takes for one of these fields ("©pub", the PUBLISHER freeform
// item, any letter case of the freeform names) is removed. When originalPath (exact bytes) is
// given, every item of that file's tag that the tag writer does not manage (freeform items such
// as MusicBrainz ids and ReplayGain, "rtng", sort names, …) is put back as it was there, and
// items that neither file nor writer owns (the muxer's "©too") go. Throws FileOperationError
// when the file cannot be opened as MP4 or saved, or when the BPM lies outside 0…65535 (what
// the "tmpo" item can hold).
void writeMp4ExtraFields(const QString &path, const Mp4ExtraFields &fields, const QByteArray &originalPath = {});

} // namespace qv
