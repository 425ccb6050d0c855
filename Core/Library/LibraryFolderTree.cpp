#include "Core/Library/LibraryFolderTree.h"

#include "Platform/FileUrl.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"

#include <QCollatorSortKey>
#include <QHash>
#include <QHashFunctions>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace qv {
namespace {

// The components of a clean path, without the leading "/": "/" gives none.
QList<QByteArray> componentsOf(const QByteArray &cleanPath)
{
    QList<QByteArray> parts = cleanPath.split('/');
    parts.removeAll(QByteArray());
    return parts;
}

QByteArray joinedPath(const QList<QByteArray> &components)
{
    if (components.isEmpty())
        return QByteArrayLiteral("/");
    QByteArray out;
    for (const QByteArray &part : components) {
        out += '/';
        out += part;
    }
    return out;
}

QByteArray cleanPathOf(const QUrl &url)
{
    return standardizedPathBytes(localPathBytes(url));
}

// The same for a held URL, from its bytes.
QByteArray cleanPathOf(const TrackUrl &url)
{
    return standardizedPathBytes(url.pathBytes());
}

QByteArray parentPathOf(const QByteArray &cleanPath)
{
    const qsizetype slash = cleanPath.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : cleanPath.left(slash);
}

// Both paths clean: path is folder or lies below it.
bool cleanPathIsUnder(const QByteArray &path, const QByteArray &folder)
{
    if (folder == "/")
        return true;
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == '/');
}

QString lastComponentText(const QByteArray &cleanPath)
{
    if (cleanPath == "/")
        return QStringLiteral("/");
    return QString::fromUtf8(cleanPath.mid(cleanPath.lastIndexOf('/') + 1));
}

// Sorts clean folder paths by the folder order; one collation key per folder, not per
// comparison, since a flat tree can hold thousands of folders.
void sortByFolderName(QList<QByteArray> &paths)
{
    struct Item {
        QCollatorSortKey key;
        QString name;
        QByteArray path;
    };
    std::vector<Item> items;
    items.reserve(size_t(paths.size()));
    for (const QByteArray &path : std::as_const(paths)) {
        QString name = lastComponentText(path);
        QCollatorSortKey key = localizedStandardSortKey(name);
        items.push_back(Item{std::move(key), std::move(name), path});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        const int byKey = a.key.compare(b.key);
        if (byKey != 0)
            return byKey < 0;
        return a.name.compare(b.name) < 0;
    });
    paths.clear();
    for (Item &item : items)
        paths.push_back(std::move(item.path));
}

LibraryFolderNode nodeOf(const QByteArray &folder, const QHash<QByteArray, QList<QByteArray>> &childrenOf)
{
    LibraryFolderNode node;
    // One node per folder of the library (up to one per track), kept while it is shown: only
    // the path's bytes, not a QUrl of its own.
    node.url = FolderUrl::fromCleanPath(folder);
    const auto it = childrenOf.constFind(folder);
    if (it == childrenOf.constEnd())
        return node;
    QList<QByteArray> children = *it;
    sortByFolderName(children);
    node.children.reserve(children.size());
    for (const QByteArray &child : std::as_const(children))
        node.children.push_back(nodeOf(child, childrenOf));
    return node;
}

// The node of a clean folder path over a set of clean tree folder paths.
LibraryFolderNode buildNode(const QByteArray &folder, const QSet<QByteArray> &treeFolders)
{
    // One pass that files every member under its parent, instead of scanning the whole set
    // for each node.
    QHash<QByteArray, QList<QByteArray>> childrenOf;
    for (const QByteArray &member : treeFolders) {
        if (member == "/")
            continue;
        childrenOf[parentPathOf(member)].push_back(member);
    }
    return nodeOf(folder, childrenOf);
}

std::optional<QByteArray> commonAncestorPath(const QList<QByteArray> &cleanFolders)
{
    if (cleanFolders.isEmpty())
        return std::nullopt;
    QList<QByteArray> common = componentsOf(cleanFolders.first());
    for (qsizetype i = 1; i < cleanFolders.size() && !common.isEmpty(); ++i) {
        const QList<QByteArray> other = componentsOf(cleanFolders.at(i));
        qsizetype n = 0;
        while (n < common.size() && n < other.size() && common.at(n) == other.at(n))
            ++n;
        common.resize(n);
    }
    // Only the file-system root in common: no ancestor.
    if (common.isEmpty())
        return std::nullopt;
    return joinedPath(common);
}

} // namespace

