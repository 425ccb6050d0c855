#pragma once

#include "App/AppViewModelServices.h"

#include <memory>

namespace qv {
class AppSettings;
class AppViewModel;
class ConversionQueueViewModel;
class Localization;
class DialogImporterPanels;
class MainWindow;
class PlayerViewModel;
class QtTranslations;

// The application: the one set of shared objects of the run and its one window. Each object is
// made at its first read and kept until the application goes; opening the window reads them in
// the order the window's content needs them (the library view model first, which starts the
// restore of the saved library; then the conversion queue, the texts and the settings; then the
// player), so they are made in that order. Main thread only.
class QuorvelApp {
public:
    // The library view model's services: the real ones at their default places for every
    // member left empty, and a folder chooser over the active window when none is given.
    explicit QuorvelApp(AppViewModelServices services = {});
    ~QuorvelApp();
    QuorvelApp(const QuorvelApp &) = delete;
    QuorvelApp &operator=(const QuorvelApp &) = delete;

    AppViewModel &appState();
    ConversionQueueViewModel &conversionQueue();
    Localization &loc();
    AppSettings &settings();
    qv::PlayerViewModel &player();

    // Builds the window with its content (once) and shows it.
    qv::MainWindow &openWindow();
    // Null before openWindow().
    qv::MainWindow *window() const { return m_window.get(); }

private:
    bool m_appearanceInstalled = false;
    // Handed to the library view model when it is made.
    AppViewModelServices m_services;
    std::unique_ptr<AppViewModel> m_appState;
    std::unique_ptr<ConversionQueueViewModel> m_conversionQueue;
    std::unique_ptr<qv::PlayerViewModel> m_player;
    std::unique_ptr<qv::DialogImporterPanels> m_importers;
    // Qt's own texts (choosers, context menus) in the interface language.
    std::unique_ptr<qv::QtTranslations> m_qtTranslations;
    // Last, so it goes first: the window's screens refer to everything above.
    std::unique_ptr<qv::MainWindow> m_window;
};

} // namespace qv
