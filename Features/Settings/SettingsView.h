#pragma once

#include "App/AppSettings.h"
#include "Features/Settings/SettingsModel.h"
#include "Core/Localization/Localization.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;
class QGraphicsOpacityEffect;
class QScrollArea;
class QVBoxLayout;

namespace qv {

class LanguageSwitcher;
class SegmentedControl;
class SectionLabel;
class StyledButton;
class TextBlock;
class ToggleSwitch;

// The bitrate only applies to MP3: its picker is enabled for that default format alone.
bool bitratePickerEnabled(ConversionSettings::OutputFormat defaultFormat);

// The settings screen: a title bar and four cards (General, Library, Appearance, Conversion)
// and a footnote, in a scrolled column at most 560 wide. Every control writes straight through
// to the field it edits when the user changes it and always shows the field's current value,
// so changes made elsewhere show at once. The only state of its own is the cache button's
// confirmation, which a fresh screen starts without.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(AppSettings &settings, SettingsModel &model, Localization &loc, QWidget *parent = nullptr);

    // How long the cache button shows its confirmation.
    static constexpr int cacheConfirmationMs = 1600;

    bool isCacheCleared() const { return m_cacheCleared; }

    LanguageSwitcher *languageSwitcher() const { return m_languageSwitcher; }
    StyledButton *cacheButton() const { return m_cacheButton; }
    ToggleSwitch *autoImportSwitch() const { return m_autoImportSwitch; }
    // The folder row and the rule above it exist only while a folder is set.
    QWidget *folderRow() const { return m_folderRow; }
    TextBlock *folderPathText() const { return m_folderPath; }
    StyledButton *folderButton() const { return m_folderButton; }
    SegmentedControl *themeControl() const { return m_theme; }
    QComboBox *formatPicker() const { return m_format; }
    QComboBox *bitratePicker() const { return m_bitrate; }
    QComboBox *sampleRatePicker() const { return m_sampleRate; }
    QComboBox *channelsPicker() const { return m_channels; }
    QComboBox *parallelismPicker() const { return m_parallelism; }
    ToggleSwitch *preserveMetadataSwitch() const { return m_preserveMetadata; }
    ToggleSwitch *preserveArtworkSwitch() const { return m_preserveArtwork; }
    ToggleSwitch *preserveFolderStructureSwitch() const { return m_preserveFolderStructure; }
    // The opacity the bitrate picker is drawn at.
    qreal bitratePickerOpacity() const;
    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // A localised text widget: the key is kept so the text can be looked up again.
    struct Localized {
        std::function<void(const QString &)> set;
        QString key;
    };

    QWidget *settingsCard(const QString &titleKey, const QList<QWidget *> &rows, QList<QWidget *> *dividers = nullptr);
    QWidget *settingRow(const QString &titleKey, const QString &subtitleKey, QWidget *trailing,
                        TextBlock **subtitleOut = nullptr);
    // Sets a picker up in the screen's look (a new plain one unless one is given).
    QComboBox *picker(QComboBox *box = nullptr);
    ToggleSwitch *boundSwitch(std::function<void(bool)> write);
    void localize(std::function<void(const QString &)> set, const QString &key);

    void retranslate();
    void refreshSettings();
    void refreshAutoImport();
    void clearCache();
    // The cache button's label, cross-faded over fadeMs (0: at once).
    void setCacheCleared(bool cleared, int fadeMs = 0);

    AppSettings &m_settings;
    SettingsModel &m_model;
    Localization &m_loc;
    bool m_cacheCleared = false;

    QList<Localized> m_localized;
    QScrollArea *m_scroll = nullptr;
    LanguageSwitcher *m_languageSwitcher = nullptr;
    StyledButton *m_cacheButton = nullptr;
    ToggleSwitch *m_autoImportSwitch = nullptr;
    QWidget *m_folderRow = nullptr;
    QWidget *m_folderDivider = nullptr;
    TextBlock *m_folderPath = nullptr;
    StyledButton *m_folderButton = nullptr;
    SegmentedControl *m_theme = nullptr;
    QComboBox *m_format = nullptr;
    QComboBox *m_bitrate = nullptr;
    QGraphicsOpacityEffect *m_bitrateOpacity = nullptr;
    QComboBox *m_sampleRate = nullptr;
    QComboBox *m_channels = nullptr;
    QComboBox *m_parallelism = nullptr;
    ToggleSwitch *m_preserveMetadata = nullptr;
    ToggleSwitch *m_preserveArtwork = nullptr;
    ToggleSwitch *m_preserveFolderStructure = nullptr;
};

} // namespace qv
