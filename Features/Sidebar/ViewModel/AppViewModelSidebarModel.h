#pragma once

#include "Core/Library/LibraryFolderTree.h"
#include "Features/Sidebar/ViewModel/SidebarModel.h"

namespace qv {

class AppViewModel;

// The sidebar's view of the library view model: reads and writes go straight through, and
// every change signal of the fields the sidebar shows becomes one changed().
class AppViewModelSidebarModel : public SidebarModel {
    Q_OBJECT
public:
    explicit AppViewModelSidebarModel(AppViewModel &viewModel, QObject *parent = nullptr);

    Navigation selectedSection() const override;
    void setSelectedSection(const Navigation &section) override;

    QList<SidebarFolderNode> folderTree() const override;
    std::optional<QString> folderAlias(const QUrl &url) const override;
    QList<qsizetype> duplicateGroupSizes() const override;

    void setFolderToRename(const QUrl &url) override;
    void setNewFolderName(const QString &name) override;
    void setShowingRenameSheet(bool showing) override;
    void setFolderToDelete(const QUrl &url) override;
    void setShowingDeleteAlert(bool showing) override;

private:
    AppViewModel &m_viewModel;
    // The view model's tree as last converted, and the conversion: the same tree is handed out
    // (shared) until the view model holds another one.
    mutable QList<LibraryFolderNode> m_convertedFrom;
    mutable QList<SidebarFolderNode> m_tree;
};

} // namespace qv
