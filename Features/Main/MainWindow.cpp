/*
 * Builds the main window and decides when it may close. The constructor puts in the File menu, the
 * root content view and a Ctrl+Q shortcut, hides the menu bar while a splash shows, and sizes and
 * centres the window on the primary screen. closeEvent runs a fixed order of checks. Running
 * conversions are asked about first, and an open unsaved-library question holds the close. Pending
 * library work goes to AppViewModel::prepareToQuit, whose readyToQuit signal closes the window
 * again and whose quitSaveFailed signal opens the unsaved-library question. One flag and two
 * guarded alert pointers carry this state from one close attempt to the next.
 */
#include "Features/Main/MainWindow.h"

#include "UI/FocusRing.h"

#include "App/AppSettings.h"
#include "App/AppViewModel.h"
#include "Features/Main/ContentView.h"
#include "Core/Models/ConversionSettings.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Platform/Text.h"
#include "UI/Alerts.h"
#include "UI/ChangeEvents.h"
#include "Core/Localization/Localization.h"
#include "UI/ServiceTexts.h"

#include <QAction>
#include <QCloseEvent>
#include <QShortcut>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace qv {

namespace {
// Localization key of the menu title; the same key is looked up again on every language change.
const QString kFileMenuKey = QStringLiteral("Файл");
} // namespace

QMenu *buildFileMenu(AppViewModel &appState, Localization &loc, QWidget *parent)
{
    auto *menu = new QMenu(loc.text(kFileMenuKey), parent);
    menu->setObjectName(QStringLiteral("fileMenu"));
    // Only the title follows the language; the action's text below is a literal and stays as it
    // is.
    onLanguageChange(menu, [menu, &loc] { menu->setTitle(loc.text(kFileMenuKey)); });
    QAction *add = menu->addAction(QStringLiteral("Add Audio Files…"));
    add->setObjectName(QStringLiteral("addAudioFilesAction"));
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // The action only sets the importer-presented flag on the app state and opens nothing itself;
    // appState is captured by reference, so it must outlive the menu.
    QObject::connect(add, &QAction::triggered, menu, [&appState] { appState.setImporterPresented(true); });
    return menu;
}

MainWindow::MainWindow(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, PlayerViewModel &player,
                       Localization &loc, AppSettings &settings, ImporterPanels &importers, QWidget *parent)
    : QMainWindow(parent), m_appState(appState), m_conversionQueue(conversionQueue), m_loc(loc), m_settings(settings)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvel"));
    // Tab shows where the keyboard focus went, in this window and in its dialogs.
    FocusRing::install();
    m_fileMenu = buildFileMenu(appState, loc, this);
    menuBar()->addMenu(m_fileMenu);
    m_content = new ContentView(appState, conversionQueue, player, loc, importers, this);
    setCentralWidget(m_content);
    // Ctrl+Q goes through close(), so it meets the same checks in closeEvent as a close from the
    // window frame.
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setObjectName(QStringLiteral("quitShortcut"));
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    // Closed again once the work that held the close back is saved.
    connect(&appState, &AppViewModel::readyToQuit, this, &QWidget::close, Qt::QueuedConnection);
    // A save that fails during the quit becomes the question about quitting unsaved, with the
    // failure cause passed along.
    connect(&appState, &AppViewModel::quitSaveFailed, this, &MainWindow::askToQuitUnsaved);
    // The splash fills the window alone: the menu bar shows once it has gone. Its command is
    // the window's too, so Ctrl+O works before that.
    addActions(m_fileMenu->actions());
    if (m_content->showSplash()) {
        menuBar()->hide();
        connect(m_content, &ContentView::splashFinished, this, [this] { menuBar()->show(); });
    }
    // Set explicitly, the minimum is the window's own: the screens below are laid out so that
    // none of them asks for more.
    setMinimumSize(minimumWindowSize);

    // Without a primary screen the area falls back to the preferred size at the origin, so the
    // window opens at 1440 × 900 at (0, 0).
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), preferredWindowSize);
    const QSize size = openingSize(available.size());
    resize(size);
    // Centred in the available area: on a 1280 × 800 area the window fills it from its top-left;
    // on an 800 × 600 area it is raised to 980 × 620 and the offsets become (−90, −10), spilling
    // equally past each edge.
    move(available.topLeft() + QPoint((available.width() - size.width()) / 2, (available.height() - size.height()) / 2));
}

QAction *MainWindow::addAudioFilesAction() const
{
    // Looked up by object name among the menu's descendants; null if no action has that name.
    return m_fileMenu->findChild<QAction *>(QStringLiteral("addAudioFilesAction"));
}

QSize MainWindow::openingSize(const QSize &available)
{
    // The preferred size is capped by the available area in each dimension, then raised to the
    // minimum: 1920 × 1080 gives 1440 × 900, 1280 × 800 gives 1280 × 800, and 800 × 600 gives 980
    // × 620.
    return preferredWindowSize.boundedTo(available).expandedTo(minimumWindowSize);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // These checks run in this order on every close attempt. Once the user has agreed to stop the
    // conversions, this first check is skipped, so the next attempt goes on to the save checks.
    if (m_conversionQueue.hasActiveJobs() && !m_conversionsStopAgreed) {
        // Quitting ends every conversion with its unfinished file: asked first.
        event->ignore();
        askToStopConversions();
        return;
    }
    if (m_unsavedLibraryAlert) {
        // The question about the unsaved library is open: it decides.
        event->ignore();
        return;
    }
    if (m_appState.hasWorkToSave()) {
        // Not now: the event loop keeps running (the window repaints, the work goes on) and
        // the close comes again with readyToQuit.
        event->ignore();
        m_appState.prepareToQuit();
        return;
    }
    // Nothing holds the close back, so the base class accepts it.
    QMainWindow::closeEvent(event);
}

