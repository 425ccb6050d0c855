/*
 * Formats a sample rate and a channel count for display, falling back to an em dash whenever the
 * value is absent or unusable.
 */
#include "UI/TechnicalText.h"

#include "Core/Localization/Localization.h"

#include <cmath>
#include <cstdio>

namespace qv {

namespace {
const QString kDash = QStringLiteral("\u2014");
}

QString sampleRateText(const std::optional<AudioAnalysis> &analysis)
{
    // Zero, negative, infinite or missing rates all give the dash; 48000 prints as "48.0 kHz",
    // since one decimal is always kept.
    if (!analysis || !analysis->sampleRate || !std::isfinite(*analysis->sampleRate) || !(*analysis->sampleRate > 0))
        return kDash;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f kHz", *analysis->sampleRate / 1000.0);
    return QString::fromLatin1(buffer);
}

QString channelCountText(std::optional<qint64> channels, const Localization &loc)
{
    if (!channels || *channels < 1)
        return kDash;
    if (*channels == 1)
        return loc.text(QStringLiteral("Моно"));
    if (*channels == 2)
        return loc.text(QStringLiteral("Стерео"));
    return QString::number(*channels) + QStringLiteral(" ch");
}

} // namespace qv
