#pragma once

#include "Core/Services/Metadata/TaggerError.h"

#include <QByteArray>

// Puts a finished ID3v2 tag into the bytes of an MP3 (or ADTS AAC), AIFF or WAV file, replacing
// the tag the file carries and keeping everything else. Works on byte buffers only.
namespace NativeContainerTagger {

enum class Layout { mp3, aiff, wav };

// Which rule a file's bytes take: "FORM" → AIFF, "RIFF"…"WAVE" → WAV, anything else → MP3.
Layout layoutOf(const QByteArray &fileData);

// The new tag, then the file without its leading ID3v2 tag. A damaged old tag whose size points
// past the end of the file is kept whole. Never fails.
QByteArray applyToMP3(const QByteArray &id3Tag, const QByteArray &fileData);

// Drops every "ID3 " chunk (and the lower-case "id3 " some writers use, which readers would
// otherwise take first) and appends one "ID3 " chunk holding the tag; the FORM length is
// recomputed. Fails for a file under 12 bytes, and for a chunk or FORM body of 4 GiB or more.
QByteArray applyToAIFF(const QByteArray &id3Tag, const QByteArray &fileData);

// The same walk in RIFF's little-endian layout: drops old "id3 "/"ID3 " chunks and the RIFF INFO
// list (whose fields would otherwise shadow or outlive the new tag), appends an "id3 " chunk.
QByteArray applyToWAV(const QByteArray &id3Tag, const QByteArray &fileData);

// The ID3v2 tag the file carries now (the leading tag, or the first ID3 chunk), or nothing.
QByteArray existingTag(const QByteArray &fileData);

} // namespace NativeContainerTagger
