/*
 * Connects a library view model to a player view model. Selection changes, library changes, play
 * requests and play/pause requests go from the library to the player, and the player's
 * previous-track request goes back to the library. The player then adopts the selection as it
 * stands.
 */
#include "Features/Player/ViewModel/PlayerWiring.h"

#include "App/AppViewModel.h"
#include "Features/Player/ViewModel/PlayerViewModel.h"

namespace qv {

void connectPlayerToLibrary(AppViewModel &library, PlayerViewModel &player)
{
    QObject::connect(&library, &AppViewModel::selectionChanged, &player, [&library, &player] {
        // The files are passed as a callback, so the library is only walked when the ID set
        // actually differs from the one the player remembers.
        player.handleSelectedIDsChange(library.selectedAudioFileIDs(), [&library] { return library.selectedAudioFiles(); });
    });
    // A tag edit changes the loaded track's record, not the selection.
    QObject::connect(&library, &AppViewModel::libraryChanged, &player,
                     [&library, &player] { player.handleLibraryChange(library.selectedAudioFiles()); });
    QObject::connect(&library, &AppViewModel::playbackRequested, &player, &PlayerViewModel::requestPlayback);
    QObject::connect(&library, &AppViewModel::playbackToggleRequested, &player, &PlayerViewModel::togglePlayback);
    QObject::connect(&player, &PlayerViewModel::previousTrackRequested, &library, &AppViewModel::selectPreviousTrack);

    // This runs after the connections are made and records the current ID set, so a later
    // selectionChanged that carries the same set does not reload the track.
    player.adoptSelection(library.selectedAudioFileIDs(), library.selectedAudioFiles());
}

} // namespace qv
