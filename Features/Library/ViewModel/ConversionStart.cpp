#include "Features/Library/ViewModel/ConversionStart.h"

#include "App/AppSettings.h"
#include "App/AppViewModel.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Platform/Async.h"
#include "Platform/FileUrl.h"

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

std::optional<QUrl> selectDestinationFolder(const std::optional<QUrl> &startingAt)
{
    return selectDestinationFolder(startingAt, installedPanel());
}

std::optional<QUrl> selectDestinationFolder(const std::optional<QUrl> &startingAt, const DestinationFolderPanel &panel)
{
    if (!panel)
        return std::nullopt;
    DestinationFolderRequest request;
    // Shown as written, not looked up.
    request.prompt = QStringLiteral("Choose Destination");
    request.startingFolder = startingAt;
    const DestinationFolderAnswer answer = panel(request);
    if (!answer.confirmed)
        return std::nullopt;
    return answer.folder;
}

void startConversion(const QList<AudioFile> &files, ConversionQueueViewModel &conversionQueue, AppViewModel &appState)
{
    startConversion(files, conversionQueue, appState, installedPanel());
}

void startConversion(const QList<AudioFile> &files, ConversionQueueViewModel &conversionQueue, AppViewModel &appState,
                     const DestinationFolderPanel &panel)
{
    qv::assertMainThread("startConversion");
    if (files.isEmpty())
        return;
    // Copied first: the chooser is modal and runs a nested event loop.
    const QList<AudioFile> tracks = files;
    std::optional<QUrl> destination = conversionQueue.lastOutputFolder();
    if (!destination || !itemExists(*destination)) {
        destination = selectDestinationFolder(conversionQueue.lastOutputFolder(), panel);
        if (!destination)
            return;
    }
    conversionQueue.setLastOutputFolder(destination);
    // Read after the chooser has closed, so a format picked meanwhile is the one used.
    const ConversionSettings settings = conversionQueue.settings().conversionSettings(conversionQueue.selectedTargetFormat());
    conversionQueue.enqueue(tracks, settings, *destination, appState.library());
    appState.setSelectedSection(AppViewModel::NavigationSelection::conversion());
}

} // namespace qv
