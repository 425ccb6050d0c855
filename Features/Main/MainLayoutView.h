#pragma once

#include "Core/Models/Navigation.h"
#include "Features/Library/RenameFolderSheet.h"
#include "UI/PresentedDialog.h"
#include "UI/Theme.h"

#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;
class Localization;
class AppViewModelSidebarModel;
class PlayerViewModel;
class SidebarView;

// Holds one widget and gives it the whole of its own rectangle. Along an axis it follows, the
// host takes the widget's own size (a fixed size, else its size hint); along the others it takes
// whatever its layout gives, and the widget's minimum size there is not passed on, so no screen
// can raise the window's minimum.
class SlotHost : public QWidget {
    Q_OBJECT
public:
    enum Follow { followNone = 0, followWidth = 1, followHeight = 2 };

    explicit SlotHost(int follow, QWidget *parent = nullptr);

    // Takes ownership; the previous content is hidden and deleted on a later turn (it may be
    // the sender of the change that replaced it).
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    // Fills the host with a colour token before the content paints (none: transparent).
    void setBackground(std::optional<Theme::ColorToken> token) { m_background = token; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int ownWidth() const;
    int ownHeight() const;
    void updatePolicy();

    int m_follow;
    QPointer<QWidget> m_content;
    std::optional<Theme::ColorToken> m_background;
};

// The window's working surface: sidebar | divider | section screen | divider | inspector, and
// under that row a divider and the player bar across the whole width. The section screen
// follows AppViewModel::selectedSection. Each section is its own screen, built when the section
// is entered and dropped when it is left; the library and every folder are separate sections
// for that rule, except that going from one folder to another keeps the screen (and its search
// text) and only points it at the new folder. The layout also presents the two folder dialogs
// the sidebar asks for: the delete-folder alert and the rename-folder sheet.
class MainLayoutView : public QWidget {
    Q_OBJECT
public:
    MainLayoutView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, PlayerViewModel &player,
                   Localization &loc, QWidget *parent = nullptr);
    ~MainLayoutView() override;

    SidebarView *sidebar() const { return m_sidebar; }
    QWidget *inspector() const { return m_inspectorHost->content(); }
    QWidget *playerBar() const { return m_playerHost->content(); }
    // The screen of the current section.
    QWidget *sectionScreen() const { return m_contentHost->content(); }
    QWidget *contentArea() const { return m_contentHost; }
    Navigation::Kind branch() const { return m_branch; }

    // The open dialogs, or null.
    QMessageBox *deleteAlert() const;
    RenameFolderSheet *renameSheet() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showSection();
    QMessageBox *presentDeleteAlert(const QUrl &folder, const PresentedDialog::Closed &closed);
    void retranslateDeleteAlert(QMessageBox *alert);
    RenameFolderSheet *presentRenameSheet(const PresentedDialog::Closed &closed);

    AppViewModel &m_appState;
    ConversionQueueViewModel &m_conversionQueue;
    Localization &m_loc;
    std::unique_ptr<AppViewModelSidebarModel> m_sidebarModel;
    SidebarView *m_sidebar = nullptr;
    SlotHost *m_contentHost = nullptr;
    SlotHost *m_inspectorHost = nullptr;
    SlotHost *m_playerHost = nullptr;
    Navigation::Kind m_branch = Navigation::Kind::library;
    std::optional<QUrl> m_folder;

    PresentedDialog *m_deleteAlertPresentation = nullptr;
    PresentedDialog *m_renameSheetPresentation = nullptr;
};

} // namespace qv
