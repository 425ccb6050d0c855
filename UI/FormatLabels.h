#pragma once

#include "Core/Models/ConversionSettings.h"

#include <QString>

namespace qv {

class Localization;

// Option texts of the conversion settings, shown by the settings screen's pickers and the
// library toolbar's format picker. Format names, bitrates, sample rates in kilohertz and
// parallelism numbers read the same in every language; "Оригинал", "Стерео" and "Моно" are
// looked up.
QString outputFormatLabel(ConversionSettings::OutputFormat format);
QString bitrateLabel(qint64 kbps);
QString parallelismLabel(qint64 count);
// "Оригинал" for the original rate; otherwise the rate in kilohertz: a whole number as it is
// ("48 kHz"), any other with one decimal ("44.1 kHz").
QString sampleRateLabel(ConversionSettings::SampleRate rate, const Localization &loc);
QString channelLabel(ConversionSettings::ChannelLayout layout, const Localization &loc);

} // namespace qv
