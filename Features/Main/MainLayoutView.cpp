/*
 * Lays out the window as a row of sidebar, content area and inspector above the player bar,
 * separated by dividers. Each part sits in a SlotHost that fixes its size along the axes it
 * follows to its content's own size. The content area shows a screen for the view model's selected
 * section: showSection rebuilds it only when the section's kind changes and only retargets the
 * library screen when just the folder changes. Two PresentedDialog bindings open the delete-folder
 * alert and the rename sheet while the view model's flags are raised, and a choice reaches the
 * view model only when the dialog closed normally.
 */
#include "Features/Main/MainLayoutView.h"

#include "App/AppViewModel.h"
#include "Features/Library/RenameFolderSheet.h"
#include "Features/Main/MainLayoutSlots.h"
#include "UI/Alerts.h"
#include "Features/Sidebar/ViewModel/AppViewModelSidebarModel.h"
#include "UI/ChangeEvents.h"
#include "Core/Localization/Localization.h"
#include "UI/Divider.h"
#include "Features/Sidebar/Sidebar.h"

#include <QBoxLayout>
#include <QEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

namespace qv {

// --- SlotHost ---

SlotHost::SlotHost(int follow, QWidget *parent) : QWidget(parent), m_follow(follow)
{
    // Applied at once, so an empty host starts at width or height zero along the axes it follows.
    updatePolicy();
}

void SlotHost::setContent(QWidget *content)
{
    // Setting the current content again must do nothing, or the widget would be hidden and deleted
    // while still held.
    if (content == m_content)
        return;
    // The old content is hidden now but deleted only once control is back in the event loop, so a
    // call running inside it can still return.
    if (QWidget *old = m_content) {
        old->hide();
        old->deleteLater();
    }
    m_content = content;
    if (content) {
        // The host takes the content as its child and sizes it by hand to cover it; there is no
        // layout in between.
        content->setParent(this);
        content->setGeometry(rect());
        content->show();
    }
    // The new content may have other sizes, so the fixed sizes are set again and the enclosing
    // layout is told.
    updatePolicy();
    updateGeometry();
}

int SlotHost::ownWidth() const
{
    if (!m_content)
        return 0;
    // Content fixed along this axis gives exactly that size; otherwise its size hint, never below
    // its minimum (hint 200 and minimum 240 give 240).
    if (m_content->minimumWidth() == m_content->maximumWidth())
        return m_content->minimumWidth();
    return std::max(m_content->sizeHint().width(), m_content->minimumWidth());
}

int SlotHost::ownHeight() const
{
    if (!m_content)
        return 0;
    if (m_content->minimumHeight() == m_content->maximumHeight())
        return m_content->minimumHeight();
    return std::max(m_content->sizeHint().height(), m_content->minimumHeight());
}

void SlotHost::updatePolicy()
{
    // A followed axis is fixed to the content's own size; an unfollowed one expands and drops its
    // minimum, so the row's other parts decide it.
    const bool width = m_follow & followWidth;
    const bool height = m_follow & followHeight;
    setSizePolicy(width ? QSizePolicy::Fixed : QSizePolicy::Expanding,
                  height ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    if (width)
        setFixedWidth(ownWidth());
    else
        setMinimumWidth(0);
    if (height)
        setFixedHeight(ownHeight());
    else
        setMinimumHeight(0);
}

QSize SlotHost::sizeHint() const
{
    // Unfollowed axes report zero, so the host never makes the window bigger along them;
    // minimumSizeHint gives the same.
    return QSize((m_follow & followWidth) ? ownWidth() : 0, (m_follow & followHeight) ? ownHeight() : 0);
}

QSize SlotHost::minimumSizeHint() const
{
    return sizeHint();
}

bool SlotHost::event(QEvent *event)
{
    // The content's size constraints changed (it has no layout above it to tell).
    if (event->type() == QEvent::LayoutRequest)
        updatePolicy();
    return QWidget::event(event);
}

void SlotHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The content always covers the host exactly.
    if (m_content)
        m_content->setGeometry(rect());
}

void SlotHost::paintEvent(QPaintEvent *)
{
    // Without a background token nothing is painted.
    if (!m_background)
        return;
    QPainter p(this);
    p.fillRect(rect(), Theme::color(*m_background));
}

// --- MainLayoutView ---

MainLayoutView::MainLayoutView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue,
                               PlayerViewModel &player, Localization &loc, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_conversionQueue(conversionQueue), m_loc(loc)
{
    setObjectName(QStringLiteral("mainLayout"));
    // The sidebar view reads this model, which the layout owns.
    m_sidebarModel = std::make_unique<AppViewModelSidebarModel>(appState);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The sidebar and inspector keep their own width, the content area follows neither axis and
    // takes the spare width through stretch 1, and the player bar keeps its own height.
    auto *sidebarHost = new SlotHost(SlotHost::followWidth, this);
    m_sidebar = new SidebarView(*m_sidebarModel, loc);
    sidebarHost->setContent(m_sidebar);
    m_contentHost = new SlotHost(SlotHost::followNone, this);
    m_contentHost->setObjectName(QStringLiteral("contentArea"));
    m_contentHost->setBackground(Theme::ColorToken::bgPrimary);
    m_inspectorHost = new SlotHost(SlotHost::followWidth, this);
    // Factories get no parent; setContent puts the widget into its host.
    m_inspectorHost->setContent(MainLayoutSlots::inspector(appState, nullptr));
    row->addWidget(sidebarHost);
    row->addWidget(new Divider(Theme::ColorToken::border, this, Qt::Vertical));
    row->addWidget(m_contentHost, 1);
    row->addWidget(new Divider(Theme::ColorToken::border, this, Qt::Vertical));
    row->addWidget(m_inspectorHost);
    column->addLayout(row, 1);
    column->addWidget(new Divider(Theme::ColorToken::border, this));
    m_playerHost = new SlotHost(SlotHost::followHeight, this);
    m_playerHost->setContent(MainLayoutSlots::playerBar(appState, player, conversionQueue, nullptr));
    column->addWidget(m_playerHost);

    // The first screen is built before the connection is made, so the content area is never empty.
    showSection();
    connect(&appState, &AppViewModel::selectedSectionChanged, this, &MainLayoutView::showSection);
    // An open delete alert is relabelled on a language change; with none open,
    // retranslateDeleteAlert returns at once.
    onLanguageChange(this, [this] { retranslateDeleteAlert(deleteAlert()); });
    // The flags may already be raised when the layout is built.
    m_deleteAlertPresentation = new PresentedDialog(
        &appState, &AppViewModel::folderDialogsChanged,
        {.isPresented = [&appState] { return appState.showingDeleteAlert(); },
         .clear = [&appState] { appState.setShowingDeleteAlert(false); },
         // The alert needs a folder as well as the flag.
         .open = [this](const PresentedDialog::Closed &closed) -> QDialog * {
             // A raised flag with no folder builds no alert.
             const std::optional<QUrl> folder = m_appState.folderToDelete();
             return folder ? presentDeleteAlert(*folder, closed) : nullptr;
         },
         .dismiss = [](QDialog &alert) { alert.done(QDialog::Rejected); }},
        this);
    // This sheet has no dismiss of its own; refresh copies the view model's new name into the open
    // sheet.
    m_renameSheetPresentation = new PresentedDialog(
        &appState, &AppViewModel::folderDialogsChanged,
        {.isPresented = [&appState] { return appState.showingRenameSheet(); },
         .clear = [&appState] { appState.setShowingRenameSheet(false); },
         .open = [this](const PresentedDialog::Closed &closed) { return presentRenameSheet(closed); },
         .refresh = [this](QDialog &sheet) {
             // The cast holds because open only ever builds a RenameFolderSheet.
             static_cast<RenameFolderSheet &>(sheet).setNewName(m_appState.newFolderName());
         }},
        this);
}

QMessageBox *MainLayoutView::deleteAlert() const
{
    // Null while no alert is open; the cast holds because open only builds a QMessageBox.
    return static_cast<QMessageBox *>(m_deleteAlertPresentation->dialog());
}

RenameFolderSheet *MainLayoutView::renameSheet() const
{
    return static_cast<RenameFolderSheet *>(m_renameSheetPresentation->dialog());
}

MainLayoutView::~MainLayoutView() = default;

void MainLayoutView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::Colors::bgBase());
}

