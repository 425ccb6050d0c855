#pragma once

#include "Core/Models/AudioFile.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;

// The folder chooser of a conversion, as the core asks for it; the application shows it as a
// window-modal dialog (the core has no widgets), tests answer with a function object. The
// chooser does not block: it calls the reply once, when it has closed (a test may reply at once).
struct DestinationFolderRequest {
    QString prompt;                         // the confirm button's title
    std::optional<QUrl> startingFolder;     // where the chooser opens; none: its own choice
    bool foldersOnly = true;                // files cannot be chosen
    bool allowsCreatingFolders = true;
    bool allowsMultipleSelection = false;
};
struct DestinationFolderAnswer {
    bool confirmed = false;                 // the user pressed the confirm button
    std::optional<QUrl> folder;             // what the chooser holds then (may be none)
};
using DestinationFolderReply = std::function<void(DestinationFolderAnswer)>;
using DestinationFolderPanel = std::function<void(const DestinationFolderRequest &, DestinationFolderReply)>;

// The chooser that the forms below without a panel use; the application installs its dialog at
// start. Without one, every question is answered as cancelled (at once).
void setDestinationFolderPanel(DestinationFolderPanel panel);

// Asks for an output folder: folders only, one of them, new folders allowed, the prompt
// "Choose Destination", opening in startingAt when given. `done` gets the chosen folder only
// when the user confirmed; none on any other ending.
void selectDestinationFolder(const std::optional<QUrl> &startingAt, std::function<void(std::optional<QUrl>)> done);
void selectDestinationFolder(const std::optional<QUrl> &startingAt, const DestinationFolderPanel &panel,
                             std::function<void(std::optional<QUrl>)> done);

// Converts tracks (in library order) into the remembered output folder when it still exists,
// else into one the user chooses (a cancel changes nothing). The jobs take the queue's target
// format with the current settings, and the main area switches to the queue. An empty list
// does nothing at all. When a folder must be chosen, the rest happens once the chooser has
// closed; the call itself returns at once.
void startConversion(const QList<AudioFile> &files, ConversionQueueViewModel &conversionQueue, AppViewModel &appState);
void startConversion(const QList<AudioFile> &files, ConversionQueueViewModel &conversionQueue, AppViewModel &appState,
                     const DestinationFolderPanel &panel);

} // namespace qv
