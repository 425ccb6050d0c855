#pragma once

#include "Platform/CoverEdit.h"
#include "Platform/Errors.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qv {

class WorkFile;

// A FLAC file's tags as the tag writer sets them: the Vorbis comments of the fields it
// manages, the keys whose old copies go (every name a reader takes for one of those fields),
// and what happens to the front cover (the first picture block typed as one, else the first
// picture block): kept, replaced in its place by `cover`, or removed. Every other picture
// block stays as it is.
struct FlacTagSet {
    std::vector<std::pair<QByteArray, QString>> comments; // key, value; written in this order
    std::vector<QByteArray> managedKeys;                  // upper case
    CoverEdit coverEdit = CoverEdit::keep;
    std::optional<QByteArray> cover;
    // The ID3v2 tag in front of the stream (which some programs write and read): without a
    // value it stays byte for byte; a value takes its place (empty: no tag).
    std::optional<QByteArray> leadingTag;
};

// The source cannot be read, is not a FLAC stream we can rewrite, or its metadata is damaged.
class FlacFormatError : public qv::ServiceError {
public:
    explicit FlacFormatError(const QString &text) : qv::ServiceError(qv::ErrorKind::tags, text) {}
};

// Writes the FLAC file at sourcePath (exact bytes) with new tags into `out`, without touching
// the audio: the frames are copied byte for byte after the new metadata. Every metadata block
// other than the comments and pictures (stream info, seek table, cue sheet, application data,
// padding) is kept as it is, in its place, and so are the comment block's vendor string and
// every comment whose key is not managed. A leading ID3v2 tag is kept or replaced (leadingTag).
// Returns the number of bytes written. Throws FlacFormatError for a source that cannot be read
// or used, FileOperationError when writing fails.
long long writeFlacTags(const QByteArray &sourcePath, WorkFile &out, const FlacTagSet &tags);

} // namespace qv
