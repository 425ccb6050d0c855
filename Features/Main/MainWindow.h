#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSize>

class QAction;
class QMenu;

namespace qv {

class AppSettings;
class AppViewModel;
class ConversionQueueViewModel;
class Localization;
class ContentView;
class ImporterPanels;
class PlayerViewModel;

// The File menu: one command, "Add Audio Files…" with Ctrl+O, which raises the audio importer's
// flag. The command's text is the same in every language; the menu's title follows the language.
QMenu *buildFileMenu(AppViewModel &appState, Localization &loc, QWidget *parent);

// The application's one window: the system frame, the title "Quorvel", the File menu and the
// root view. It cannot be made smaller than 980 × 620 and opens at 1440 × 900, or at the
// screen's available size when that is smaller, centred. The stored appearance is applied when
// it is first shown. Closing it (also with Ctrl+Q) while the library has work to save lets
// that work finish and be saved first: the window stays, live, and closes once it is done.
// While conversions run, a close asks first whether to stop them; a library that cannot be
// saved at the close is asked about too (quit without saving, or stay).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{980, 620};
    static constexpr QSize preferredWindowSize{1440, 900};

    MainWindow(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, PlayerViewModel &player,
               Localization &loc, AppSettings &settings, ImporterPanels &importers, QWidget *parent = nullptr);

    ContentView *contentView() const { return m_content; }
    QMenu *fileMenu() const { return m_fileMenu; }
    QAction *addAudioFilesAction() const;

    // The opening size for a screen whose available area is `available`.
    static QSize openingSize(const QSize &available);

    // Shows the window, restored when minimised, above the others and active: a later start
    // on the same profile asks for it.
    void bringForward();

    // The open close-time questions, or null: stop the running conversions, or quit with the
    // library unsaved.
    QMessageBox *stopConversionsAlert() const { return m_stopConversionsAlert; }
    QMessageBox *unsavedLibraryAlert() const { return m_unsavedLibraryAlert; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void askToStopConversions();
    void askToQuitUnsaved(const QString &cause);

    AppViewModel &m_appState;
    ConversionQueueViewModel &m_conversionQueue;
    Localization &m_loc;
    AppSettings &m_settings;
    QPointer<QMessageBox> m_stopConversionsAlert;
    QPointer<QMessageBox> m_unsavedLibraryAlert;
    // The user agreed to stop the running conversions for this close.
    bool m_conversionsStopAgreed = false;
    ContentView *m_content = nullptr;
    QMenu *m_fileMenu = nullptr;
    bool m_appeared = false;
};

} // namespace qv
