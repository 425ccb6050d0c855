#pragma once

#include "Core/Models/ConversionSettings.h"
#include "UI/AppearanceMode.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace qv {
class UserDefaults;

// The user's conversion defaults and the window appearance. Loaded from the user defaults
// once, when created (fallbacks are not written back), and written back on every assignment,
// also one that keeps the value. Nothing is validated. Main thread only.
//
// Observers: willChange() is emitted before a field takes its new value, changed() after it.
class AppSettings : public QObject {
    Q_OBJECT
public:
    // Sets the application-wide appearance (the entry installs one that drives the windows'
    // appearance object), so this library needs no widgets.
    using AppearanceHandler = std::function<void(AppearanceMode)>;

    // processorCount is the machine's number of usable processors (the parallelism default).
    AppSettings(std::shared_ptr<qv::UserDefaults> defaults, int processorCount, QObject *parent = nullptr);
    ~AppSettings() override;

    // The one instance of the run, over the standard user defaults; never freed.
    static AppSettings &shared();

    static const QList<qint64> &bitrateOptions();     // 320, 256, 192, 128
    static const QList<qint64> &parallelismOptions(); // 1, 2, 3, 4, 6, 8
    // The processor count minus one, clamped to 2…6.
    static qint64 defaultParallelism(int processorCount);

    ConversionSettings::OutputFormat defaultOutputFormat() const { return m_defaultOutputFormat; }
    qint64 mp3BitrateKbps() const { return m_mp3BitrateKbps; }
    bool preserveMetadata() const { return m_preserveMetadata; }
    bool preserveArtwork() const { return m_preserveArtwork; }
    bool preserveFolderStructure() const { return m_preserveFolderStructure; }
    ConversionSettings::SampleRate defaultSampleRate() const { return m_defaultSampleRate; }
    ConversionSettings::ChannelLayout defaultChannels() const { return m_defaultChannels; }
    AppearanceMode appearance() const { return m_appearance; }
    qint64 maxParallelConversions() const { return m_maxParallelConversions; }

    void setDefaultOutputFormat(ConversionSettings::OutputFormat value);
    void setMp3BitrateKbps(qint64 value);
    void setPreserveMetadata(bool value);
    void setPreserveArtwork(bool value);
    void setPreserveFolderStructure(bool value);
    void setDefaultSampleRate(ConversionSettings::SampleRate value);
    void setDefaultChannels(ConversionSettings::ChannelLayout value);
    // Stores the mode, then applies it.
    void setAppearance(AppearanceMode value);
    void setMaxParallelConversions(qint64 value);

    void setAppearanceHandler(AppearanceHandler handler);
    // Hands the current appearance to the installed handler (nothing without one).
    void applyAppearance();

    // The settings of a new conversion job into the given format, from the current values.
    ConversionSettings conversionSettings(ConversionSettings::OutputFormat format) const;

signals:
    void willChange();
    void changed();

private:
    template <typename T, typename Store>
    void assign(T &field, T value, Store store);

    std::shared_ptr<qv::UserDefaults> m_defaults;
    AppearanceHandler m_appearanceHandler;

    ConversionSettings::OutputFormat m_defaultOutputFormat = ConversionSettings::OutputFormat::mp3;
    qint64 m_mp3BitrateKbps = 320;
    bool m_preserveMetadata = true;
    bool m_preserveArtwork = true;
    bool m_preserveFolderStructure = true;
    ConversionSettings::SampleRate m_defaultSampleRate = ConversionSettings::SampleRate::original;
    ConversionSettings::ChannelLayout m_defaultChannels = ConversionSettings::ChannelLayout::original;
    AppearanceMode m_appearance = AppearanceMode::dark;
    qint64 m_maxParallelConversions = 2;
};

} // namespace qv
