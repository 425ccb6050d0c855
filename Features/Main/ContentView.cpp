#include "Features/Main/ContentView.h"

#include "App/AppViewModel.h"
#include "Features/Main/FileImporters.h"
#include "Features/Main/MainLayoutView.h"
#include "Features/Splash/SplashView.h"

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
    connect(&appState, &AppViewModel::presentationChanged, this, &ContentView::syncImporters);
    syncImporters();
}

ContentView::~ContentView()
{
    // An importer still open must not report into a view that is going.
    m_destroying = true;
    disconnect(&m_appState, nullptr, this, nullptr);
    if (QDialog *dialog = m_audioImporter)
        delete dialog;
    if (QDialog *dialog = m_artworkImporter)
        delete dialog;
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

void ContentView::syncImporters()
{
    if (m_appState.isImporterPresented() && !m_audioOpen) {
        m_audioOpen = true;
        QDialog *dialog = m_importers.openAudioImporter(this, [this](std::optional<QList<QUrl>> chosen) {
            if (m_destroying)
                return;
            m_audioOpen = false;
            m_audioImporter = nullptr;
            m_appState.setImporterPresented(false);
            if (chosen)
                m_appState.handleFileImport(AppViewModel::FileImporterResult{*chosen, std::nullopt});
        });
        if (m_audioOpen) // not already closed again
            m_audioImporter = dialog;
    } else if (!m_appState.isImporterPresented() && m_audioOpen) {
        // The flag was lowered elsewhere: the chooser closes as if cancelled.
        if (QDialog *dialog = m_audioImporter)
            dialog->reject();
    }

    if (m_appState.isArtworkImporterPresented() && !m_artworkOpen) {
        m_artworkOpen = true;
        QDialog *dialog = m_importers.openArtworkImporter(this, [this](std::optional<QList<QUrl>> chosen) {
            if (m_destroying)
                return;
            m_artworkOpen = false;
            m_artworkImporter = nullptr;
            m_appState.setArtworkImporterPresented(false);
            if (chosen)
                m_appState.handleArtworkImport(AppViewModel::FileImporterResult{*chosen, std::nullopt});
        });
        if (m_artworkOpen)
            m_artworkImporter = dialog;
    } else if (!m_appState.isArtworkImporterPresented() && m_artworkOpen) {
        if (QDialog *dialog = m_artworkImporter)
            dialog->reject();
    }
}

} // namespace qv
