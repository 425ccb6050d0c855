/*
 * Adapts AppViewModel to the DuplicatesModel interface by forwarding reads and the trash call, and
 * relaying its group and library-error signals. makeDuplicatesScreen builds the view over this
 * adapter, then reparents the adapter to the view so both are deleted together.
 */
#include "Features/Duplicates/DuplicatesScreen.h"

#include "App/AppViewModel.h"
#include "Features/Duplicates/DuplicatesView.h"

namespace qv {

AppStateDuplicatesModel::AppStateDuplicatesModel(AppViewModel &viewModel, QObject *parent)
    : DuplicatesModel(parent), m_viewModel(viewModel)
{
    connect(&m_viewModel, &AppViewModel::duplicateGroupsChanged, this, &DuplicatesModel::duplicateGroupsChanged);
    // A library error change is relayed as presentedErrorChanged; presentedError() reports that
    // error only while the view model marks it as presented.
    connect(&m_viewModel, &AppViewModel::libraryErrorChanged, this, &DuplicatesModel::presentedErrorChanged);
}

QList<DuplicateGroup> AppStateDuplicatesModel::duplicateGroups() const
{
    return m_viewModel.duplicateGroups();
}

void AppStateDuplicatesModel::moveTrackToTrash(const QUuid &trackId)
{
    m_viewModel.moveTrackToTrash(trackId);
}

QString AppStateDuplicatesModel::presentedError() const
{
    return m_viewModel.isLibraryErrorPresented() ? m_viewModel.libraryErrorMessage() : QString();
}

ServiceMessages AppStateDuplicatesModel::presentedErrorServiceMessages() const
{
    return m_viewModel.isLibraryErrorPresented() ? m_viewModel.libraryErrorServiceMessages() : ServiceMessages{};
}

void AppStateDuplicatesModel::dismissError()
{
    m_viewModel.setLibraryErrorPresented(false);
}

QWidget *makeDuplicatesScreen(AppViewModel &viewModel, QWidget *parent)
{
    // The adapter is made without a parent because the view that will own it does not exist yet.
    auto *model = new AppStateDuplicatesModel(viewModel);
    auto *view = new DuplicatesView(*model, Localization::shared(), parent);
    model->setParent(view);
    return view;
}

} // namespace qv
