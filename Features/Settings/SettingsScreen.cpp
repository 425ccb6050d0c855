/*
 * Exposes the library view model and the conversion queue through the SettingsModel interface,
 * with every call forwarded unchanged, and builds the settings screen over that adapter.
 */
#include "Features/Settings/SettingsScreen.h"

#include "App/AppViewModel.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Settings/SettingsView.h"

namespace qv {

AppStateSettingsModel::AppStateSettingsModel(AppViewModel &viewModel, ConversionQueueViewModel &queue,
                                             QObject *parent)
    : SettingsModel(parent), m_viewModel(viewModel), m_queue(queue)
{
    // A signal-to-signal relay: each auto-import change in the library view model reaches the
    // screen as SettingsModel::autoImportChanged.
    connect(&m_viewModel, &AppViewModel::autoImportChanged, this, &SettingsModel::autoImportChanged);
}

bool AppStateSettingsModel::autoImportEnabled() const
{
    return m_viewModel.autoImportEnabled();
}

std::optional<QUrl> AppStateSettingsModel::autoImportFolderURL() const
{
    return m_viewModel.autoImportFolderURL();
}

void AppStateSettingsModel::setAutoImport(bool enabled)
{
    m_viewModel.setAutoImport(enabled);
}

void AppStateSettingsModel::chooseAutoImportFolder()
{
    m_viewModel.chooseAutoImportFolder();
}

void AppStateSettingsModel::setSelectedTargetFormat(ConversionSettings::OutputFormat format)
{
    m_queue.setSelectedTargetFormat(format);
}

QWidget *makeSettingsScreen(AppViewModel &viewModel, ConversionQueueViewModel &queue, QWidget *parent)
{
    // The model is created without a parent because the view that will own it needs the model to
    // be built. The view takes ownership just below, so the model is deleted together with the
    // screen.
    auto *model = new AppStateSettingsModel(viewModel, queue);
    auto *view = new SettingsView(queue.settings(), *model, Localization::shared(), parent);
    model->setParent(view);
    return view;
}

} // namespace qv
