/*
 * Adapts the application view model to the sidebar's model interface. Reads and writes forward
 * straight to the view model, and the constructor relays five of its change signals as changed().
 * The folder tree is converted into sidebar nodes and cached, so repeated reads return the same
 * shared list until the view model hands out a different tree. Empty URLs given to the rename and
 * delete setters become std::nullopt.
 */
#include "Features/Sidebar/ViewModel/AppViewModelSidebarModel.h"

#include "App/AppViewModel.h"

namespace qv {

namespace {

// Recursive copy that keeps the order at every level, so the result has the same shape and depth
// as the library tree.
QList<SidebarFolderNode> toSidebar(const QList<LibraryFolderNode> &nodes)
{
    QList<SidebarFolderNode> out;
    out.reserve(nodes.size());
    for (const LibraryFolderNode &node : nodes)
        out.append(SidebarFolderNode{node.url, toSidebar(node.children)});
    return out;
}

// An empty URL clears the field rather than naming a folder.
std::optional<QUrl> optionalUrl(const QUrl &url)
{
    if (url.isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

AppViewModelSidebarModel::AppViewModelSidebarModel(AppViewModel &viewModel, QObject *parent)
    : SidebarModel(parent), m_viewModel(viewModel)
{
    // The folder tree is derived from the library, so a library change may change it.
    for (auto signal : {&AppViewModel::selectedSectionChanged, &AppViewModel::libraryChanged,
                        &AppViewModel::duplicateGroupsChanged, &AppViewModel::folderAliasesChanged,
                        &AppViewModel::folderDialogsChanged})
        connect(&m_viewModel, signal, this, &SidebarModel::changed);
}

Navigation AppViewModelSidebarModel::selectedSection() const
{
    return m_viewModel.selectedSection();
}

void AppViewModelSidebarModel::setSelectedSection(const Navigation &section)
{
    m_viewModel.setSelectedSection(section);
}

QList<SidebarFolderNode> AppViewModelSidebarModel::folderTree() const
{
    const QList<LibraryFolderNode> tree = m_viewModel.folderTree();
    // isSharedWith compares the shared data, not the contents. An equal tree built anew is
    // converted again, while the same tree is returned without work. Holding m_convertedFrom keeps
    // that data alive for the comparison.
    if (!tree.isSharedWith(m_convertedFrom)) {
        m_tree = toSidebar(tree);
        m_convertedFrom = tree;
    }
    return m_tree;
}

std::optional<QString> AppViewModelSidebarModel::folderAlias(const QUrl &url) const
{
    return m_viewModel.folderAlias(url);
}

QList<qsizetype> AppViewModelSidebarModel::duplicateGroupSizes() const
{
    // One size per group, in group order; an empty group list gives an empty list.
    QList<qsizetype> sizes;
    sizes.reserve(m_viewModel.duplicateGroups().size());
    for (const DuplicateGroup &group : m_viewModel.duplicateGroups())
        sizes.append(group.tracks.size());
    return sizes;
}

void AppViewModelSidebarModel::setFolderToRename(const QUrl &url)
{
    m_viewModel.setFolderToRename(optionalUrl(url));
}

void AppViewModelSidebarModel::setNewFolderName(const QString &name)
{
    m_viewModel.setNewFolderName(name);
}

void AppViewModelSidebarModel::setShowingRenameSheet(bool showing)
{
    m_viewModel.setShowingRenameSheet(showing);
}

void AppViewModelSidebarModel::setFolderToDelete(const QUrl &url)
{
    m_viewModel.setFolderToDelete(optionalUrl(url));
}

void AppViewModelSidebarModel::setShowingDeleteAlert(bool showing)
{
    m_viewModel.setShowingDeleteAlert(showing);
}

} // namespace qv
