#pragma once

#include "Core/Models/AudioFile.h"

#include <QString>

#include <optional>

namespace qv {

class Localization;

// The technical facts every screen shows the same way.

// "44.1 kHz" for a known positive, finite rate; else "—".
QString sampleRateText(const std::optional<AudioAnalysis> &analysis);
// "Моно" for one channel and "Стерео" for two (looked up), "6 ch" for more, "—" when unknown
// or below one.
QString channelCountText(std::optional<qint64> channels, const Localization &loc);

} // namespace qv
