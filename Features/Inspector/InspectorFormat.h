#pragma once

#include "Core/Models/AudioFile.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace qv {

class Localization;

// The track the inspector describes: the first library track, in library order, whose id is
// selected (not the first or last one clicked). None when no library track is selected.
const AudioFile *inspectorShownTrack(const QList<AudioFile> &library, const QSet<QUuid> &selection);

// The values of the Info tab's six cells. A missing value is "—" (U+2014).
// The key's name with its sharp sign ("F♯ Minor").
QString inspectorKeyText(const std::optional<AudioAnalysis> &analysis);
// The tempo as a whole number ("%.0f"): 127.6 gives "128", 0 gives "0"; not finite gives "—".
QString inspectorBpmText(const std::optional<AudioAnalysis> &analysis);
// "%.1f kHz" of the rate in kilohertz, only for a finite rate above 0.
QString inspectorSampleRateText(const std::optional<AudioAnalysis> &analysis);
// Mono, stereo (looked up), "6 ch" for more; "—" for none, 0 or a negative count.
QString inspectorChannelsText(std::optional<qint64> channels, const Localization &loc);
// The album tag as it is when it holds any text (spaces too), else the unknown-album text.
QString inspectorAlbumText(const AudioMetadata &metadata, const Localization &loc);

} // namespace qv
