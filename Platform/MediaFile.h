#pragma once

// Reading and decoding audio files: the facts of a file, a time range decoded to mono float
// at a chosen rate, and the whole file (or its start) as planar float per channel at the
// file's own rate. FFmpeg stays behind this header.

#include "Platform/Errors.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace qv::media {

// A failure of the media layer. The message is English and names the file.
class MediaError : public qv::ServiceError {
public:
    enum class Kind {
        cannotOpen,      // missing, unreadable, or not a media file the libraries recognise
        noAudioStream,   // a media file without any audio stream
        noDecoder,       // the audio stream's codec cannot be decoded
        readFailed,      // reading or decoding failed before any audio came out
        internal,        // an allocation or a converter set-up failed
    };
    MediaError(Kind kind, const std::string &message) : qv::ServiceError(qv::ErrorKind::media, message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The first audio stream of a file, in stream index order.
struct AudioStreamFacts {
    // Four-character code of the codec, derived from the decoder's codec id: ".mp3", "aac ",
    // "alac", "flac", "lpcm" for every linear PCM variant; empty for any other codec.
    QString codecCode;
    // The libraries' short codec name ("mp3", "pcm_s16le", …); for tools and messages.
    QString codecName;
    double sampleRate = 0;   // hertz; 0 when the stream does not say
    int channels = 0;        // 0 when the stream does not say
    // Bits per second of this stream's own data (cover art and other streams not counted);
    // 0 when it cannot be determined.
    double estimatedDataRate = 0;
    // Frames in the stream when the container states them exactly (linear PCM, FLAC, ALAC);
    // the decode of a damaged file may still deliver fewer.
    std::optional<long long> exactFrameCount;
};

struct MediaFacts {
    // Seconds of the whole file; NaN when unknown.
    double durationSeconds = std::numeric_limits<double>::quiet_NaN();
    std::optional<AudioStreamFacts> audio;
};

// Format of a planar stream, reported once before the first chunk.
struct PlanarFormat {
    double sampleRate = 0;
    int channelCount = 0;
    // Frames the stream will deliver when known exactly (already limited by maxSeconds).
    std::optional<long long> totalFrames;
};

// How a stream ended. `complete`: the end of the file's data (a file cut short included).
// `readError`: reading the file failed after some audio (an I/O error, a container whose index
// points past the data). `formatChanged`: the channel count changed midway, where the stream
// stops. The frames delivered so far stay valid in every case.
enum class StreamEnd { complete, readError, formatChanged };
struct StreamOutcome {
    long long framesDelivered = 0;
    StreamEnd end = StreamEnd::complete;
    QString errorText;
};

// One chunk: a pointer per channel, each to frameCount floats. Valid only during the call.
using PlanarChunkHandler = std::function<void(std::span<const float *const> channels, long long frameCount)>;
using PlanarFormatHandler = std::function<void(const PlanarFormat &format)>;

// Paths are the exact bytes of a local file name (qv::localPathBytes of a track's URL), which
// need not be valid UTF-8.

// An open media file. Opening probes the content; the extension plays no part. Only regular
// files are opened.
class MediaFile {
public:
    // Throws MediaError (cannotOpen) when the file cannot be opened as media, or is not a
    // regular file (a FIFO, a device, a folder).
    static std::unique_ptr<MediaFile> open(const QByteArray &path);
    ~MediaFile();
    MediaFile(const MediaFile &) = delete;
    MediaFile &operator=(const MediaFile &) = delete;

    const MediaFacts &facts() const;

    // Decodes the range [start, start + length) of the first audio stream, both given in units
    // of 1/timescale seconds from the first audible sample, to mono 32-bit float at
    // outputRate: the plain mean of the channels, resampled. The range is cut at sample
    // precision from the stream's timestamps (encoder delay excluded). `reserve` is the
    // capacity to allocate up front. Stops at the end of the stream; a read error after
    // some audio keeps what was decoded. Throws MediaError (noAudioStream, noDecoder, internal)
    // and qv::CancelledError when the token is stopped.
    std::vector<float> decodeMono(long long start, long long length, int timescale, int outputRate,
                                  std::size_t reserve, std::stop_token stop = {});

    // Streams the first audio stream from its start, at its own rate and channel count, as
    // planar float, in chunks of at most a few thousand frames; at most maxSeconds of it
    // (truncated to whole frames). Throws MediaError (noAudioStream, noDecoder, internal,
    // readFailed when nothing could be decoded) and qv::CancelledError when stopped.
    StreamOutcome streamPlanar(double maxSeconds, const PlanarFormatHandler &onFormat,
                               const PlanarChunkHandler &onChunk, std::stop_token stop = {});

    // Threads of the open decoder (1 when it decodes on the caller's thread alone); 0 before
    // the first decode.
    int decoderThreadCount() const;

private:
    struct Impl;
    explicit MediaFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// How decodeMono works, for the whole process. `fast`, the default: the decoder on the caller's
// thread alone (the import already runs a decode per core), a 2:1 rate change (44100 Hz to
// 22050 Hz) through a fixed half-rate filter that matches the general resampler's, and the other
// common rates through that resampler's own filter bank. `reference`: frame threads in the
// decoder and the general resampler for every rate; benches and tests compare the two.
// `fastWithFrameThreads`: the fast road with frame threads in the decoder, for benches that weigh
// the thread choice.
enum class MonoDecodePath { fast, reference, fastWithFrameThreads };
void setMonoDecodePath(MonoDecodePath path);

// Tests only: from now on every read of a media file at or past this byte offset fails with an
// I/O error (EIO), as a bad disk sector would; -1 ends it.
void failReadsFromOffsetForTesting(long long offset);

// Reads the facts of a file. Throws MediaError (cannotOpen).
MediaFacts readMediaFacts(const QByteArray &path);

// Streams a whole file (maxSeconds = infinity) or its first maxSeconds; see
// MediaFile::streamPlanar. Throws MediaError when it cannot be opened or decoded.
StreamOutcome streamPlanarFloat(const QByteArray &path, double maxSeconds, const PlanarFormatHandler &onFormat,
                                const PlanarChunkHandler &onChunk, std::stop_token stop = {});

// Float samples per channel at the file's own rate.
struct PlanarBuffers {
    double sampleRate = 0;
    int channelCount = 0;
    std::vector<std::vector<float>> channels;  // channelCount arrays of frameLength floats
    long long frameLength = 0;
    bool truncated = false;  // a read error or a format change ended the file early
};

// Reads a whole file or its first maxSeconds into per-channel buffers. Throws MediaError when
// the file cannot be opened, has no decodable audio, or no frame could be read.
PlanarBuffers readPlanarFloat(const QByteArray &path, double maxSeconds = std::numeric_limits<double>::infinity(),
                              std::stop_token stop = {});

} // namespace qv::media
