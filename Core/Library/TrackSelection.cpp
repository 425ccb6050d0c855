/*
 * Each function copies the incoming selection or library, changes the copy and returns it, so
 * callers compare or discard results without touching their own state. Positions come from linear
 * scans where the first occurrence of an id wins, so a repeated id always resolves to its earliest
 * track. The next and previous steps both start from currentTrackPosition, and removingTrack takes
 * its selection from selectionWithout.
 */
#include "Core/Library/TrackSelection.h"

#include <algorithm>

namespace qv {
namespace {

std::optional<qsizetype> firstPositionOf(const LibraryRows &list, const QUuid &id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == id)
            return i;
    }
    return std::nullopt;
}

} // namespace

TrackSelection toggledSelection(const TrackSelection &current, const QUuid &id)
{
    TrackSelection next = current;
    // remove reports whether id was present; returning here leaves the anchor untouched.
    if (next.selected.remove(id))
        return next;
    next.selected.insert(id);
    next.anchor = id;
    return next;
}

TrackSelection rangeSelection(const TrackSelection &current, const std::optional<QUuid> &anchor,
                              const QUuid &clicked, const LibraryRows &shown)
{
    TrackSelection next = current;
    // The anchor moves to clicked before any lookup, so both the range and the fallback branches
    // keep it.
    next.anchor = clicked;
    const auto from = anchor ? firstPositionOf(shown, *anchor) : std::nullopt;
    // clicked is looked up only when the anchor was found, since a missing anchor already forces
    // the fallback.
    const auto to = from ? firstPositionOf(shown, clicked) : std::nullopt;
    if (!from || !to) {
        next.selected = QSet<QUuid>{clicked};
        return next;
    }
    // Order-independent: anchor at 5 and clicked at 2 give first 2 and last 5, adding the four ids
    // at 2..5.
    const qsizetype first = std::min(*from, *to);
    const qsizetype last = std::max(*from, *to);
    for (qsizetype i = first; i <= last; ++i)
        next.selected.insert(shown.at(i).id);
    return next;
}

TrackSelection allSelected(const TrackSelection &current, const LibraryRows &shown)
{
    TrackSelection next = current;
    next.selected.clear();
    next.selected.reserve(shown.size());
    for (const AudioFile &track : shown)
        next.selected.insert(track.id);
    return next;
}

std::optional<qsizetype> currentTrackPosition(const QList<AudioFile> &library, const QSet<QUuid> &selected)
{
    // An empty selection cannot match, so the library scan is skipped.
    if (selected.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < library.size(); ++i) {
        if (selected.contains(library.at(i).id))
            return i;
    }
    return std::nullopt;
}

std::optional<QSet<QUuid>> nextTrackSelection(const QList<AudioFile> &library, const QSet<QUuid> &selected)
{
    const auto current = currentTrackPosition(library, selected);
    // With 3 tracks and the current one at 2, 2 + 1 >= 3 gives none.
    if (!current || *current + 1 >= library.size())
        return std::nullopt;
    return QSet<QUuid>{library.at(*current + 1).id};
}

std::optional<QSet<QUuid>> previousTrackSelection(const QList<AudioFile> &library, const QSet<QUuid> &selected)
{
    const auto current = currentTrackPosition(library, selected);
    if (!current)
        return std::nullopt;
    // Clamped at 0, so the first track yields itself rather than an invalid position.
    const qsizetype target = *current > 0 ? *current - 1 : 0;
    return QSet<QUuid>{library.at(target).id};
}

TrackRemoval removingSelectedTracks(const QList<AudioFile> &library, const TrackSelection &selection)
{
    // The default-constructed selection is what leaves it empty with no anchor.
    TrackRemoval removal;
    removal.forgottenIDs = selection.selected;
    removal.library.reserve(library.size());
    for (const AudioFile &track : library) {
        if (selection.selected.contains(track.id))
            removal.changed = true;
        else
            removal.library.push_back(track);
    }
    if (!removal.changed)
        removal.library = library;
    return removal;
}

std::optional<TrackRemoval> removingTrack(const QList<AudioFile> &library, const TrackSelection &selection,
                                          const QUuid &id)
{
    const auto position = firstPositionOf(library, id);
    if (!position)
        return std::nullopt;
    TrackRemoval removal;
    removal.library = library;
    removal.library.removeAt(*position);
    removal.changed = true;
    removal.forgottenIDs = QSet<QUuid>{id};
    removal.selection = selectionWithout(selection, id);
    return removal;
}

TrackSelection selectionWithout(TrackSelection selection, const QUuid &id)
{
    // The && short-circuits, so an anchor on an unselected id is kept.
    if (selection.selected.remove(id) && selection.anchor == id)
        selection.anchor.reset();
    return selection;
}

} // namespace qv