FolderUrl::FolderUrl(const QUrl &url)
{
    if (url.isLocalFile()) {
        QByteArray path = localPathBytes(url);
        const QUrl remade = fileUrlFromPathBytes(path);
        if (!path.isEmpty() && remade == url && remade.toString(QUrl::FullyEncoded) == url.toString(QUrl::FullyEncoded)) {
            m_path = std::move(path);
            return;
        }
    }
    m_url = url;
}

FolderUrl FolderUrl::fromCleanPath(QByteArray cleanPath)
{
    FolderUrl out;
    out.m_path = std::move(cleanPath);
    return out;
}

QUrl FolderUrl::toUrl() const
{
    return m_path.isNull() ? m_url : fileUrlFromPathBytes(m_path);
}

bool operator==(const LibraryFolderNode &a, const LibraryFolderNode &b)
{
    return urlText(a.url) == urlText(b.url) && a.children == b.children;
}

size_t qHash(const LibraryFolderNode &node, size_t seed)
{
    size_t h = ::qHash(urlText(node.url), seed);
    for (const LibraryFolderNode &child : node.children)
        h = qHashMulti(seed, h, qHash(child, seed));
    return h;
}

QUrl standardizedFileUrl(const QUrl &url)
{
    if (!url.isLocalFile())
        return url;
    return fileUrlFromPathBytes(cleanPathOf(url));
}

QString folderKey(const QUrl &folder)
{
    return urlText(standardizedFileUrl(folder));
}

QByteArray locationKey(const QUrl &url)
{
    // A local URL standardizes to the file URL of its clean path, whose text percent-encodes
    // that path byte by byte: equal texts, equal paths.
    if (url.isLocalFile())
        return cleanPathOf(url);
    return '\0' + urlTextBytes(url);
}

QByteArray locationKey(const TrackUrl &url)
{
    if (url.isCompact())
        return cleanPathOf(url);
    return locationKey(url.toUrl());
}

QUrl folderOfTrack(const QUrl &trackUrl)
{
    return fileUrlFromPathBytes(parentPathOf(cleanPathOf(trackUrl)));
}

QUrl parentFolder(const QUrl &folder)
{
    return folderOfTrack(folder);
}

bool urlIsUnder(const QUrl &url, const QUrl &folder)
{
    if (!url.isLocalFile() || !folder.isLocalFile())
        return false;
    return cleanPathIsUnder(cleanPathOf(url), cleanPathOf(folder));
}

bool urlIsUnder(const TrackUrl &url, const QUrl &folder)
{
    if (!url.isLocalFile() || !folder.isLocalFile())
        return false;
    return cleanPathIsUnder(cleanPathOf(url), cleanPathOf(folder));
}

std::optional<QUrl> commonAncestorDirectory(const QList<QUrl> &folders)
{
    QList<QByteArray> paths;
    paths.reserve(folders.size());
    for (const QUrl &folder : folders)
        paths.push_back(cleanPathOf(folder));
    const auto common = commonAncestorPath(paths);
    if (!common)
        return std::nullopt;
    return fileUrlFromPathBytes(*common);
}

LibraryFolderNode buildFolderNode(const QUrl &folder, const QList<QUrl> &treeFolders)
{
    QSet<QByteArray> paths;
    paths.reserve(treeFolders.size());
    for (const QUrl &member : treeFolders)
        paths.insert(cleanPathOf(member));
    return buildNode(cleanPathOf(folder), paths);
}

