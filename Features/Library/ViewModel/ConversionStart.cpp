#include "Features/Library/ViewModel/ConversionStart.h"

#include "App/AppSettings.h"
#include "App/AppViewModel.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Platform/Async.h"
#include "Platform/FileUrl.h"

#include <QPointer>

#include <sys/stat.h>

namespace qv {

namespace {

DestinationFolderPanel &installedPanel()
{
    static DestinationFolderPanel panel;
    return panel;
}

// A file or folder stands at the URL's path (a link counts by what it points to).
bool itemExists(const QUrl &url)
{
    const QByteArray path = qv::localPathBytes(url);
    struct stat st {};
    return !path.isEmpty() && ::stat(path.constData(), &st) == 0;
}

} // namespace

void setDestinationFolderPanel(DestinationFolderPanel panel)
{
    installedPanel() = std::move(panel);
}

void selectDestinationFolder(const std::optional<QUrl> &startingAt, std::function<void(std::optional<QUrl>)> done)
{
    selectDestinationFolder(startingAt, installedPanel(), std::move(done));
}

void selectDestinationFolder(const std::optional<QUrl> &startingAt, const DestinationFolderPanel &panel,
                             std::function<void(std::optional<QUrl>)> done)
{
    if (!panel) {
        if (done)
            done(std::nullopt);
        return;
    }
    DestinationFolderRequest request;
    // Shown as written, not looked up.
    request.prompt = QStringLiteral("Choose Destination");
    request.startingFolder = startingAt;
    panel(request, [done = std::move(done)](const DestinationFolderAnswer &answer) {
        if (done)
            done(answer.confirmed ? answer.folder : std::nullopt);
    });
}

void startConversion(const QList<AudioFile> &files, ConversionQueueViewModel &conversionQueue, AppViewModel &appState)
{
    startConversion(files, conversionQueue, appState, installedPanel());
}

namespace {

void convertInto(const QList<AudioFile> &tracks, const QUrl &destination, ConversionQueueViewModel &conversionQueue,
                 AppViewModel &appState)
{
    conversionQueue.setLastOutputFolder(destination);
    // Read now, after any chooser has closed, so a format picked meanwhile is the one used.
    const ConversionSettings settings = conversionQueue.settings().conversionSettings(conversionQueue.selectedTargetFormat());
    conversionQueue.enqueue(tracks, settings, destination, appState.library());
    appState.setSelectedSection(Navigation::conversion());
}

} // namespace

void startConversion(const QList<AudioFile> &files, ConversionQueueViewModel &conversionQueue, AppViewModel &appState,
                     const DestinationFolderPanel &panel)
{
    qv::assertMainThread("startConversion");
    if (files.isEmpty())
        return;
    const std::optional<QUrl> remembered = conversionQueue.lastOutputFolder();
    if (remembered && itemExists(*remembered)) {
        convertInto(files, *remembered, conversionQueue, appState);
        return;
    }
    // The tracks are copied: the chooser stays open while the selection may change. The two
    // models may be gone by the time it closes (the window closed over it).
    selectDestinationFolder(remembered, panel,
                            [tracks = files, queue = QPointer<ConversionQueueViewModel>(&conversionQueue),
                             app = QPointer<AppViewModel>(&appState)](std::optional<QUrl> destination) {
                                if (!destination || !queue || !app)
                                    return;
                                convertInto(tracks, *destination, *queue, *app);
                            });
}

} // namespace qv