void MainLayoutView::showSection()
{
    const Navigation section = m_appState.selectedSection();
    const Navigation::Kind branch = section.kind;
    // Only a folder section carries a URL; every other kind compares as none.
    const std::optional<QUrl> folder = branch == Navigation::Kind::folder ? std::optional<QUrl>(section.folderURL) : std::nullopt;
    // Same kind as the shown screen: nothing is rebuilt, so the library screen keeps its state.
    // Folder A to folder B only retargets; the library to a folder rebuilds, since the kinds
    // differ.
    if (sectionScreen() && branch == m_branch) {
        // From one folder to another: the same screen, told its new folder.
        if (branch == Navigation::Kind::folder && folder != m_folder) {
            m_folder = folder;
            MainLayoutSlots::setLibraryFolder(sectionScreen(), folder);
        }
        return;
    }
    // Recorded before the build, so the next call compares against this screen.
    m_branch = branch;
    m_folder = folder;
    QWidget *screen = nullptr;
    switch (branch) {
    case Navigation::Kind::library:
    case Navigation::Kind::folder:
        screen = MainLayoutSlots::library(m_appState, m_conversionQueue, folder, nullptr);
        break;
    case Navigation::Kind::conversion:
        screen = MainLayoutSlots::conversionQueue(m_conversionQueue, nullptr);
        break;
    case Navigation::Kind::duplicates:
        screen = MainLayoutSlots::duplicates(m_appState, nullptr);
        break;
    case Navigation::Kind::settings:
        screen = MainLayoutSlots::settings(m_appState, m_conversionQueue, nullptr);
        break;
    }
    // The host deletes the previous screen later.
    m_contentHost->setContent(screen);
}

