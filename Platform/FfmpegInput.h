#pragma once

// Opening a media file for the FFmpeg-based readers (analysis, waveform, playback). Internal to
// Platform/*.cpp, like FfmpegPtr.h.

#include "Platform/FfmpegPtr.h"

#include <QString>

#include <optional>
#include <string>

namespace qv::media {

// An opened container. The I/O context outlives the format context that reads through it.
struct OpenedInput {
    ffmpeg::IoContextPtr io;
    ffmpeg::FormatContextPtr format;
};

// Opens `path` with the container chosen from its bytes alone (never its extension), always
// as an absolute path behind the file protocol with no other protocol allowed, so a name such
// as "concat:a|b" or "-i.wav" is only ever a file name. Stream information is read. Throws
// MediaError (cannotOpen, internal); `label` names the file in the message.
OpenedInput openByContent(const QString &path, const std::string &label);

// Containers whose seeks land on an exact, correctly stamped position. Elsewhere (MP3, ADTS)
// a seek is an estimate.
bool seeksPrecisely(const AVInputFormat *format);

// The length in seconds of a stream counted from its packets (only frame headers are parsed),
// for containers whose duration the demuxer could only guess from the bit rate (raw ADTS).
// Reads to the end: the caller rewinds before decoding. No value when no packet has a time.
std::optional<double> countedStreamDuration(AVFormatContext *format, int streamIndex);

} // namespace qv::media