void MainWindow::bringForward()
{
    // Only the minimised bit is cleared. Other state bits, such as maximised, are kept, and active
    // is added.
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::askToStopConversions()
{
    // One question at a time: a repeated close while it is open adds nothing.
    if (m_stopConversionsAlert)
        return;
    // Counts the jobs in queued, preparing or converting status for the message; jobs in any other
    // status are left out.
    qint64 running = 0;
    for (const ConversionJob &job : m_conversionQueue.jobs()) {
        if (job.status == ConversionJob::Status::queued || job.status == ConversionJob::Status::preparing
            || job.status == ConversionJob::Status::converting)
            ++running;
    }
    auto *alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("stopConversionsAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(m_loc.text(QStringLiteral("Идёт конвертация")));
    setAlertMessage(*alert, qv::fillPlaceholders(m_loc.text(QStringLiteral(
                                                     "Конвертаций ещё не завершено: %d. Если выйти сейчас, они будут "
                                                     "прерваны, а их файлы не будут созданы.")),
                                                 {running}));
    QPushButton *quitButton = alert->addButton(m_loc.text(QStringLiteral("Прервать и выйти")), QMessageBox::ActionRole);
    quitButton->setObjectName(QStringLiteral("stopConversionsQuitButton"));
    QPushButton *stayButton = alert->addButton(m_loc.text(QStringLiteral("Не выходить")), QMessageBox::RejectRole);
    stayButton->setObjectName(QStringLiteral("stopConversionsStayButton"));
    // styleAlert gets the quit button, but the default and the escape button are the stay button.
    // The quit button's auto-default is turned off so Enter does not pick it.
    styleAlert(*alert, quitButton);
    quitButton->setAutoDefault(false);
    alert->setDefaultButton(stayButton);
    alert->setEscapeButton(stayButton);
    m_stopConversionsAlert = alert;
    // finished fires on any dismissal. Only a click on the quit button sets the agreement, cancels
    // every conversion and closes again, and that close now passes the first check. The guard
    // pointer needs no reset, because the QPointer clears once the deferred deletion runs.
    connect(alert, &QDialog::finished, this, [this, alert, quitButton] {
        alert->deleteLater();
        if (alert->clickedButton() != quitButton)
            return;
        m_conversionsStopAgreed = true;
        m_conversionQueue.cancelAll();
        close();
    });
    alert->open();
}

void MainWindow::askToQuitUnsaved(const QString &cause)
{
    // Guarded like the conversion question. closeEvent also ignores every close while this alert
    // is set.
    if (m_unsavedLibraryAlert)
        return;
    auto *alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("unsavedLibraryAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(m_loc.text(QStringLiteral("Библиотека не сохранена")));
    setAlertMessage(*alert, qv::fillPlaceholders(
                                m_loc.text(QStringLiteral("Не удалось сохранить библиотеку: %@. Если выйти сейчас, "
                                                          "последние изменения библиотеки будут потеряны.")),
                                {localizedServiceText(m_loc, cause, m_appState.saveFailureServiceMessages())}));
    QPushButton *quitButton = alert->addButton(m_loc.text(QStringLiteral("Выйти без сохранения")), QMessageBox::ActionRole);
    quitButton->setObjectName(QStringLiteral("unsavedLibraryQuitButton"));
    QPushButton *stayButton = alert->addButton(m_loc.text(QStringLiteral("Не выходить")), QMessageBox::RejectRole);
    stayButton->setObjectName(QStringLiteral("unsavedLibraryStayButton"));
    styleAlert(*alert, quitButton);
    quitButton->setAutoDefault(false);
    alert->setDefaultButton(stayButton);
    alert->setEscapeButton(stayButton);
    m_unsavedLibraryAlert = alert;
    connect(alert, &QDialog::finished, this, [this, alert, quitButton] {
        alert->deleteLater();
        // Cleared at once rather than at the deferred deletion, so a close that follows
        // quitWithoutSaving is not ignored by closeEvent's open-question check.
        m_unsavedLibraryAlert = nullptr;
        if (alert->clickedButton() == quitButton) {
            // Quitting without saving is left to the app state; this window does not close here
            // itself.
            m_appState.quitWithoutSaving();
            return;
        }
        // Staying cancels the quit and forgets the conversion agreement, so the next close asks
        // about running conversions again.
        m_appState.cancelQuit();
        m_conversionsStopAgreed = false;
    });
    alert->open();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The appearance is applied on the first show only; later show events, such as one from
    // bringForward after minimising, skip it.
    if (!m_appeared) {
        m_appeared = true;
        m_settings.applyAppearance();
    }
}

} // namespace qv
