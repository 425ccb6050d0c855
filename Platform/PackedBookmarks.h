#pragma once

// The bookmarks of many items by identifier, held in a compact form that gives back each
// bookmark's exact bytes.
//
// A library's bookmarks mostly repeat one another: the tracks of one folder share its path,
// those of one file system share its UUID and mount point, and the path in the file system is
// the path's own tail. Each bookmark is held as the parts that differ (its name, numbers and
// the indices of the shared texts) in one arena, so it costs a small fraction of its stored
// size and no allocation of its own. A bookmark whose packed form would not give back its
// bytes exactly (another format, a damaged record) is held as it is.
//
// Copies share their data until one of them changes (implicitly shared, like Qt's
// containers); reading one instance from several threads at once is safe.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSharedDataPointer>
#include <QUuid>

#include <optional>

namespace qv {

class PackedBookmarks {
public:
    PackedBookmarks();
    PackedBookmarks(const PackedBookmarks &other);
    PackedBookmarks(PackedBookmarks &&other) noexcept;
    PackedBookmarks &operator=(const PackedBookmarks &other);
    PackedBookmarks &operator=(PackedBookmarks &&other) noexcept;
    ~PackedBookmarks();

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    bool contains(const QUuid &id) const;
    // The bookmark's stored bytes, as they were inserted.
    std::optional<QByteArray> find(const QUuid &id) const;
    // The bookmark's stored bytes; empty when there is none.
    QByteArray value(const QUuid &id) const;
    QList<QUuid> keys() const;

    // Adds the bookmark of id, or replaces the one it had.
    void insert(const QUuid &id, const QByteArray &bookmark);
    void remove(const QUuid &id);
    // Removes each of ids that is here, in one pass when they are many.
    void remove(const QSet<QUuid> &ids);
    void reserve(qsizetype count);
    // Gives back the room reserved for entries not yet inserted.
    void squeeze();

    bool isSharedWith(const PackedBookmarks &other) const { return d == other.d; }
    // The memory the entries take, shared texts and index included (for measuring).
    qsizetype heldBytes() const;
    QHash<QUuid, QByteArray> toHash() const;

    friend bool operator==(const PackedBookmarks &a, const PackedBookmarks &b);
    friend bool operator!=(const PackedBookmarks &a, const PackedBookmarks &b) { return !(a == b); }

private:
    struct Data;
    QSharedDataPointer<Data> d;
};

} // namespace qv
