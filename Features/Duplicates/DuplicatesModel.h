#pragma once

#include "Core/Services/DuplicateDetector.h"
#include "Platform/ServiceMessage.h"

#include <QList>
#include <QObject>
#include <QUuid>

namespace qv {

// Exactly what the duplicates screen reads and calls of the library view model, so the screen
// can be bound to it by a thin adapter (and to a fake in tests).
//
// - duplicateGroups(): the groups as last computed, in their order; every group holds at least
//   two tracks, in library order. Read whenever the screen rebuilds its list.
// - duplicateGroupsChanged(): emitted after the groups were replaced (a recompute after an
//   import, a removal, a move to the Trash, a folder rename…).
// - moveTrackToTrash(id): moves the file of the library track with that id to the Trash and,
//   when that worked, drops the track from the library and recomputes the groups; a move that
//   fails leaves the track (and its group) in place. Called on the main thread, at once, when
//   the row's trash button is pressed.
// - presentedError() / presentedErrorChanged(): an error the screen shows in an alert until
//   the user closes it (dismissError()).
class DuplicatesModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QList<DuplicateGroup> duplicateGroups() const = 0;
    virtual void moveTrackToTrash(const QUuid &trackId) = 0;
    // The error to show now (a move to the Trash that failed, with the system's reason), empty
    // when there is none; dismissError() is called when the user has closed it.
    virtual QString presentedError() const { return {}; }
    // The service messages that stand in presentedError(), said from their data on screen.
    virtual ServiceMessages presentedErrorServiceMessages() const { return {}; }
    virtual void dismissError() {}

signals:
    void duplicateGroupsChanged();
    void presentedErrorChanged();
};

} // namespace qv
