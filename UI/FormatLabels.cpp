/*
 * Turns conversion-setting enum values into the texts shown for them. Numbers are printed with
 * snprintf into a small buffer and read back as Latin-1. The three word labels come from the
 * Localization lookup with their own text as the key. An enum value outside the listed cases gives
 * an empty label, or the original-rate label for sample rates.
 */
#include "UI/FormatLabels.h"

#include "Core/Localization/Localization.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace qv {

namespace {

// The format must take exactly one long long; 64 bytes hold any such number with a short suffix.
QString printed(const char *format, long long value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

// The rates of the sample-rate options, in hertz (none for the original rate).
std::optional<int> sampleRateHz(ConversionSettings::SampleRate rate)
{
    switch (rate) {
    case ConversionSettings::SampleRate::original:
        return std::nullopt;
    case ConversionSettings::SampleRate::hz44100:
        return 44100;
    case ConversionSettings::SampleRate::hz48000:
        return 48000;
    case ConversionSettings::SampleRate::hz96000:
        return 96000;
    }
    // A value outside the listed cases is treated like the original rate.
    return std::nullopt;
}

} // namespace

QString outputFormatLabel(ConversionSettings::OutputFormat format)
{
    switch (format) {
    case ConversionSettings::OutputFormat::mp3:
        return QStringLiteral("MP3");
    case ConversionSettings::OutputFormat::wav:
        return QStringLiteral("WAV");
    case ConversionSettings::OutputFormat::flac:
        return QStringLiteral("FLAC");
    case ConversionSettings::OutputFormat::aiff:
        return QStringLiteral("AIFF");
    }
    // A value outside the listed cases gives an empty label.
    return {};
}

QString bitrateLabel(qint64 kbps)
{
    // 320 gives "320 kbps".
    return printed("%lld", static_cast<long long>(kbps)) + QStringLiteral(" kbps");
}

QString parallelismLabel(qint64 count)
{
    return printed("%lld", static_cast<long long>(count));
}

QString sampleRateLabel(ConversionSettings::SampleRate rate, const Localization &loc)
{
    const std::optional<int> hz = sampleRateHz(rate);
    if (!hz)
        return loc[QStringLiteral("Оригинал")];
    // 48000 gives 48.0, which is whole, so the label is "48 kHz"; 44100 gives 44.1, which is not,
    // so the "%.1f" branch gives "44.1 kHz".
    const double khz = *hz / 1000.0;
    // The exact comparison holds here because every rate is a whole number of hertz divided by
    // 1000.
    if (khz == std::floor(khz))
        return printed("%lld", static_cast<long long>(khz)) + QStringLiteral(" kHz");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f kHz", khz);
    return QString::fromLatin1(buffer);
}

QString channelLabel(ConversionSettings::ChannelLayout layout, const Localization &loc)
{
    switch (layout) {
    case ConversionSettings::ChannelLayout::original:
        return loc[QStringLiteral("Оригинал")];
    case ConversionSettings::ChannelLayout::stereo:
        return loc[QStringLiteral("Стерео")];
    case ConversionSettings::ChannelLayout::mono:
        return loc[QStringLiteral("Моно")];
    }
    // A value outside the listed cases gives an empty label.
    return {};
}

} // namespace qv
