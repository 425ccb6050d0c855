#include "Program/QuorvelApp.h"

#include "App/AppSettings.h"
#include "UI/Appearance.h"
#include "App/AppViewModel.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Library/ViewModel/ConversionStart.h"
#include "Features/Library/DestinationFolderDialog.h"
#include "Features/Main/ContentView.h"
#include "UI/FileImporters.h"
#include "Features/Main/MainWindow.h"
#include "Features/Player/ViewModel/PlayerViewModel.h"
#include "Features/Player/ViewModel/PlayerWiring.h"
#include "Platform/FfmpegLibraries.h"
#include "Core/Localization/Localization.h"
#include "UI/QtTranslations.h"

#include <QApplication>
#include <QPointer>

#include <memory>
#include <vector>

namespace qv {

namespace {

// The folder question of the library view model (the auto-import folder), asked over the
// window that is active at that moment.
class DialogFolderChooser final : public FileChoosing {
public:
    void chooseFolder(const QString &confirmTitle, std::function<void(std::optional<QUrl>)> done) override
    {
        qv::openFolderChooser(confirmTitle, QApplication::activeWindow(), std::move(done));
    }
};

} // namespace

QuorvelApp::QuorvelApp(AppViewModelServices services) : m_services(std::move(services)) {}

QuorvelApp::~QuorvelApp()
{
    // The output-folder chooser refers to the window.
    setDestinationFolderPanel({});
    m_window.reset();
}

AppViewModel &QuorvelApp::appState()
{
    if (!m_appState) {
        if (!m_services.fileChooser)
            m_services.fileChooser = std::make_unique<DialogFolderChooser>();
        // The rest are the real services at their default places; the restore starts now.
        m_appState = std::make_unique<AppViewModel>(std::move(m_services));
    }
    return *m_appState;
}

ConversionQueueViewModel &QuorvelApp::conversionQueue()
{
    if (!m_conversionQueue)
        m_conversionQueue = std::make_unique<ConversionQueueViewModel>();
    return *m_conversionQueue;
}

Localization &QuorvelApp::loc()
{
    return Localization::shared();
}

AppSettings &QuorvelApp::settings()
{
    AppSettings &shared = AppSettings::shared();
    if (!m_appearanceInstalled) {
        m_appearanceInstalled = true;
        // The stored appearance drives the windows' look.
        shared.setAppearanceHandler([](AppearanceMode mode) { qv::Appearance::shared().setMode(mode); });
    }
    return shared;
}

qv::PlayerViewModel &QuorvelApp::player()
{
    if (!m_player)
        m_player = std::make_unique<qv::PlayerViewModel>();
    return *m_player;
}

qv::MainWindow &QuorvelApp::openWindow()
{
    if (!m_window) {
        AppViewModel &state = appState();
        ConversionQueueViewModel &queue = conversionQueue();
        Localization &texts = loc();
        AppSettings &stored = settings();
        qv::PlayerViewModel &playerModel = player();
        // The player follows the library whether or not a screen shows it.
        qv::connectPlayerToLibrary(state, playerModel);
        m_qtTranslations = std::make_unique<qv::QtTranslations>(texts);
        m_importers = std::make_unique<qv::DialogImporterPanels>(texts);
        m_window = std::make_unique<qv::MainWindow>(state, queue, playerModel, texts, stored, *m_importers);
        // The output folder of a conversion is asked for over the window.
        QPointer<qv::MainWindow> window(m_window.get());
        setDestinationFolderPanel([window](const DestinationFolderRequest &request, DestinationFolderReply reply) {
            openDestinationFolderDialog(request, window.data(), std::move(reply));
        });
        // FFmpeg's libraries are not loaded with the program: once the restore has ended and
        // the splash is gone they are opened on a thread of their own, so the first track
        // played or analysed does not wait for them. Not earlier: while they are opened, the
        // main thread's own loading of a plugin would wait for them.
        auto waiting = std::make_shared<std::vector<QMetaObject::Connection>>();
        qv::ContentView *content = m_window->contentView();
        const auto openWhenSettled = [&state, content = QPointer<qv::ContentView>(content), waiting] {
            if (state.isRestoringLibrary() || (content && content->splash()))
                return;
            for (const QMetaObject::Connection &connection : *waiting)
                QObject::disconnect(connection);
            waiting->clear();
            qv::openFfmpegLibrariesInBackground();
        };
        waiting->push_back(QObject::connect(&state, &AppViewModel::busyChanged, m_window.get(), openWhenSettled));
        waiting->push_back(QObject::connect(content, &qv::ContentView::splashFinished, m_window.get(), openWhenSettled,
                                            Qt::QueuedConnection));
        openWhenSettled();
    }
    m_window->show();
    return *m_window;
}

} // namespace qv
