/*
 * Turns a track's analysis and tags into the Info tab's cell texts, and picks the track the
 * inspector shows; each formatter returns the dash when its value is missing.
 */
#include "Features/Inspector/InspectorFormat.h"

#include "Core/Localization/Localization.h"
#include "UI/TechnicalText.h"

#include <cmath>
#include <cstdio>

namespace qv {

namespace {

const QString kDash = QStringLiteral("\u2014");

// Formats with the C library into a 64-byte buffer, where snprintf cuts off anything longer than
// 63 characters; the result is read as Latin-1.
QString formatted(const char *format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

} // namespace

// The returned pointer points into library, so it stays valid only while that list is unchanged;
// an empty selection returns before the scan.
const AudioFile *inspectorShownTrack(const QList<AudioFile> &library, const QSet<QUuid> &selection)
{
    if (selection.isEmpty())
        return nullptr;
    for (const AudioFile &track : library) {
        if (selection.contains(track.id))
            return &track;
    }
    return nullptr;
}

QString inspectorKeyText(const std::optional<AudioAnalysis> &analysis)
{
    if (!analysis || !analysis->musicalKey)
        return kDash;
    return rawValue(*analysis->musicalKey);
}

QString inspectorBpmText(const std::optional<AudioAnalysis> &analysis)
{
    // A tempo that is not a number would print as "nan" or "inf".
    if (!analysis || !analysis->bpm || !std::isfinite(*analysis->bpm))
        return kDash;
    return formatted("%.0f", *analysis->bpm);
}

QString inspectorSampleRateText(const std::optional<AudioAnalysis> &analysis)
{
    return sampleRateText(analysis);
}

QString inspectorChannelsText(std::optional<qint64> channels, const Localization &loc)
{
    return channelCountText(channels, loc);
}

QString inspectorAlbumText(const AudioMetadata &metadata, const Localization &loc)
{
    // An album tag that is present but empty also gets the unknown-album text.
    if (metadata.album && !metadata.album->isEmpty())
        return *metadata.album;
    return loc.text(QStringLiteral("Неизвестный альбом"));
}

} // namespace qv
