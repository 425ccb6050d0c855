#pragma once

#include "Core/Library/LibraryFolderTree.h"
#include "Core/Models/Navigation.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace qv {

// One folder of the library's folder tree; children are already ordered.
struct SidebarFolderNode {
    FolderUrl url; // shared with the library's tree: no URL of its own per folder
    QList<SidebarFolderNode> children;
};

// Exactly what the sidebar and its folder rows read and write of the application state, so
// the widgets can be bound to the library view model by a thin adapter (and to a fake in
// tests). Reads are made at every repaint or rebuild; changed() must be emitted after any of
// them changes. Writes are plain assignments; the folder-dialog fields are set one by one in
// the order the rows need (folder, then name, then the flag that presents the dialog).
class SidebarModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual Navigation selectedSection() const = 0;
    virtual void setSelectedSection(const Navigation &section) = 0;

    // The roots of the folder tree; empty when the library has no folders.
    virtual QList<SidebarFolderNode> folderTree() const = 0;
    // The display name the user gave a folder, if any.
    virtual std::optional<QString> folderAlias(const QUrl &url) const = 0;
    // The number of tracks of each duplicate group, in group order.
    virtual QList<qsizetype> duplicateGroupSizes() const = 0;

    virtual void setFolderToRename(const QUrl &url) = 0;
    virtual void setNewFolderName(const QString &name) = 0;
    virtual void setShowingRenameSheet(bool showing) = 0;
    virtual void setFolderToDelete(const QUrl &url) = 0;
    virtual void setShowingDeleteAlert(bool showing) = 0;

signals:
    void changed();
};

// The count the Duplicates row shows: every group's tracks added up.
qint64 duplicateTrackCount(const QList<qsizetype> &groupSizes);
// A folder's title: its alias, or else its last path component.
QString folderTitle(const SidebarModel &model, const QUrl &url);

} // namespace qv
