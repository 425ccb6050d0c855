#include "Features/Main/ContentView.h"

#include "App/AppViewModel.h"
#include "UI/FileImporters.h"
#include "Features/Main/MainLayoutView.h"
#include "UI/PresentedDialog.h"
#include "Features/Splash/SplashView.h"
#include "UI/FontWarmup.h"
#include "UI/Theme.h"

#include <QDialog>
#include <QResizeEvent>

namespace qv {

ContentView::ContentView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, PlayerViewModel &player,
                         Localization &loc, ImporterPanels &importers, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_importers(importers)
{
    setObjectName(QStringLiteral("contentView"));
    // Both layers are laid out by hand: the splash covers the layout exactly, and neither
    // passes its minimum size on to the window.
    m_layout = new MainLayoutView(appState, conversionQueue, player, loc, this);
    m_splash = new SplashView(loc, [this] { removeSplash(); }, this);
    m_splash->raise();
    // While the splash runs, the fonts of the library's table are made ready in small steps,
    // so its first paint does not load and shape them in one long turn.
    warmUpFontsInSteps(m_splash, {Theme::font(13, QFont::Normal), Theme::font(13, QFont::DemiBold),
                                  Theme::font(13, QFont::Medium), Theme::font(11, QFont::Normal),
                                  Theme::font(10, QFont::DemiBold)});
    // Only a confirmed choice reaches the view model; a chooser closed because its flag was
    // lowered elsewhere is a cancel.
    m_audioPresentation = new PresentedDialog(
        &appState, &AppViewModel::presentationChanged,
        {.isPresented = [&appState] { return appState.isImporterPresented(); },
         .clear = [&appState] { appState.setImporterPresented(false); },
         .open = [this](const PresentedDialog::Closed &closed) {
             return m_importers.openAudioImporter(this, [this, closed](std::optional<QList<QUrl>> chosen) {
                 if (closed() && chosen)
                     m_appState.handleFileImport(AppViewModel::FileImporterResult{*chosen, std::nullopt});
             });
         }},
        this);
    m_artworkPresentation = new PresentedDialog(
        &appState, &AppViewModel::presentationChanged,
        {.isPresented = [&appState] { return appState.isArtworkImporterPresented(); },
         .clear = [&appState] { appState.setArtworkImporterPresented(false); },
         .open = [this](const PresentedDialog::Closed &closed) {
             return m_importers.openArtworkImporter(this, [this, closed](std::optional<QList<QUrl>> chosen) {
                 if (closed() && chosen)
                     m_appState.handleArtworkImport(AppViewModel::FileImporterResult{*chosen, std::nullopt});
             });
         }},
        this);
}

ContentView::~ContentView()
{
    // An importer still open must not report into a view that is going: the bindings go first,
    // so its close changes nothing.
    const QPointer<QDialog> audio = m_audioPresentation->dialog();
    const QPointer<QDialog> artwork = m_artworkPresentation->dialog();
    delete m_audioPresentation;
    delete m_artworkPresentation;
    delete audio.data();
    delete artwork.data();
}

QDialog *ContentView::audioImporter() const
{
    return m_audioPresentation->dialog();
}

QDialog *ContentView::artworkImporter() const
{
    return m_artworkPresentation->dialog();
}

void ContentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_layout->setGeometry(rect());
    if (m_splash)
        m_splash->setGeometry(rect());
}

void ContentView::removeSplash()
{
    if (!m_showSplash)
        return;
    m_showSplash = false;
    if (SplashView *splash = m_splash) {
        m_splash = nullptr;
        splash->hide();
        // Its own timer called us: it goes once that call has returned.
        splash->deleteLater();
    }
    emit splashFinished();
}

} // namespace qv
