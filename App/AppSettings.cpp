/*
 * Reads the conversion defaults and the appearance mode from a UserDefaults store once, at
 * construction, and uses a fixed fallback for any key that is missing or cannot be parsed. Each
 * setter goes through assign, which emits willChange, updates the field, writes the value to the
 * store, then emits changed. setAppearance also passes the new mode to the installed handler.
 * conversionSettings copies the current fields into a new job's settings.
 */
#include "App/AppSettings.h"

#include "Platform/UserDefaults.h"

#include <QThread>

#include <algorithm>

namespace qv {

namespace {

// These strings are the storage keys, so renaming one means a value saved under the old name is no
// longer read.
const QString kDefaultOutputFormat = QStringLiteral("defaultOutputFormat");
const QString kMp3BitrateKbps = QStringLiteral("mp3BitrateKbps");
const QString kPreserveMetadata = QStringLiteral("preserveMetadata");
const QString kPreserveArtwork = QStringLiteral("preserveArtwork");
const QString kPreserveFolderStructure = QStringLiteral("preserveFolderStructure");
const QString kDefaultSampleRate = QStringLiteral("defaultSampleRate");
const QString kDefaultChannels = QStringLiteral("defaultChannels");
const QString kAppearanceMode = QStringLiteral("appearanceMode");
const QString kMaxParallelConversions = QStringLiteral("maxParallelConversions");

// A key that is absent and a stored string that parse rejects both return fallback, so unknown raw
// values cannot reach the fields.
template <typename T, typename Parse>
T readEnum(const qv::UserDefaults &d, const QString &key, Parse parse, T fallback)
{
    if (const auto text = d.string(key)) {
        if (const auto value = parse(*text))
            return *value;
    }
    return fallback;
}

} // namespace

AppSettings::AppSettings(std::shared_ptr<qv::UserDefaults> defaults, int processorCount, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{
    const qv::UserDefaults &d = *m_defaults;
    m_defaultOutputFormat = readEnum(d, kDefaultOutputFormat, outputFormatFromRawValue,
                                     ConversionSettings::OutputFormat::mp3);
    const qint64 bitrate = d.integer(kMp3BitrateKbps);
    // A read of 0 counts as unset and gives 320, so a stored 0 is replaced on the next start.
    m_mp3BitrateKbps = bitrate == 0 ? 320 : bitrate;
    // Only an absent boolean falls back to true; a stored false is kept.
    m_preserveMetadata = d.boolean(kPreserveMetadata).value_or(true);
    m_preserveArtwork = d.boolean(kPreserveArtwork).value_or(true);
    m_preserveFolderStructure = d.boolean(kPreserveFolderStructure).value_or(true);
    m_defaultSampleRate = readEnum(d, kDefaultSampleRate, sampleRateFromRawValue,
                                   ConversionSettings::SampleRate::original);
    m_defaultChannels = readEnum(d, kDefaultChannels, channelLayoutFromRawValue,
                                 ConversionSettings::ChannelLayout::original);
    m_appearance = readEnum(d, kAppearanceMode, appearanceModeFromRawValue, AppearanceMode::dark);
    const qint64 parallel = d.integer(kMaxParallelConversions);
    // Not stored: the default follows the machine the application runs on.
    m_maxParallelConversions = parallel == 0 ? defaultParallelism(processorCount) : parallel;
}

AppSettings::~AppSettings() = default;

AppSettings &AppSettings::shared()
{
    // As a function-local static, the instance is built on the first call, which also reads the
    // defaults and the processor count at that point.
    static AppSettings *instance = new AppSettings(qv::UserDefaults::standard(), QThread::idealThreadCount());
    return *instance;
}

const QList<qint64> &AppSettings::bitrateOptions()
{
    static const QList<qint64> options = {320, 256, 192, 128};
    return options;
}

const QList<qint64> &AppSettings::parallelismOptions()
{
    static const QList<qint64> options = {1, 2, 3, 4, 6, 8};
    return options;
}

qint64 AppSettings::defaultParallelism(int processorCount)
{
    // The count is widened before subtracting. With 8 processors, 7 is clamped to 6; with 2, 1
    // becomes 2; a count of 0 also gives 2.
    return std::clamp<qint64>(qint64(processorCount) - 1, 2, 6);
}

template <typename T, typename Store>
void AppSettings::assign(T &field, T value, Store store)
{
    // Observers of willChange still see the old value. Once changed fires, both the field and the
    // store hold the new one. The store lambdas capture by reference, which is sound only because
    // assign calls them before it returns.
    emit willChange();
    field = value;
    store();
    emit changed();
}

void AppSettings::setDefaultOutputFormat(ConversionSettings::OutputFormat value)
{
    assign(m_defaultOutputFormat, value, [&] { m_defaults->setString(kDefaultOutputFormat, rawValue(value)); });
}

void AppSettings::setMp3BitrateKbps(qint64 value)
{
    assign(m_mp3BitrateKbps, value, [&] { m_defaults->setInteger(kMp3BitrateKbps, value); });
}

void AppSettings::setPreserveMetadata(bool value)
{
    assign(m_preserveMetadata, value, [&] { m_defaults->setBool(kPreserveMetadata, value); });
}

void AppSettings::setPreserveArtwork(bool value)
{
    assign(m_preserveArtwork, value, [&] { m_defaults->setBool(kPreserveArtwork, value); });
}

void AppSettings::setPreserveFolderStructure(bool value)
{
    assign(m_preserveFolderStructure, value, [&] { m_defaults->setBool(kPreserveFolderStructure, value); });
}

void AppSettings::setDefaultSampleRate(ConversionSettings::SampleRate value)
{
    assign(m_defaultSampleRate, value, [&] { m_defaults->setString(kDefaultSampleRate, rawValue(value)); });
}

void AppSettings::setDefaultChannels(ConversionSettings::ChannelLayout value)
{
    assign(m_defaultChannels, value, [&] { m_defaults->setString(kDefaultChannels, rawValue(value)); });
}

void AppSettings::setAppearance(AppearanceMode value)
{
    assign(m_appearance, value, [&] { m_defaults->setString(kAppearanceMode, rawValue(value)); });
    // The handler runs after changed has been emitted, so listeners to changed see the new mode
    // before the appearance is applied.
    applyAppearance();
}

void AppSettings::setMaxParallelConversions(qint64 value)
{
    assign(m_maxParallelConversions, value, [&] { m_defaults->setInteger(kMaxParallelConversions, value); });
}

void AppSettings::setAppearanceHandler(AppearanceHandler handler)
{
    m_appearanceHandler = std::move(handler);
}

void AppSettings::applyAppearance()
{
    if (m_appearanceHandler)
        m_appearanceHandler(m_appearance);
}

ConversionSettings AppSettings::conversionSettings(ConversionSettings::OutputFormat format) const
{
    ConversionSettings s;
    s.outputFormat = format;
    // Whatever format is passed, the bitrate is always a constant one taken from the mp3 setting.
    s.bitrate = ConversionSettings::BitrateMode::constant(m_mp3BitrateKbps);
    s.preserveMetadata = m_preserveMetadata;
    s.preserveArtwork = m_preserveArtwork;
    s.preserveFolderStructure = m_preserveFolderStructure;
    s.sampleRate = m_defaultSampleRate;
    s.channels = m_defaultChannels;
    return s;
}

} // namespace qv
