#include "Features/Main/MainWindow.h"

#include "UI/FocusRing.h"

#include "App/AppSettings.h"
#include "App/AppViewModel.h"
#include "Features/Main/ContentView.h"
#include "UI/ChangeEvents.h"
#include "UI/Localization/Localization.h"

#include <QAction>
#include <QCloseEvent>
#include <QShortcut>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>

namespace qv {

namespace {
const QString kFileMenuKey = QStringLiteral("Файл");
} // namespace

QMenu *buildFileMenu(AppViewModel &appState, Localization &loc, QWidget *parent)
{
    auto *menu = new QMenu(loc.text(kFileMenuKey), parent);
    menu->setObjectName(QStringLiteral("fileMenu"));
    onLanguageChange(menu, [menu, &loc] { menu->setTitle(loc.text(kFileMenuKey)); });
    QAction *add = menu->addAction(QStringLiteral("Add Audio Files…"));
    add->setObjectName(QStringLiteral("addAudioFilesAction"));
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QObject::connect(add, &QAction::triggered, menu, [&appState] { appState.setImporterPresented(true); });
    return menu;
}

MainWindow::MainWindow(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, PlayerViewModel &player,
                       Localization &loc, AppSettings &settings, ImporterPanels &importers, QWidget *parent)
    : QMainWindow(parent), m_appState(appState), m_settings(settings)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvel"));
    // Tab shows where the keyboard focus went, in this window and in its dialogs.
    FocusRing::install();
    m_fileMenu = buildFileMenu(appState, loc, this);
    menuBar()->addMenu(m_fileMenu);
    m_content = new ContentView(appState, conversionQueue, player, loc, importers, this);
    setCentralWidget(m_content);
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setObjectName(QStringLiteral("quitShortcut"));
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    // Closed again once the work that held the close back is saved.
    connect(&appState, &AppViewModel::readyToQuit, this, &QWidget::close, Qt::QueuedConnection);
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

    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), preferredWindowSize);
    const QSize size = openingSize(available.size());
    resize(size);
    move(available.topLeft() + QPoint((available.width() - size.width()) / 2, (available.height() - size.height()) / 2));
}

QAction *MainWindow::addAudioFilesAction() const
{
    return m_fileMenu->findChild<QAction *>(QStringLiteral("addAudioFilesAction"));
}

QSize MainWindow::openingSize(const QSize &available)
{
    return preferredWindowSize.boundedTo(available).expandedTo(minimumWindowSize);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_appState.hasWorkToSave()) {
        // Not now: the event loop keeps running (the window repaints, the work goes on) and
        // the close comes again with readyToQuit.
        event->ignore();
        m_appState.prepareToQuit();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        m_settings.applyAppearance();
    }
}

} // namespace qv
