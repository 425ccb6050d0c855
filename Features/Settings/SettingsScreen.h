#pragma once

#include "Features/Settings/SettingsModel.h"

class QWidget;

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;

// The settings screen's view of the application state: the auto-import fields and calls go
// straight to the library view model (its change signal is passed on), and the target format
// to the conversion queue. Nothing is held here.
class AppStateSettingsModel : public SettingsModel {
    Q_OBJECT
public:
    AppStateSettingsModel(AppViewModel &viewModel, ConversionQueueViewModel &queue, QObject *parent = nullptr);

    bool autoImportEnabled() const override;
    std::optional<QUrl> autoImportFolderURL() const override;
    void setAutoImport(bool enabled) override;
    void chooseAutoImportFolder() override;
    void setSelectedTargetFormat(ConversionSettings::OutputFormat format) override;

private:
    AppViewModel &m_viewModel;
    ConversionQueueViewModel &m_queue;
};

// The settings screen over the queue's settings object (the shared one in the application),
// the library view model, the queue and the shared localization. Its theme control writes the
// settings' appearance, whose installed handler restyles the application at once; its cache
// button empties the row caches. The binding lives as long as the screen.
QWidget *makeSettingsScreen(AppViewModel &viewModel, ConversionQueueViewModel &queue, QWidget *parent = nullptr);

} // namespace qv
