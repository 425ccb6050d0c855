/*
 * A test double of SidebarModel: its getters return public fields that a test sets directly, and
 * its setters store the value and append an entry to log, so a test can check which writes the
 * sidebar made and in what order. Only setSelectedSection and publish emit changed(). The other
 * setters stay silent, so a view picks up new tree, alias or group data only when the test
 * publishes.
 */
#pragma once

#include "Platform/FileUrl.h"
#include "Features/Sidebar/ViewModel/SidebarModel.h"

#include <QHash>
#include <QStringList>

namespace qv::test {

// The sidebar's view of the application state, held in plain fields. Every write is logged
// ("section", "folderToRename <url>", "newFolderName <name>", …) in order.
class FakeSidebarModel : public SidebarModel {
public:
    Navigation selectedSection() const override { return section; }
    void setSelectedSection(const Navigation &s) override
    {
        section = s;
        log << QStringLiteral("section");
        emit changed();
    }
    QList<SidebarFolderNode> folderTree() const override { return tree; }
    // The alias is looked up by the URL's urlText form, so a key inserted as urlText(folder(...))
    // matches. An absent key gives nullopt, not an empty name, and the sidebar then falls back to
    // the folder's own name.
    std::optional<QString> folderAlias(const QUrl &url) const override
    {
        const auto it = aliases.constFind(urlText(url));
        if (it == aliases.constEnd())
            return std::nullopt;
        return *it;
    }
    QList<qsizetype> duplicateGroupSizes() const override { return groups; }
    void setFolderToRename(const QUrl &url) override
    {
        folderToRename = url;
        log << QStringLiteral("folderToRename ") + urlText(url);
    }
    void setNewFolderName(const QString &name) override
    {
        newFolderName = name;
        log << QStringLiteral("newFolderName ") + name;
    }
    void setShowingRenameSheet(bool showing) override
    {
        showingRenameSheet = showing;
        log << QStringLiteral("showingRenameSheet");
    }
    void setFolderToDelete(const QUrl &url) override
    {
        folderToDelete = url;
        log << QStringLiteral("folderToDelete ") + urlText(url);
    }
    void setShowingDeleteAlert(bool showing) override
    {
        showingDeleteAlert = showing;
        log << QStringLiteral("showingDeleteAlert");
    }

    // Replaces the state the way the view model publishes: fields first, then changed().
    void publish() { emit changed(); }

    Navigation section;
    QList<SidebarFolderNode> tree;
    QHash<QString, QString> aliases;
    QList<qsizetype> groups;
    QUrl folderToRename;
    QString newFolderName;
    bool showingRenameSheet = false;
    QUrl folderToDelete;
    bool showingDeleteAlert = false;
    QStringList log;
};

} // namespace qv::test
