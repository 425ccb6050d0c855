#pragma once

#include <QString>

#include <optional>

namespace qv {

// What a new version of an audio file must be before it may take the place of a file.
// The length of a file's audio and how exactly its container states it: one codec frame,
// two for MP3, whose stated length also counts the encoder's delay and padding.
struct AudioLength {
    double seconds = 0;
    double slack = 0;
};

struct ExpectedResult {
    // The length of the audio it must hold (the source's), when known.
    std::optional<AudioLength> length;
    // Its exact size in bytes, when the writer knows what it wrote.
    std::optional<long long> size;
};

// Checks a finished result: flushed to disk without error, of the size written, readable as
// audio to its last packet, and holding the expected length to within one codec frame of the
// result's and of the source's (their slacks). A program can report
// success over a result it could not finish (ffmpeg 5.1 exits with 0 after "No space left on
// device" in its trailer): nothing replaces a file without this check. Throws
// FileOperationError with the reason.
void checkAudioResult(const QString &path, const ExpectedResult &expected);

// The length of a file's audio as the media layer reads it; no value when the file cannot be
// read or does not say.
std::optional<AudioLength> audioLength(const QString &path);
std::optional<double> audioDurationSeconds(const QString &path);

} // namespace qv
