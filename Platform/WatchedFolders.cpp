/*
 * Keeps each folder as a small record in a vector sorted by watch descriptor, with all names end
 * to end in one string that each record points into by offset and size. Lookups binary-search the
 * vector. set adds or moves a folder and writes a new name only when it differs, while remove
 * marks the record kRemoved in place. path and treeAt walk parent links to rebuild paths and
 * subtrees. Compaction rewrites both stores without removed records and stale name bytes.
 */
#include "Platform/WatchedFolders.h"

#include <algorithm>

namespace qv::platform {

namespace {

// A slash is added only when the path does not already end in one, so a top path "/" and the name
// "a" give "/a", not "//a".
void appendName(std::string &path, std::string_view name)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
}

} // namespace

const WatchedFolders::Folder *WatchedFolders::slot(int wd) const
{
    const auto it = std::lower_bound(m_folders.begin(), m_folders.end(), wd,
                                     [](const Folder &folder, int value) { return folder.wd < value; });
    return it != m_folders.end() && it->wd == wd ? &*it : nullptr;
}

const WatchedFolders::Folder *WatchedFolders::find(int wd) const
{
    const Folder *folder = slot(wd);
    return folder && folder->parent != kRemoved ? folder : nullptr;
}

void WatchedFolders::storeName(Folder &folder, std::string_view name)
{
    // The old name's bytes stay in m_names, counted as unused, so every other folder's offset
    // stays valid until compaction.
    m_unusedNameBytes += folder.nameSize;
    folder.nameAt = static_cast<std::uint32_t>(m_names.size());
    folder.nameSize = static_cast<std::uint32_t>(name.size());
    m_names.append(name);
}

void WatchedFolders::set(int wd, int parent, std::string_view name)
{
    Folder *folder = slot(wd);
    if (!folder) {
        const auto at = std::lower_bound(m_folders.begin(), m_folders.end(), wd,
                                         [](const Folder &f, int value) { return f.wd < value; });
        // A new descriptor goes in as removed, so the branch below makes it live and stores its
        // name, and the counts stay balanced.
        folder = &*m_folders.insert(at, Folder{wd, kRemoved, 0, 0});
        ++m_removed;
    }
    if (folder->parent == kRemoved) {
        --m_removed;
        ++m_live;
        storeName(*folder, name);
    } else if (nameOf(*folder) != name) {
        storeName(*folder, name);
    }
    // Moved below a folder the table still has below it (that one's place is out of date, as
    // a rename's events are read later than the walk): that folder's place is not known.
    const std::size_t limit = m_folders.size();
    int above = parent;
    // Example: 1 at the top, 2 in 1, 3 in 2; set(1, 3, "x") walks up from 3 to 2, whose parent is
    // 1, so 2 is detached and path(3) has no value.
    for (std::size_t depth = 0; above >= 0 && depth < limit; ++depth) {
        Folder *up = slot(above);
        if (!up || up->parent == kRemoved)
            break;
        if (up->parent == wd) {
            up->parent = kDetached;
            break;
        }
        above = up->parent;
    }
    folder->parent = parent;
}

bool WatchedFolders::remove(int wd)
{
    Folder *folder = slot(wd);
    if (!folder || folder->parent == kRemoved)
        return false;
    folder->parent = kRemoved;
    m_unusedNameBytes += folder->nameSize;
    // Zeroed so that a later set that brings the folder back does not count these bytes as unused
    // a second time.
    folder->nameSize = 0;
    --m_live;
    ++m_removed;
    compactWhenSparse();
    return true;
}

void WatchedFolders::clear()
{
    m_folders = {};
    m_names = {};
    m_live = 0;
    m_removed = 0;
    m_unusedNameBytes = 0;
}

