#pragma once

#include "Core/Models/AudioFile.h"

#include <QString>

#include <optional>

namespace qv {

class Localization;

// Pure helpers of the player bar: the texts and numbers it derives from the player and the
// conversion queue. Every double-to-integer conversion is guarded (NaN, infinity, out of range).

// Seconds as "m:ss", minutes not folded into hours (3725 gives "62:05", 59.9 gives "0:59").
// The seconds are truncated toward zero. A value that is not finite gives "0:00"; a value
// beyond the 64-bit range is held at its bound; a negative time is written with one leading
// minus sign ("-1:01").
QString formatTime(double seconds);

// The horizontal inset of the waveform inside its well, on each side.
inline constexpr double kWaveformInset = 8.0;

// The played fraction a pointer at x in a well of the given width stands for: (x − 8) / (w − 16)
// held to 0…1. A result that is not a number gives 1. A well no wider than its two insets has
// no bar area, and every position in it gives 0.
double seekFraction(double x, double wellWidth);

// position / duration when duration > 0, else 0; not clamped (a position past the end gives a
// value above 1).
double playbackProgress(double position, double duration);

// The queue's overall progress as a whole percentage, truncated toward zero: "40%". A value
// that is not finite gives "0%".
QString percentageText(double overallProgress);

// The technical line's sample-rate text: "44.1 kHz" for a known positive rate, else "—".
QString playerSampleRateText(const std::optional<AudioAnalysis> &analysis);
// The technical line's channel text: "Моно" for one, "Стерео" for two (looked up), "6 ch" for
// more, "—" when unknown or below one.
QString playerChannelText(const std::optional<AudioAnalysis> &analysis, const Localization &loc);
// "2/5 файлов" with the word looked up; the same word for every count.
QString queueCountText(qint64 completed, qint64 total, const Localization &loc);

} // namespace qv