QMessageBox *MainLayoutView::presentDeleteAlert(const QUrl &folder, const PresentedDialog::Closed &closed)
{
    auto *alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("deleteFolderAlert"));
    // The order on screen is the order here: the first two share a role, so no platform layout
    // moves the destructive one before the other.
    QPushButton *removeButton = alert->addButton(QString(), QMessageBox::ActionRole);
    removeButton->setObjectName(QStringLiteral("deleteFolderRemoveButton"));
    // Trash is the button that styleAlert is given.
    QPushButton *trashButton = alert->addButton(QString(), QMessageBox::ActionRole);
    trashButton->setObjectName(QStringLiteral("deleteFolderTrashButton"));
    QPushButton *cancelButton = alert->addButton(QString(), QMessageBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("deleteFolderCancelButton"));
    styleAlert(*alert, trashButton);
    // Return presses the cancel button, also while the Trash button has the focus.
    trashButton->setAutoDefault(false);
    // Return and Escape both end on Cancel.
    alert->setDefaultButton(cancelButton);
    alert->setEscapeButton(cancelButton);
    // Labels are set by the same path that a language change uses; it finds buttons by the object
    // names set above, which must match its table.
    retranslateDeleteAlert(alert);

    // The folder is captured now, so a later change of the view model's folder does not redirect
    // this alert.
    connect(alert, &QDialog::finished, this, [this, alert, folder, removeButton, trashButton, closed] {
        alert->deleteLater();
        // The deletion runs only when closed() reports that the close came from the user.
        if (!closed())
            return; // closed because the flag was lowered elsewhere
        // Cancel, Escape or any other close matches neither action button, so nothing is deleted;
        // Remove passes false, Trash passes true.
        QAbstractButton *clicked = alert->clickedButton();
        if (clicked == removeButton)
            m_appState.deleteFolder(folder, false);
        else if (clicked == trashButton)
            m_appState.deleteFolder(folder, true);
    });
    alert->open();
    return alert;
}

void MainLayoutView::retranslateDeleteAlert(QMessageBox *alert)
{
    if (!alert)
        return;
    // Each button is found by its object name and given the localized text for its key.
    const struct {
        const char *objectName;
        QString key;
    } buttons[] = {
        {"deleteFolderRemoveButton", QStringLiteral("Убрать только из приложения")},
        {"deleteFolderTrashButton", QStringLiteral("Переместить в Корзину")},
        {"deleteFolderCancelButton", QStringLiteral("Отмена")},
    };
    // A button that is not found keeps its text.
    for (const auto &b : buttons)
        if (auto *button = alert->findChild<QPushButton *>(QString::fromLatin1(b.objectName)))
            button->setText(m_loc.text(b.key));
    // The texts last: setting them sizes the alert again, now around the buttons' new labels.
    const QString title = m_loc.text(QStringLiteral("Удалить папку"));
    // The same text serves as window title and main text.
    alert->setWindowTitle(title);
    alert->setText(title);
    // The message line repeats the title.
    setAlertMessage(*alert, title);
}

RenameFolderSheet *MainLayoutView::presentRenameSheet(const PresentedDialog::Closed &closed)
{
    // With no folder set, the sheet is still built, with neither folder nor alias.
    const std::optional<QUrl> folder = m_appState.folderToRename();
    const std::optional<QString> alias = folder ? m_appState.folderAlias(*folder) : std::nullopt;
    auto *sheet = new RenameFolderSheet(
        m_loc, folder, alias, m_appState.newFolderName(),
        [this](const QUrl &url, const QString &name, bool onDisk) { m_appState.renameFolder(url, name, onDisk); },
        this);
    // Each edit goes to the view model as it is typed; the binding's refresh carries a change the
    // other way.
    connect(sheet, &RenameFolderSheet::newNameChanged, this,
            [this](const QString &name) { m_appState.setNewFolderName(name); });
    // The rename itself goes through the callback handed to the sheet; here the sheet is only
    // deleted later and closed() is called on every ending.
    connect(sheet, &QDialog::finished, this, [sheet, closed] {
        sheet->deleteLater();
        closed();
    });
    // open() is window-modal and returns at once; the result comes through finished.
    sheet->open();
    return sheet;
}

} // namespace qv
