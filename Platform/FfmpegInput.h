#pragma once

// Opening a media file for the FFmpeg-based readers (analysis, waveform, playback). Internal to
// Platform/*.cpp, like FfmpegPtr.h.

#include "Platform/FfmpegPtr.h"

#include <QByteArray>

#include <optional>
#include <string>

namespace qv::media {

// An opened container. The I/O context outlives the format context that reads through it.
struct OpenedInput {
    ffmpeg::IoContextPtr io;
    ffmpeg::FormatContextPtr format;
};

// "'name'" for messages: the last component of a path (its bytes shown as UTF-8).
std::string fileLabel(const QByteArray &path);

// Opens the file at `path` (its exact bytes; a relative path is taken from the current folder)
// with the container chosen from its bytes alone, never its extension. Only a regular file is
// opened: a FIFO, a device or a folder fails at once instead of blocking or reading forever.
// The file is read through a descriptor of our own, so no part of the name is ever parsed as a
// protocol or an option ("concat:a|b", "-i.wav" are file names), and any file a demuxer opens
// on its own goes through the file protocol only. Attached pictures (cover art) are discarded:
// these readers only want the audio. Stream information is read. Throws MediaError
// (cannotOpen, internal).
OpenedInput openByContent(const QByteArray &path);

// Containers whose seeks land on an exact, correctly stamped position. Elsewhere (MP3, ADTS)
// a seek is an estimate.
bool seeksPrecisely(const AVInputFormat *format);

// The length in seconds of a stream counted from its packets (only frame headers are parsed),
// for containers whose duration the demuxer could only guess from the bit rate (raw ADTS).
// Reads to the end: the caller rewinds before decoding. No value when no packet has a time.
std::optional<double> countedStreamDuration(AVFormatContext *format, int streamIndex);

} // namespace qv::media
