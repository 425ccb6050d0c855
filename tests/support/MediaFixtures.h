#pragma once

#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

namespace qvtest::media {

// One container/codec combination that the library accepts, as the ffmpeg program writes it.
struct EncodedFormat {
    const char *name;       // label for test output
    const char *extension;  // file extension, without the dot
    QStringList codecArguments;  // encoder and muxer arguments placed before the output file
    bool lossless;
};
// Test listings name a format by its label rather than by its bytes.
inline void PrintTo(const EncodedFormat &format, std::ostream *out) { *out << format.name; }

// The nine supported extensions, MP3 both as constant and as variable bit rate.
const std::vector<EncodedFormat> &supportedFormats();

// Writes a signal described by an aevalsrc expression list ("expr_left|expr_right") of the
// given length and rate, encoded as `format`, to dir/stem.ext. Returns the path, or an empty
// string when the ffmpeg program failed.
QString writeSignal(const QString &dir, const QString &stem, const QString &expressions, double seconds,
                    int sampleRate, const EncodedFormat &format);

// Encodes an existing file with the given arguments; returns the output path or empty.
QString encode(const QString &input, const QString &output, const QStringList &arguments);

// A file that starts like `source` but stops after `fraction` of its bytes.
QString writeTruncatedCopy(const QString &source, const QString &output, double fraction);

// A RIFF/WAVE file with a valid header and no sample frames.
QString writeZeroFrameWav(const QString &path, int sampleRate = 44100, int channels = 2);

// A short MP4 holding one video stream and no audio.
QString writeVideoOnly(const QString &path);

// A video file with an audio stream (tone) beside the picture.
QString writeVideoWithAudio(const QString &path, double seconds);

// A PNG image of roughly `kilobytes` (noise, so it does not compress).
QString writeNoisePicture(const QString &path, int side);

} // namespace qvtest::media
