#pragma once

#include "Core/Models/MusicalKey.h"
#include "Platform/TrackUrl.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <array>
#include <cstddef>
#include <optional>

namespace qv {

// Codec of a file; the raw values are the stored form.
enum class AudioCodec { wav, aiff, flac, alac, mp3, aac, m4a, unknown };

QString rawValue(AudioCodec codec);
// Exactly the eight raw values; no fallback to unknown.
std::optional<AudioCodec> audioCodecFromRawValue(const QString &text);
const std::array<AudioCodec, 8> &allAudioCodecs();

// The tag set of a track. Every field is optional; an empty text is a present value.
struct AudioMetadata {
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> albumArtist;
    std::optional<QString> genre;
    std::optional<qint64> year;
    std::optional<qint64> trackNumber;
    std::optional<qint64> discNumber;
    std::optional<QString> comments;
    std::optional<QString> isrc;
    std::optional<QString> composer;
    std::optional<QString> grouping;
    std::optional<QString> publisher;
    std::optional<QString> copyright;
    std::optional<qint64> bpmTag;
    std::optional<QString> initialKey;
    std::optional<QUrl> artworkLocation;

    static AudioMetadata empty() { return {}; }
    // For each field, other's value when it has one (an empty text wins too), else ours.
    AudioMetadata merged(const AudioMetadata &other) const;

    // Texts compare as canonical equivalents; URLs by their text.
    friend bool operator==(const AudioMetadata &, const AudioMetadata &);
};
size_t qHash(const AudioMetadata &metadata, size_t seed = 0);

// Technical data and analysis results of one file.
struct AudioAnalysis {
    std::optional<double> bpm;
    std::optional<MusicalKey> musicalKey;
    std::optional<CamelotKey> camelotKey;
    double bpmConfidence = 0;
    double keyConfidence = 0;
    double duration = 0;
    std::optional<qint64> bitrate;
    std::optional<double> sampleRate;
    std::optional<qint64> channels;
    AudioCodec codec = AudioCodec::unknown;

    // Doubles compare as numbers: -0 == +0, NaN equals nothing.
    friend bool operator==(const AudioAnalysis &, const AudioAnalysis &) = default;
};
size_t qHash(const AudioAnalysis &analysis, size_t seed = 0);

// One track of the library.
struct AudioFile {
    QUuid id;
    // Kept for every track of a library: compact, read without making a QUrl.
    TrackUrl url;
    AudioMetadata metadata;
    std::optional<AudioAnalysis> analysis;

    // Display texts of the screens; never fail.
    // The title tag trimmed, else the file name without its last extension.
    QString displayTitle() const;
    // The artist tag trimmed, else an em dash.
    QString displayArtist() const;
    // "m:ss" of the duration rounded half away from zero; an em dash when unknown.
    QString displayDuration() const;
    // "320 kbps"; an em dash when unknown.
    QString displayBitrate() const;
    // The codec in capitals, else the file's extension in capitals.
    QString displayCodec() const;

    // The stored JSON form (compact, as the store keeps it). No value when a double of the
    // record is NaN or infinite: nothing is produced then.
    std::optional<QByteArray> encodeJson() const;
    // No value when the text is not a valid track record: any failure rejects the whole track.
    static std::optional<AudioFile> decodeJson(const QByteArray &json);

    // URLs compare by their stored text (qv::urlText).
    friend bool operator==(const AudioFile &a, const AudioFile &b);
};
size_t qHash(const AudioFile &file, size_t seed = 0);

} // namespace qv
