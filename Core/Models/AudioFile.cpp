#include "Core/Models/AudioFile.h"

#include "Platform/Text.h"

#include <QHashFunctions>

namespace {

const std::array<QString, 8> &codecRawValues()
{
    static const std::array<QString, 8> values = {
        QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("flac"), QStringLiteral("alac"),
        QStringLiteral("mp3"), QStringLiteral("aac"),  QStringLiteral("m4a"),  QStringLiteral("unknown")};
    return values;
}

bool textEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || qv::canonicallyEqual(*a, *b);
}

bool urlEqual(const std::optional<QUrl> &a, const std::optional<QUrl> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || a->toString(QUrl::FullyEncoded) == b->toString(QUrl::FullyEncoded);
}

template <typename T>
size_t hashOptional(size_t seed, const std::optional<T> &value)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, value.has_value());
    if (value)
        seed = combine(seed, *value);
    return seed;
}

size_t hashText(size_t seed, const std::optional<QString> &value)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, value.has_value());
    if (value)
        seed = combine(seed, qv::canonicalHash(*value));
    return seed;
}

size_t hashUrl(size_t seed, const std::optional<QUrl> &value)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, value.has_value());
    if (value)
        seed = combine(seed, value->toString(QUrl::FullyEncoded));
    return seed;
}

template <typename T>
void takeIfPresent(std::optional<T> &target, const std::optional<T> &source)
{
    if (source)
        target = source;
}

} // namespace

QString rawValue(AudioCodec codec)
{
    return codecRawValues()[size_t(codec)];
}

std::optional<AudioCodec> audioCodecFromRawValue(const QString &text)
{
    const auto &values = codecRawValues();
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] == text)
            return AudioCodec(int(i));
    }
    return std::nullopt;
}

const std::array<AudioCodec, 8> &allAudioCodecs()
{
    static const std::array<AudioCodec, 8> codecs = {AudioCodec::wav, AudioCodec::aiff, AudioCodec::flac,
                                                     AudioCodec::alac, AudioCodec::mp3, AudioCodec::aac,
                                                     AudioCodec::m4a, AudioCodec::unknown};
    return codecs;
}

AudioMetadata AudioMetadata::merged(const AudioMetadata &other) const
{
    AudioMetadata m = *this;
    takeIfPresent(m.title, other.title);
    takeIfPresent(m.artist, other.artist);
    takeIfPresent(m.album, other.album);
    takeIfPresent(m.albumArtist, other.albumArtist);
    takeIfPresent(m.genre, other.genre);
    takeIfPresent(m.year, other.year);
    takeIfPresent(m.trackNumber, other.trackNumber);
    takeIfPresent(m.discNumber, other.discNumber);
    takeIfPresent(m.comments, other.comments);
    takeIfPresent(m.isrc, other.isrc);
    takeIfPresent(m.composer, other.composer);
    takeIfPresent(m.grouping, other.grouping);
    takeIfPresent(m.publisher, other.publisher);
    takeIfPresent(m.copyright, other.copyright);
    takeIfPresent(m.bpmTag, other.bpmTag);
    takeIfPresent(m.initialKey, other.initialKey);
    takeIfPresent(m.artworkLocation, other.artworkLocation);
    return m;
}

bool operator==(const AudioMetadata &a, const AudioMetadata &b)
{
    return textEqual(a.title, b.title) && textEqual(a.artist, b.artist) && textEqual(a.album, b.album)
        && textEqual(a.albumArtist, b.albumArtist) && textEqual(a.genre, b.genre) && a.year == b.year
        && a.trackNumber == b.trackNumber && a.discNumber == b.discNumber
        && textEqual(a.comments, b.comments) && textEqual(a.isrc, b.isrc)
        && textEqual(a.composer, b.composer) && textEqual(a.grouping, b.grouping)
        && textEqual(a.publisher, b.publisher) && textEqual(a.copyright, b.copyright)
        && a.bpmTag == b.bpmTag && textEqual(a.initialKey, b.initialKey)
        && urlEqual(a.artworkLocation, b.artworkLocation);
}

size_t qHash(const AudioMetadata &m, size_t seed)
{
    seed = hashText(seed, m.title);
    seed = hashText(seed, m.artist);
    seed = hashText(seed, m.album);
    seed = hashText(seed, m.albumArtist);
    seed = hashText(seed, m.genre);
    seed = hashOptional(seed, m.year);
    seed = hashOptional(seed, m.trackNumber);
    seed = hashOptional(seed, m.discNumber);
    seed = hashText(seed, m.comments);
    seed = hashText(seed, m.isrc);
    seed = hashText(seed, m.composer);
    seed = hashText(seed, m.grouping);
    seed = hashText(seed, m.publisher);
    seed = hashText(seed, m.copyright);
    seed = hashOptional(seed, m.bpmTag);
    seed = hashText(seed, m.initialKey);
    seed = hashUrl(seed, m.artworkLocation);
    return seed;
}

size_t qHash(const AudioAnalysis &a, size_t seed)
{
    // Numbers that compare equal hash equal: fold -0 into +0.
    auto number = [](std::optional<double> v) -> std::optional<double> {
        if (v && *v == 0)
            return 0.0;
        return v;
    };
    seed = hashOptional(seed, number(a.bpm));
    seed = hashOptional(seed, a.musicalKey);
    seed = hashOptional(seed, a.camelotKey);
    seed = hashOptional(seed, number(a.bpmConfidence));
    seed = hashOptional(seed, number(a.keyConfidence));
    seed = hashOptional(seed, number(a.duration));
    seed = hashOptional(seed, a.bitrate);
    seed = hashOptional(seed, number(a.sampleRate));
    seed = hashOptional(seed, a.channels);
    seed = hashOptional(seed, std::optional<int>(int(a.codec)));
    return seed;
}

size_t qHash(const AudioFile &f, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, f.id);
    seed = combine(seed, f.url.toString(QUrl::FullyEncoded));
    seed = qHash(f.metadata, seed);
    seed = hashOptional(seed, f.analysis);
    return seed;
}