std::optional<std::string> WatchedFolders::path(int wd) const
{
    std::vector<const Folder *> chain;
    const Folder *folder = find(wd);
    while (folder) {
        chain.push_back(folder);
        // A top folder's name is its whole path, so the chain ends there.
        if (folder->parent == kNoParent)
            break;
        // A loop (which the moves above never make) ends as a folder whose place is not known.
        if (folder->parent == kDetached || chain.size() > m_folders.size())
            return std::nullopt;
        folder = find(folder->parent);
    }
    // A parent that was removed leaves the folder outside the tree.
    if (!folder)
        return std::nullopt;
    std::string out(nameOf(*chain.back()));
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it)
        appendName(out, nameOf(**it));
    return out;
}

std::vector<int> WatchedFolders::treeAt(int parent, std::string_view name) const
{
    // Each folder's state, found once: by the way up to a top, or to a folder already known.
    enum : unsigned char { unknown, inside, outside };
    std::vector<unsigned char> state(m_folders.size(), unknown);
    for (std::size_t i = 0; i < m_folders.size(); ++i) {
        const Folder &f = m_folders[i];
        // Seeds: removed folders are outside and the named folders are inside; every other folder
        // is settled by walking up.
        if (f.parent == kRemoved)
            state[i] = outside;
        else if (f.parent == parent && nameOf(f) == name)
            state[i] = inside;
    }
    std::vector<int> out;
    std::vector<std::size_t> way;
    for (std::size_t i = 0; i < m_folders.size(); ++i) {
        std::size_t at = i;
        way.clear();
        unsigned char found = outside;
        // The bound makes a cycle end as outside.
        while (way.size() <= m_folders.size()) {
            if (state[at] != unknown) {
                found = state[at];
                break;
            }
            way.push_back(at);
            // A top's kNoParent, a kDetached parent or a removed parent finds nothing, so the walk
            // ends as outside.
            const Folder *up = find(m_folders[at].parent);
            if (!up)
                break;
            at = std::size_t(up - m_folders.data());
        }
        // Every folder on the way takes the answer, so each is walked once and later walks stop at
        // it.
        for (const std::size_t w : way)
            state[w] = found;
        if (state[i] == inside)
            out.push_back(m_folders[i].wd);
    }
    return out;
}

std::vector<int> WatchedFolders::all() const
{
    std::vector<int> out;
    out.reserve(std::size_t(m_live));
    for (const Folder &f : m_folders) {
        if (f.parent != kRemoved)
            out.push_back(f.wd);
    }
    return out;
}

void WatchedFolders::compactWhenSparse()
{
    constexpr std::size_t kSmall = 1024;
    // Compacts only when more than 1024 records and over half of them are removed, or when more
    // than 16 KiB and over half of the names are unused, so a small table never pays for a
    // rewrite.
    if ((m_removed > kSmall && m_removed > m_folders.size() / 2)
        || (m_unusedNameBytes > 16 * kSmall && m_unusedNameBytes > m_names.size() / 2))
        compact();
}

void WatchedFolders::compact()
{
    std::vector<Folder> folders;
    folders.reserve(std::size_t(m_live));
    std::string names;
    names.reserve(m_names.size() - m_unusedNameBytes);
    for (const Folder &f : m_folders) {
        if (f.parent == kRemoved)
            continue;
        Folder moved = f;
        moved.nameAt = static_cast<std::uint32_t>(names.size());
        names.append(nameOf(f));
        folders.push_back(moved);
    }
    m_folders = std::move(folders);
    m_names = std::move(names);
    m_removed = 0;
    m_unusedNameBytes = 0;
}

void WatchedFolders::trim()
{
    // Example with a 16-byte Folder: 1000 live folders and 20000 live name bytes need 36000, so it
    // compacts once more than 49096 bytes are held. Compaction reserves exactly what is live.
    const std::size_t needed = std::size_t(m_live) * sizeof(Folder) + (m_names.size() - m_unusedNameBytes);
    if (bytesHeld() > needed + needed / 4 + 4096)
        compact();
}

std::size_t WatchedFolders::bytesHeld() const
{
    return m_folders.capacity() * sizeof(Folder) + m_names.capacity();
}

} // namespace qv::platform
