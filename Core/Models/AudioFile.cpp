/*
 * Gives the track models their raw codec names, field-by-field merging, equality, hashing and the
 * texts the screens show. The metadata fields are walked through the member pointers of
 * qv::tagFields(), so merged, operator== and qHash visit the same fields in the same order.
 * Equality and hashing normalise each part the same way: canonical forms for texts, qv::urlText
 * for URLs and +0 for a zero double, so values that compare equal hash equal. When data is
 * missing, the display methods fall back to the file name, its extension or an em dash.
 */
#include "Core/Models/AudioFile.h"

#include "Core/Models/TagFields.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"

#include <QHashFunctions>

#include <cmath>

namespace qv {

namespace {

// Indexed by the codec's underlying value, so this order must follow the enum's: rawValue and
// audioCodecFromRawValue both rely on position i meaning enumerator i.
const std::array<QString, 8> &codecRawValues()
{
    static const std::array<QString, 8> values = {
        QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("flac"), QStringLiteral("alac"),
        QStringLiteral("mp3"), QStringLiteral("aac"),  QStringLiteral("m4a"),  QStringLiteral("unknown")};
    return values;
}

// Two absent texts are equal; one absent and one present are not. Present texts go through
// qv::canonicallyEqual, which pairs with the canonical hash used in hashText.
bool textEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || qv::canonicallyEqual(*a, *b);
}

// URLs compare by qv::urlText, the same text that hashUrl feeds to the hash.
bool urlEqual(const std::optional<QUrl> &a, const std::optional<QUrl> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || qv::urlText(*a) == qv::urlText(*b);
}

template <typename T>
size_t hashOptional(size_t seed, const std::optional<T> &value)
{
    QtPrivate::QHashCombine combine;
    // The presence flag is mixed in first, so an absent value and a present zero or empty value
    // hash differently.
    seed = combine(seed, value.has_value());
    if (value)
        seed = combine(seed, *value);
    return seed;
}

size_t hashText(size_t seed, const std::optional<QString> &value)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, value.has_value());
    // Hashes the canonical form, so texts that canonicallyEqual accepts as equal give the same
    // hash.
    if (value)
        seed = combine(seed, qv::canonicalHash(*value));
    return seed;
}

size_t hashUrl(size_t seed, const std::optional<QUrl> &value)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, value.has_value());
    if (value)
        seed = combine(seed, qv::urlText(*value));
    return seed;
}

template <typename T>
void takeIfPresent(std::optional<T> &target, const std::optional<T> &source)
{
    // Assigns the whole optional, so a present empty text in source still overwrites target.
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
        // Exact, case-sensitive match: "MP3" or " mp3" give no value.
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
    // Each field carries either a text member pointer or a number one; text is tested first and
    // number is used otherwise.
    for (const qv::TagField &field : qv::tagFields()) {
        if (field.text)
            takeIfPresent(m.*field.text, other.*field.text);
        else
            takeIfPresent(m.*field.number, other.*field.number);
    }
    takeIfPresent(m.artworkLocation, other.artworkLocation);
    return m;
}

bool operator==(const AudioMetadata &a, const AudioMetadata &b)
{
    for (const qv::TagField &field : qv::tagFields()) {
        const bool equal = field.text ? textEqual(a.*field.text, b.*field.text) : a.*field.number == b.*field.number;
        if (!equal)
            return false;
    }
    // artworkLocation, a URL, is compared here after the tag fields.
    return urlEqual(a.artworkLocation, b.artworkLocation);
}

size_t qHash(const AudioMetadata &m, size_t seed)
{
    for (const qv::TagField &field : qv::tagFields())
        seed = field.text ? hashText(seed, m.*field.text) : hashOptional(seed, m.*field.number);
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
    // Fields are hashed in declaration order. The plain doubles convert to optionals here, so they
    // always contribute a presence flag of true.
    seed = hashOptional(seed, number(a.bpm));
    seed = hashOptional(seed, a.musicalKey);
    seed = hashOptional(seed, a.camelotKey);
    seed = hashOptional(seed, number(a.bpmConfidence));
    seed = hashOptional(seed, number(a.keyConfidence));
    seed = hashOptional(seed, number(a.duration));
    seed = hashOptional(seed, a.bitrate);
    seed = hashOptional(seed, number(a.sampleRate));
    seed = hashOptional(seed, a.channels);
    // The codec is hashed by its underlying integer.
    seed = hashOptional(seed, std::optional<int>(int(a.codec)));
    return seed;
}

size_t qHash(const AudioFile &f, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, f.id);
    // The URL is hashed by its text, which is the form operator== compares.
    seed = combine(seed, qv::urlText(f.url));
    seed = qHash(f.metadata, seed);
    // Goes through qHash(AudioAnalysis) above for the optional's value.
    seed = hashOptional(seed, f.analysis);
    return seed;
}

bool operator==(const AudioFile &a, const AudioFile &b)
{
    return a.id == b.id && qv::urlText(a.url) == qv::urlText(b.url) && a.metadata == b.metadata
        && a.analysis == b.analysis;
}

namespace {

const QString &emDash()
{
    static const QString dash(QChar(0x2014));
    return dash;
}

// A tag trimmed of white space and line breaks at both ends; no value when nothing is left.
std::optional<QString> usableText(const std::optional<QString> &tag)
{
    if (!tag)
        return std::nullopt;
    QString text = tag->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QString AudioFile::displayTitle() const
{
    if (auto title = usableText(metadata.title))
        return *title;
    const QString name = qv::lastPathComponent(url);
    // Example: "song.mp3" gives "song" and "a.b.flac" gives "a.b". A name without a dot has dot -1
    // and stays whole.
    const qsizetype dot = name.lastIndexOf(u'.');
    // A name that is all extension (".mp3") keeps its text rather than showing nothing.
    return dot > 0 ? name.left(dot) : name;
}

QString AudioFile::displayArtist() const
{
    if (auto artist = usableText(metadata.artist))
        return *artist;
    return emDash();
}

QString AudioFile::displayDuration() const
{
    // NaN and zero or negative durations fail the > 0 test; isfinite then excludes +infinity.
    if (!analysis || !(analysis->duration > 0) || !std::isfinite(analysis->duration))
        return emDash();
    // Example: 125.4 rounds to 125 and shows "2:05"; 59.5 rounds to 60 and shows "1:00".
    const double rounded = std::round(analysis->duration);
    // 2^63 and above do not fit a long long, so the cast below would not be defined for them; they
    // show the dash instead.
    if (rounded >= 9223372036854775808.0)
        return emDash();
    const auto seconds = static_cast<long long>(rounded);
    return qv::formatC("%lld:%02lld", seconds / 60, seconds % 60);
}

QString AudioFile::displayBitrate() const
{
    if (!analysis || !analysis->bitrate || *analysis->bitrate <= 0)
        return emDash();
    // Converts bits per second to kbps with rounding: 320000 gives "320 kbps", 128500 gives "129
    // kbps" and 499 gives "0 kbps".
    const auto kbps = static_cast<long long>(std::round(double(*analysis->bitrate) / 1000.0));
    return qv::formatC("%lld kbps", kbps);
}

QString AudioFile::displayCodec() const
{
    // A known codec wins even when the file extension differs; a codec of flac shows "FLAC".
    if (analysis && analysis->codec != AudioCodec::unknown)
        return rawValue(analysis->codec).toUpper();
    return qv::pathExtension(qv::lastPathComponent(url)).toUpper();
}

} // namespace qv
