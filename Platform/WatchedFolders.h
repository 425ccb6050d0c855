#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform {

// The folders of one inotify descriptor, by watch descriptor: each as its parent's descriptor
// and its own name, the top one (which has no parent) by its whole path. A path is made from
// the names on the way up when an event needs it, so a tree of many folders costs about its
// names and a few words a folder, not every folder's whole path (twice, with a map node each).
// A folder the kernel watches already keeps its descriptor when it is watched again at another
// place (renamed within the tree): it is moved there, and the folders below it go with it.
// Not thread-safe: its owner's lock guards it.
class WatchedFolders {
public:
    static constexpr int kNoParent = -1;

    // Adds the folder, or moves it when its descriptor is here already. `name` is its entry's
    // name in the parent, or the whole path of a folder without a parent.
    void set(int wd, int parent, std::string_view name);
    // Returns false when the descriptor was not here.
    bool remove(int wd);
    void clear();
    bool contains(int wd) const { return find(wd) != nullptr; }
    int size() const { return m_live; }

    // The folder's path from the top one. None for a descriptor that is not here, or for a
    // folder whose parent went meanwhile (no longer part of the tree).
    std::optional<std::string> path(int wd) const;

    // The descriptors of the folders named `name` in `parent` and of every folder below them.
    std::vector<int> treeAt(int parent, std::string_view name) const;
    // Every descriptor here.
    std::vector<int> all() const;

    // Gives back the room grown for folders that are not here (after a walk: a table grows by
    // doubling).
    void trim();
    // The bytes this table holds (for diagnostics and tests).
    std::size_t bytesHeld() const;

private:
    struct Folder {
        int wd;
        int parent; // kRemoved once removed, kDetached when its place is not known
        std::uint32_t nameAt;
        std::uint32_t nameSize;
    };
    static constexpr int kRemoved = -2;
    static constexpr int kDetached = -3;

    // The folder of the descriptor, removed ones included.
    const Folder *slot(int wd) const;
    Folder *slot(int wd) { return const_cast<Folder *>(std::as_const(*this).slot(wd)); }
    // The folder of the descriptor, when it is here.
    const Folder *find(int wd) const;
    std::string_view nameOf(const Folder &folder) const { return {m_names.data() + folder.nameAt, folder.nameSize}; }
    void storeName(Folder &folder, std::string_view name);
    void compactWhenSparse();
    void compact();

    // Sorted by descriptor (the kernel hands them out in rising order, so a new one is nearly
    // always appended); a removed folder stays in place until the next compaction.
    std::vector<Folder> m_folders;
    std::string m_names;
    int m_live = 0;
    std::size_t m_removed = 0;
    std::size_t m_unusedNameBytes = 0;
};

} // namespace qv::platform
