#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Services/Metadata/ID3v2CarryOver.h"
#include "Core/Services/Metadata/KeptTagTexts.h"

#include <QByteArray>

#include <optional>

// Builds one complete ID3v2.3 or ID3v2.4 tag: a 10-byte header and the frames (an ID3v2.4 tag
// then 1024 bytes of padding, an ID3v2.3 tag none), no extended header, no footer (ID3v2.3.0 informal standard, sections 3 and 4; ID3v2.4.0
// structure and frames). ID3v2.3 texts are UTF-16 with a byte-order mark; ID3v2.4 texts are
// UTF-8, and the artists, album artists, composers and genres that the tag reader shows joined
// by "; " go back as the null-separated list of values they were read from. An absent or empty
// text writes no frame.
namespace qv::ID3v2TagBuilder {

// The frame area may hold at most 2^28 - 1 bytes (the header's 28-bit synchsafe size); a larger
// tag is refused with TaggerError::sizeLimitExceeded, never written with a truncated size.
// carriedFrames: finished ID3v2.3 frames kept from an earlier tag, appended after ours.
// texts: the fields' texts when they differ from the tag set's own spelling (a file's kept
// "01/12"); the year is always the four digits TYER holds.
QByteArray build(const AudioMetadata &metadata, const std::optional<QByteArray> &artwork,
                 const QByteArray &carriedFrames = {}, const KeptTagTexts *texts = nullptr);
// The tag in the version of the carried frames, around them; no frame of its own for a field
// whose old frames they keep.
QByteArray build(const AudioMetadata &metadata, const std::optional<QByteArray> &artwork,
                 const CarriedFrames &carried, const KeptTagTexts *texts = nullptr);

// The MIME type of an image from its leading bytes (PNG, JPEG, GIF; JPEG otherwise).
QByteArray mimeType(const QByteArray &image);

// Four bytes of seven bits each, most significant first.
QByteArray synchsafe(quint32 value);
quint32 readSynchsafe(const char *bytes);

} // namespace qv::ID3v2TagBuilder