QList<LibraryFolderNode> folderTree(const QList<AudioFile> &library)
{
    QSet<QByteArray> trackFolders;
    QByteArray previous;
    for (const AudioFile &track : library) {
        QByteArray folder = parentPathOf(cleanPathOf(track.url));
        // Tracks of one folder mostly follow each other: one set insertion per run.
        if (folder == previous && !trackFolders.isEmpty())
            continue;
        trackFolders.insert(folder);
        previous = std::move(folder);
    }
    if (trackFolders.isEmpty())
        return {};

    const QList<QByteArray> folderList(trackFolders.cbegin(), trackFolders.cend());
    const auto root = commonAncestorPath(folderList);
    if (!root) {
        QList<QByteArray> leaves = folderList;
        sortByFolderName(leaves);
        QList<LibraryFolderNode> nodes;
        nodes.reserve(leaves.size());
        for (const QByteArray &leaf : std::as_const(leaves))
            nodes.push_back(LibraryFolderNode{FolderUrl::fromCleanPath(leaf), {}});
        return nodes;
    }

    // Every track folder, the root, and every folder on the way up from one to the other.
    QSet<QByteArray> treeFolders{*root};
    for (const QByteArray &folder : folderList) {
        QByteArray current = folder;
        treeFolders.insert(current);
        while (current != *root) {
            const QByteArray parent = parentPathOf(current);
            if (parent == current)
                break;
            current = parent;
            treeFolders.insert(current);
        }
    }
    return {buildNode(*root, treeFolders)};
}

const QList<LibraryFolderNode> &FolderTreeCache::tree(const QList<AudioFile> &library)
{
    bool same = m_built && library.size() == m_urls.size();
    for (qsizetype i = 0; same && i < library.size(); ++i) {
        // Copies of one URL value share its data; any other URL, even an equal one, is taken
        // as a change (it may be spelled otherwise), which costs a rebuild, never a stale tree.
        same = library.at(i).url.sharesData(m_urls[i]);
    }
    if (!same) {
        m_tree = folderTree(library);
        m_urls.clear();
        m_urls.reserve(library.size());
        for (const AudioFile &track : library)
            m_urls.push_back(track.url);
        m_built = true;
    }
    return m_tree;
}

bool folderNameLessThan(const QUrl &a, const QUrl &b)
{
    return localizedStandardCompare(lastComponentText(cleanPathOf(a)), lastComponentText(cleanPathOf(b))) < 0;
}

QList<AudioFile> libraryWithoutFolder(const QList<AudioFile> &library, const QUrl &folder)
{
    QList<AudioFile> kept;
    kept.reserve(library.size());
    for (const AudioFile &track : library) {
        if (!urlIsUnder(track.url, folder))
            kept.push_back(track);
    }
    return kept;
}

bool isAcceptableFolderName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

std::optional<QUrl> renamedFolderUrl(const QUrl &folder, const QString &newName)
{
    if (!isAcceptableFolderName(newName) || !folder.isLocalFile())
        return std::nullopt;
    const QByteArray path = cleanPathOf(folder);
    if (path == "/")
        return std::nullopt;
    QByteArray parent = parentPathOf(path);
    if (parent != "/")
        parent += '/';
    return fileUrlFromPathBytes(parent + newName.toUtf8());
}

QList<AudioFile> rebasedLibrary(const QList<AudioFile> &library, const QUrl &oldFolder, const QUrl &newFolder,
                                QList<QUuid> *rebasedIDs)
{
    const QByteArray oldPath = cleanPathOf(oldFolder);
    const QByteArray newPath = cleanPathOf(newFolder);
    const qsizetype oldLength = oldPath == "/" ? 0 : oldPath.size();
    QList<AudioFile> result = library;
    for (AudioFile &track : result) {
        if (!track.url.isLocalFile())
            continue;
        const QByteArray path = cleanPathOf(track.url);
        if (!cleanPathIsUnder(path, oldPath))
            continue;
        // The rest after the old folder starts with "/" (or is empty for the folder itself).
        QByteArray rest = path.mid(oldLength);
        QByteArray rebased = newPath == "/" ? rest : newPath + rest;
        track.url = TrackUrl::fromPathBytes(rebased.isEmpty() ? QByteArrayLiteral("/") : rebased);
        if (rebasedIDs)
            rebasedIDs->push_back(track.id);
    }
    return result;
}

QUrl shownFolderAfterRename(const QUrl &shown, const QUrl &oldFolder, const QUrl &newFolder)
{
    return folderKey(shown) == folderKey(oldFolder) ? newFolder : shown;
}

} // namespace qv
