#pragma once

#include "Features/Splash/SplashView.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;
class Localization;
class ImporterPanels;
class MainLayoutView;
class PlayerViewModel;
class PresentedDialog;

// The window's content: the main layout, always present and never rebuilt, with the launch
// splash laid over it until the splash has finished, then removed. It also presents the two
// file importers whenever the view model raises their flags, and lowers a flag when its
// importer closes; only a confirmed choice reaches the view model.
class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, PlayerViewModel &player,
                Localization &loc, ImporterPanels &importers, QWidget *parent = nullptr);
    ~ContentView() override;

    MainLayoutView *mainLayout() const { return m_layout; }
    // Null once the splash has gone.
    SplashView *splash() const { return m_splash; }
    bool showSplash() const { return m_showSplash; }

    // The open importers, or null.
    QDialog *audioImporter() const;
    QDialog *artworkImporter() const;

signals:
    // The splash has run its course and is gone.
    void splashFinished();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void removeSplash();

    AppViewModel &m_appState;
    ImporterPanels &m_importers;
    MainLayoutView *m_layout = nullptr;
    QPointer<SplashView> m_splash;
    bool m_showSplash = true;
    PresentedDialog *m_audioPresentation = nullptr;
    PresentedDialog *m_artworkPresentation = nullptr;
};

} // namespace qv
