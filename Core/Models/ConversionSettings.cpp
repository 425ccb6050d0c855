/*
 * Maps the conversion settings enums and job statuses to and from their raw text names, lists
 * every value of each settings enum, and hashes and compares settings and jobs. Each name table is
 * indexed by the enumerator's underlying value, so rawValue and the FromRawValue parsers undo each
 * other as long as table order follows declaration order. A job's hash mixes in the hash of its
 * settings. Its other parts are normalised the way operator== compares them: URL text, canonical
 * error text and a zero progress.
 */
#include "Core/Models/ConversionSettings.h"

#include "Platform/FileUrl.h"
#include "Platform/Text.h"

#include <QHashFunctions>

namespace qv {

namespace {

template <typename E, size_t N>
std::optional<E> parseRaw(const std::array<const char *, N> &names, const QString &text)
{
    // Exact, case-sensitive match in which position i becomes enumerator i, so "flac" in kFormats
    // gives OutputFormat(2). Unknown text gives no value.
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i]))
            return E(int(i));
    }
    return std::nullopt;
}

// Each order must match its enum's declaration, because rawValue indexes these tables by the
// enum's value.
constexpr std::array<const char *, 4> kFormats = {"mp3", "wav", "flac", "aiff"};
constexpr std::array<const char *, 4> kRates = {"original", "hz44100", "hz48000", "hz96000"};
constexpr std::array<const char *, 3> kLayouts = {"original", "stereo", "mono"};
constexpr std::array<const char *, 6> kStatuses = {"queued", "preparing", "converting",
                                                   "completed", "failed", "cancelled"};

} // namespace

QString rawValue(ConversionSettings::OutputFormat v) { return QLatin1String(kFormats[size_t(v)]); }
QString rawValue(ConversionSettings::SampleRate v) { return QLatin1String(kRates[size_t(v)]); }
QString rawValue(ConversionSettings::ChannelLayout v) { return QLatin1String(kLayouts[size_t(v)]); }
QString rawValue(ConversionJob::Status v) { return QLatin1String(kStatuses[size_t(v)]); }

std::optional<ConversionSettings::OutputFormat> outputFormatFromRawValue(const QString &t)
{
    return parseRaw<ConversionSettings::OutputFormat>(kFormats, t);
}
std::optional<ConversionSettings::SampleRate> sampleRateFromRawValue(const QString &t)
{
    return parseRaw<ConversionSettings::SampleRate>(kRates, t);
}
std::optional<ConversionSettings::ChannelLayout> channelLayoutFromRawValue(const QString &t)
{
    return parseRaw<ConversionSettings::ChannelLayout>(kLayouts, t);
}
std::optional<ConversionJob::Status> jobStatusFromRawValue(const QString &t)
{
    return parseRaw<ConversionJob::Status>(kStatuses, t);
}

const std::array<ConversionSettings::OutputFormat, 4> &allOutputFormats()
{
    using F = ConversionSettings::OutputFormat;
    static const std::array<F, 4> all = {F::mp3, F::wav, F::flac, F::aiff};
    return all;
}
const std::array<ConversionSettings::SampleRate, 4> &allSampleRates()
{
    using R = ConversionSettings::SampleRate;
    static const std::array<R, 4> all = {R::original, R::hz44100, R::hz48000, R::hz96000};
    return all;
}
const std::array<ConversionSettings::ChannelLayout, 3> &allChannelLayouts()
{
    using C = ConversionSettings::ChannelLayout;
    static const std::array<C, 3> all = {C::original, C::stereo, C::mono};
    return all;
}

size_t qHash(const ConversionSettings &s, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, rawValue(s.outputFormat));
    // A fixed text, the same for every settings value, mixed in after the format.
    seed = combine(seed, QStringLiteral("constant"));
    seed = combine(seed, s.bitrate.kilobitsPerSecond);
    seed = combine(seed, s.preserveMetadata);
    seed = combine(seed, s.preserveArtwork);
    seed = combine(seed, s.preserveFolderStructure);
    seed = combine(seed, rawValue(s.sampleRate));
    seed = combine(seed, rawValue(s.channels));
    return seed;
}

size_t qHash(const ConversionJob &j, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, j.id);
    // URLs are hashed by qv::urlText, the form that operator== compares.
    seed = combine(seed, qv::urlText(j.sourceURL));
    seed = combine(seed, qv::urlText(j.destinationURL));
    seed = qHash(j.settings, seed);
    seed = combine(seed, rawValue(j.status));
    // Maps -0.0 to +0.0: operator== finds them equal, so they must hash equal.
    seed = combine(seed, j.progress == 0 ? 0.0 : j.progress);
    seed = combine(seed, j.errorDescription.has_value());
    // The canonical hash pairs with canonicallyEqual in operator==, so equivalent error texts hash
    // alike.
    if (j.errorDescription)
        seed = combine(seed, qv::canonicalHash(*j.errorDescription));
    return seed;
}

bool operator==(const ConversionJob &a, const ConversionJob &b)
{
    // Two absent errors match and one present with one absent do not; two present errors compare
    // as canonical equivalents.
    const bool sameError = a.errorDescription.has_value() == b.errorDescription.has_value()
        && (!a.errorDescription || qv::canonicallyEqual(*a.errorDescription, *b.errorDescription));
    return a.id == b.id && qv::urlText(a.sourceURL) == qv::urlText(b.sourceURL)
        && qv::urlText(a.destinationURL) == qv::urlText(b.destinationURL) && a.settings == b.settings
        && a.status == b.status && a.progress == b.progress && sameError;
}

} // namespace qv
