#pragma once

// A decoder for playing a file: interleaved 32-bit float at the file's own rate, mono or
// stereo (more channels are mixed down to stereo), read in pieces from any position.
// FFmpeg stays behind this header.

#include <QByteArray>
#include <QString>

#include <memory>

namespace qv::media {

class PlaybackDecoder {
public:
    // `path` holds the file name's exact bytes. Throws MediaError when the file cannot be
    // opened, is not a regular file, or has no decodable audio stream.
    static std::unique_ptr<PlaybackDecoder> open(const QByteArray &path);
    ~PlaybackDecoder();
    PlaybackDecoder(const PlaybackDecoder &) = delete;
    PlaybackDecoder &operator=(const PlaybackDecoder &) = delete;

    int sampleRate() const;
    int channelCount() const; // 1 or 2
    // Seconds; 0 when the file does not say.
    double durationSeconds() const;

    // The next read starts at this time, to the sample (timestamps of the stream, encoder
    // delay excluded). In containers whose seeks are only estimates (MP3, ADTS AAC) the file is
    // read again from its start, skipping packets without decoding them.
    void seek(double seconds);
    // Up to maxFrames frames into `out` (maxFrames × channelCount floats). Returns the frames
    // written; fewer than asked only when the stream ended or failed, which state() tells.
    long long read(float *out, long long maxFrames);

    enum class State {
        reading, // more frames may come
        ended,   // the end of the stream was reached
        failed,  // reading or decoding failed; the frames before the failure were delivered
    };
    State state() const;
    // What failed, naming the file; empty unless state() is failed.
    QString errorText() const;
    // The frame index (at sampleRate) of the next frame read returns.
    long long nextFrame() const;

private:
    struct Impl;
    explicit PlaybackDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace qv::media
