#pragma once

#include "Core/Models/AudioFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <optional>

// The library has no folders of its own: the sidebar's tree is derived from the folders that
// hold the tracks. Everything here is a pure function of plain values, on any thread.
//
// Folder URLs: a folder is named by the file URL of its clean absolute path ("." and ".."
// resolved, repeated slashes dropped, no trailing slash; only "/" keeps one), built from the
// path's bytes so names that are not UTF-8 survive. Two folders are the same folder when their
// folderKey() texts are equal: exact, case-sensitive, symlinks not resolved.

namespace qv {

// A folder's URL in little memory, for trees that may hold one folder per track. It reads as
// the QUrl it was made from (equal, same text): a local file URL that is exactly the file URL
// of its path keeps only the path's bytes and is made again from them when read (a parse);
// any other URL is kept as it is. Copies share their data.
class FolderUrl {
public:
    FolderUrl() = default;
    FolderUrl(const QUrl &url); // NOLINT: reads and converts as the QUrl it holds
    // The URL of a clean path (see fileUrlFromPathBytes), without the check the QUrl form makes.
    static FolderUrl fromCleanPath(QByteArray cleanPath);

    QUrl toUrl() const;
    operator QUrl() const { return toUrl(); } // NOLINT

    friend bool operator==(const FolderUrl &a, const FolderUrl &b) { return a.toUrl() == b.toUrl(); }
    friend bool operator==(const FolderUrl &a, const QUrl &b) { return a.toUrl() == b; }
    friend bool operator==(const QUrl &a, const FolderUrl &b) { return a == b.toUrl(); }

private:
    QByteArray m_path; // the path, when the URL is made from it
    QUrl m_url;        // else the URL
};

// One node of the folder tree: a folder and the tree folders directly inside it, ordered by
// the file manager's name order. Identified by its url.
struct LibraryFolderNode {
    FolderUrl url;
    QList<LibraryFolderNode> children;

    // Equal when the urls name the same folder (by their text) and the children are equal
    // element by element, recursively.
    friend bool operator==(const LibraryFolderNode &a, const LibraryFolderNode &b);
};
// Combines the url's text and then the children, consistent with ==.
size_t qHash(const LibraryFolderNode &node, size_t seed = 0);

// The file URL of a local URL's clean path (see standardizedPathBytes). A URL that is not a
// local file is returned unchanged.
QUrl standardizedFileUrl(const QUrl &url);

// The text under which a folder is compared and keyed (aliases, the shown section): the URL
// text of its clean path. Two spellings of one folder ("/a/b/", "/a/./b") give one key.
QString folderKey(const QUrl &folder);

// The key under which a track's location is looked up: two URLs get equal keys exactly when
// their standardized URLs have equal texts (urlText of standardizedFileUrl). For a local file it
// is the clean path's raw bytes, a third of that text's size for a name in Cyrillic (percent-
// encoding writes each of its two UTF-8 bytes as three characters); any other URL keys as a
// NUL byte followed by its text, which no clean path begins with.
QByteArray locationKey(const QUrl &url);
// The same for a held URL; a clean path's key shares the URL's bytes.
QByteArray locationKey(const TrackUrl &url);

// The folder that holds a track: its clean path without the last component ("/" for a file
// directly in the root), as a file URL.
QUrl folderOfTrack(const QUrl &trackUrl);

// The folder above a folder; the root is its own parent.
QUrl parentFolder(const QUrl &folder);

// True when url is the folder itself or lies in it or in a folder below it at any depth:
// the folder's clean path components are a prefix of url's. /a/b/c.mp3 is under /a/b,
// /a/bc is not. False when either URL is not a local file.
bool urlIsUnder(const QUrl &url, const QUrl &folder);
bool urlIsUnder(const TrackUrl &url, const QUrl &folder);

// The deepest folder that holds every given folder, or none when the list is empty or they
// share only the file-system root. With one folder (other than "/") it is that folder.
std::optional<QUrl> commonAncestorDirectory(const QList<QUrl> &folders);

// The node of folder with its whole subtree: the children of a folder F are the members C of
// treeFolders other than F whose parent is F, sorted by folderNameLessThan, each built the
// same way. treeFolders may hold repeats and other spellings of the same folders.
LibraryFolderNode buildFolderNode(const QUrl &folder, const QList<QUrl> &treeFolders);

// The sidebar's folder tree of a library, derived afresh: empty for an empty library; when the
// track folders have a common ancestor, one root node (that ancestor) holding every track
// folder and every folder between it and them; otherwise one leaf per distinct track folder,
// side by side even when they lie inside one another, in folder name order.
QList<LibraryFolderNode> folderTree(const QList<AudioFile> &library);

// folderTree of the library it was last asked for, built again only when the tracks' URLs
// changed: the tree depends on nothing else, so it keeps those URLs (shared values, no copy of
// the library, which the caller may then change without copying it). For screens that read
// the tree on every draw; the result is always the one folderTree gives.
class FolderTreeCache {
public:
    const QList<LibraryFolderNode> &tree(const QList<AudioFile> &library);

private:
    QList<TrackUrl> m_urls;
    QList<LibraryFolderNode> m_tree;
    bool m_built = false;
};

// The folder order: by the folders' last path components under the file manager's name
// comparison (numbers by value, so "Disc 2" before "Disc 10"; case ignored; ties broken by
// the raw text, so the order is total).
bool folderNameLessThan(const QUrl &a, const QUrl &b);

// ---- Folder operations: the parts that touch no disk ----

// The library without the tracks under folder (urlIsUnder); the others keep their order.
QList<AudioFile> libraryWithoutFolder(const QList<AudioFile> &library, const QUrl &folder);

// Whether a name may become a folder's new name on disk. Refused: an empty name, "." and
// "..", and a name holding "/" or NUL (either would name another place than a sibling of the
// folder). Anything else is used exactly as given: not trimmed, not normalised.
bool isAcceptableFolderName(const QString &name);

// The URL a folder gets when renamed to newName: its parent folder with newName appended as
// one component. None when the name is refused (isAcceptableFolderName) or the folder is the
// file-system root, which has no parent to rename it in.
std::optional<QUrl> renamedFolderUrl(const QUrl &folder, const QString &newName);

// The library after oldFolder was renamed to newFolder on disk: every track under oldFolder
// gets the URL of newFolder followed by the components of its clean path after oldFolder's;
// its id, tags (artworkLocation included) and analysis stay. Other tracks are unchanged and
// the order is kept. The ids of the rebased tracks are added to rebasedIDs when given.
QList<AudioFile> rebasedLibrary(const QList<AudioFile> &library, const QUrl &oldFolder, const QUrl &newFolder,
                                QList<QUuid> *rebasedIDs = nullptr);

// The folder a shown folder section follows after a rename on disk: newFolder when shown is
// oldFolder itself (same folderKey), else shown unchanged. A folder inside the renamed one
// is not followed (its section then shows no tracks until chosen again).
QUrl shownFolderAfterRename(const QUrl &shown, const QUrl &oldFolder, const QUrl &newFolder);

} // namespace qv
