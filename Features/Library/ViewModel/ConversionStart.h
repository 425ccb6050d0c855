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
// modal dialog (the core has no widgets), tests answer with a function object.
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
using DestinationFolderPanel = std::function<DestinationFolderAnswer(const DestinationFolderRequest &)>;

// The chooser that the one-argument forms below use; the application installs its dialog at
// start. Without one, every question is answered as cancelled.
void setDestinationFolderPanel(DestinationFolderPanel panel);

// Asks for an output folder: folders only, one of them, new folders allowed, the prompt
// "Choose Destination", opening in startingAt when given. The chosen folder only when the user
// confirmed; none on any other ending.
std::optional<QUrl> selectDestinationFolder(const std::optional<QUrl> &startingAt);
std::optional<QUrl> selectDestinationFolder(const std::optional<QUrl> &startingAt, const DestinationFolderPanel &panel);

// Converts tracks (in library order) into the remembered output folder when it still exists,
// else into one the user chooses (a cancel changes nothing). The jobs take the queue's target
// format with the current settings, and the main area switches to the queue. An empty list
// does nothing at all.
void startConversion(const QList<AudioFile> &files, ConversionQueueViewModel &conversionQueue, AppViewModel &appState);
void startConversion(const QList<AudioFile> &files, ConversionQueueViewModel &conversionQueue, AppViewModel &appState,
                     const DestinationFolderPanel &panel);

} // namespace qv
