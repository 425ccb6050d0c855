#pragma once

#include "Platform/ServiceMessage.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv {

// What became of an item that was to go to the Trash. Only moved means success; a failed move
// says whether the item is still at its place, because an item that is already gone (removed
// by hand, trashed elsewhere) is as good as trashed for whoever lists it.
struct TrashOutcome {
    bool moved = false;        // the item left its place and lies in the Trash
    bool stillInPlace = true;  // something is still at the item's path afterwards
    QString errorDescription;  // why it was not moved (system text); empty when moved
    // The same as data, when it is known so (not for a reason Qt's own move gives).
    std::optional<ServiceMessage> errorMessage = std::nullopt;

    bool itemGone() const { return moved || !stillInPlace; }
};

// Moves files and folders to the user's Trash. Called on any one thread at a time; it blocks
// while the item is moved (a rename on the same file system).
class Trash {
public:
    virtual ~Trash() = default;
    // path: the item's path bytes (qv::localPathBytes of its URL).
    virtual TrashOutcome moveToTrash(const QByteArray &path) = 0;
};

// The freedesktop Trash through QFile::moveToTrash: the home Trash in the data folder
// (QStandardPaths::GenericDataLocation, $XDG_DATA_HOME), or a file system's own .Trash-$uid.
// The data folder and its Trash folder are made first: without them the library would move
// the item into "files" under the current directory and report success. An item that still
// stands at its path afterwards, or that landed at a relative place (it is then put back
// where it was), is a failure. A path whose bytes are not a UTF-8 name is refused untouched.
class FreedesktopTrash final : public Trash {
public:
    TrashOutcome moveToTrash(const QByteArray &path) override;
};

} // namespace qv
