#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Models/LibraryRows.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

// The track table's selection rules as pure functions: the selection (a set of ids, no order
// of its own) and its anchor (the track a Shift-click ranges from) in, the new ones out.
// "shown" is the list as the table shows it (filtered rows); "library" is the whole library in
// library order. Ids of no track are allowed anywhere and are ignored where they cannot match.

namespace qv {

struct TrackSelection {
    QSet<QUuid> selected;
    std::optional<QUuid> anchor;

    friend bool operator==(const TrackSelection &, const TrackSelection &) = default;
};

// Ctrl-click on id: a selected id leaves the selection and the anchor stays where it is (even
// on id, so a following Shift-click ranges from the deselected track); otherwise id joins the
// selection and becomes the anchor.
TrackSelection toggledSelection(const TrackSelection &current, const QUuid &id);

// Shift-click on clicked with the given anchor: when both the anchor and clicked occur in
// shown, the tracks from the first occurrence of one to the first occurrence of the other,
// both ends included, join the selection (tracks selected before stay selected). Otherwise
// (no anchor, an anchor hidden by the search or the folder filter, clicked not shown) the
// selection becomes clicked alone. Either way clicked becomes the anchor.
TrackSelection rangeSelection(const TrackSelection &current, const std::optional<QUuid> &anchor,
                              const QUuid &clicked, const LibraryRows &shown);

// Select-all: the selection becomes exactly the ids of shown (tracks hidden by a filter are
// not selected); the anchor is unchanged.
TrackSelection allSelected(const TrackSelection &current, const LibraryRows &shown);

// The current track: the position in library of the first track whose id is selected (the
// first selected track in library order); none when no selected id is in the library.
std::optional<qsizetype> currentTrackPosition(const QList<AudioFile> &library, const QSet<QUuid> &selected);

// The player's next control: the track after the current one alone. None when nothing is to
// change: no current track, or the current track is the last of the library. The step goes
// in library order even while the table shows a filtered list; the anchor is not moved.
std::optional<QSet<QUuid>> nextTrackSelection(const QList<AudioFile> &library, const QSet<QUuid> &selected);

// The player's previous control: the track before the current one alone; at the first track
// of the library that first track alone (a multi-selection collapses to it). None when there
// is no current track. The anchor is not moved.
std::optional<QSet<QUuid>> previousTrackSelection(const QList<AudioFile> &library, const QSet<QUuid> &selected);

// What a removal leaves behind.
struct TrackRemoval {
    QList<AudioFile> library;     // the remaining tracks, in their order
    QSet<QUuid> forgottenIDs;     // ids whose track bookmarks are to be dropped
    TrackSelection selection;     // the selection and anchor afterwards
    bool changed = false;         // whether library lost a track
};

// Removing the selected tracks from the library: every track whose id is selected leaves
// (files stay on disk); the bookmarks of every selected id are forgotten, ids of no track
// included; the selection becomes empty and the anchor none, also when nothing was selected.
TrackRemoval removingSelectedTracks(const QList<AudioFile> &library, const TrackSelection &selection);

// Removing one track after its file went to the Trash: the first track with id leaves (a
// later track that shares the id stays); its bookmark is forgotten; id leaves the selection,
// and when it was selected and was the anchor the anchor becomes none (an anchor on an
// unselected removed track stays and acts as no anchor at the next Shift-click). None when
// no track has id: then nothing at all changes.
std::optional<TrackRemoval> removingTrack(const QList<AudioFile> &library, const TrackSelection &selection,
                                          const QUuid &id);

// The selection after the track with id left the library: id leaves the selection, and when
// it was selected and was the anchor the anchor becomes none.
TrackSelection selectionWithout(TrackSelection selection, const QUuid &id);

} // namespace qv
