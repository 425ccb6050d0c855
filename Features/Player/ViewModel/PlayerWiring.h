#pragma once

namespace qv {

class AppViewModel;
class PlayerViewModel;

// Makes the player follow the library: a change of the selected set loads its first track, a
// change of the library shows the loaded track's new record, a play request and the play/pause
// request reach the player, and the player's request for the previous track steps the
// selection back. The player takes the selection as it is now. The connections last as long as
// both models; call it once for a pair. Main thread only.
void connectPlayerToLibrary(AppViewModel &library, PlayerViewModel &player);

} // namespace qv
