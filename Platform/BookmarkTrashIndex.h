#pragma once

// The freedesktop Trash folders as a bookmark resolution searches them.

#include "Platform/BookmarkRecord.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>

#include <optional>

namespace qv::bookmark {

// Reads each Trash folder once (its info files and the trashed items) and answers many
// look-ups from that. Not thread-safe.
class TrashIndex {
public:
    // The trashed item that the record describes, in the Trash folder `trash` (the folder
    // with info/ and files/): through the info files that name its path or the path of a
    // folder that held it, then among all trashed items by device and inode. Either way it
    // must be the same item: an older file trashed from the same path is someone else.
    std::optional<QByteArray> find(const Record &record, const QByteArray &trash);

private:
    struct Listing {
        QByteArray files; // the files/ folder
        // stored original path → names inside files/
        QHash<QByteArray, QList<QByteArray>> byOriginalPath;
        // every trashed item by (device, inode)
        QHash<QPair<quint64, quint64>, QByteArray> byInode;
    };
    const Listing *listing(const QByteArray &trash);

    QHash<QByteArray, std::optional<Listing>> m_listings; // trash folder → its listing
};

} // namespace qv::bookmark
