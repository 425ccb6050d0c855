#include "Features/Player/PlayerBarFormat.h"

#include "Core/Localization/Localization.h"
#include "UI/TechnicalText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace qv {

namespace {

// Truncates toward zero into int64, holding values beyond the range at its bounds. Callers
// have ruled out NaN and infinity.
std::int64_t truncateToInt64(double value)
{
    // 2^63 is exactly representable; every double below it truncates into range.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

} // namespace

QString formatTime(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0:00");
    const std::int64_t s = truncateToInt64(seconds);
    // The magnitude in unsigned arithmetic, so the lowest int64 does not overflow on negation.
    const std::uint64_t magnitude = s < 0 ? std::uint64_t(0) - std::uint64_t(s) : std::uint64_t(s);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%s%llu:%02llu", s < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 60), static_cast<unsigned long long>(magnitude % 60));
    return QString::fromLatin1(buffer);
}

double seekFraction(double x, double wellWidth)
{
    const double span = wellWidth - 2 * kWaveformInset;
    // (A NaN width falls through: its fraction is not a number and ends as 1.)
    if (span <= 0)
        return 0.0;
    double f = (x - kWaveformInset) / span;
    if (std::isnan(f))
        return 1.0;
    f = std::min(f, 1.0);
    f = std::max(0.0, f);
    return f;
}

double playbackProgress(double position, double duration)
{
    return duration > 0 ? position / duration : 0.0;
}

QString percentageText(double overallProgress)
{
    const double percent = overallProgress * 100.0;
    if (!std::isfinite(percent))
        return QStringLiteral("0%");
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld%%", static_cast<long long>(truncateToInt64(percent)));
    return QString::fromLatin1(buffer);
}

QString playerSampleRateText(const std::optional<AudioAnalysis> &analysis)
{
    return sampleRateText(analysis);
}

QString playerChannelText(const std::optional<AudioAnalysis> &analysis, const Localization &loc)
{
    return channelCountText(analysis ? analysis->channels : std::nullopt, loc);
}

QString queueCountText(qint64 completed, qint64 total, const Localization &loc)
{
    return QString::number(completed) + QLatin1Char('/') + QString::number(total) + QLatin1Char(' ')
        + loc[QStringLiteral("файлов")];
}

} // namespace qv
