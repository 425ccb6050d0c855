#pragma once

#include "Platform/ServiceMessage.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <array>
#include <cstddef>
#include <optional>

namespace qv {

// Target format and options of one conversion.
struct ConversionSettings {
    enum class OutputFormat { mp3, wav, flac, aiff };
    enum class SampleRate { original, hz44100, hz48000, hz96000 };
    enum class ChannelLayout { original, stereo, mono };
    // The one bitrate mode: constant(kilobitsPerSecond:).
    struct BitrateMode {
        qint64 kilobitsPerSecond = 320;
        static BitrateMode constant(qint64 kbps) { return BitrateMode{kbps}; }
        friend bool operator==(const BitrateMode &, const BitrateMode &) = default;
    };

    OutputFormat outputFormat = OutputFormat::mp3;
    BitrateMode bitrate;
    bool preserveMetadata = true;
    bool preserveArtwork = true;
    bool preserveFolderStructure = true;
    SampleRate sampleRate = SampleRate::original;
    ChannelLayout channels = ChannelLayout::original;

    friend bool operator==(const ConversionSettings &, const ConversionSettings &) = default;
};
size_t qHash(const ConversionSettings &settings, size_t seed = 0);

QString rawValue(ConversionSettings::OutputFormat value);
QString rawValue(ConversionSettings::SampleRate value);
QString rawValue(ConversionSettings::ChannelLayout value);
std::optional<ConversionSettings::OutputFormat> outputFormatFromRawValue(const QString &text);
std::optional<ConversionSettings::SampleRate> sampleRateFromRawValue(const QString &text);
std::optional<ConversionSettings::ChannelLayout> channelLayoutFromRawValue(const QString &text);
const std::array<ConversionSettings::OutputFormat, 4> &allOutputFormats();
const std::array<ConversionSettings::SampleRate, 4> &allSampleRates();
const std::array<ConversionSettings::ChannelLayout, 3> &allChannelLayouts();

// One entry of the conversion queue.
struct ConversionJob {
    enum class Status { queued, preparing, converting, completed, failed, cancelled };

    QUuid id;
    QUrl sourceURL;
    QUrl destinationURL;
    ConversionSettings settings;
    Status status = Status::queued;
    double progress = 0;
    std::optional<QString> errorDescription;
    // The same error as data, when the service gave it so (a screen says it in the interface
    // language). Not compared: the description is what it says.
    std::optional<ServiceMessage> errorMessage = std::nullopt;

    // URLs compare by their text (qv::urlText).
    friend bool operator==(const ConversionJob &a, const ConversionJob &b);
};
size_t qHash(const ConversionJob &job, size_t seed = 0);

QString rawValue(ConversionJob::Status value);
std::optional<ConversionJob::Status> jobStatusFromRawValue(const QString &text);

} // namespace qv
