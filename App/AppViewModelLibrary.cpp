#include "App/AppViewModel.h"

#include "Platform/Async.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"
#include "UI/Localization.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

using Severity = AppViewModel::LibraryStatus::Severity;

namespace {

// The components of a clean absolute path, without the root ("/" gives none).
QList<QByteArray> components(const QByteArray &path)
{
    QByteArray absolute = path;
    if (!absolute.startsWith('/'))
        absolute = QFile::encodeName(QDir::currentPath()) + '/' + absolute;
    QList<QByteArray> out;
    for (const QByteArray &part : absolute.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out.append(part);
    }
    return out;
}

QByteArray joinPath(const QList<QByteArray> &parts)
{
    if (parts.isEmpty())
        return QByteArrayLiteral("/");
    QByteArray path;
    for (const QByteArray &part : parts)
        path += '/' + part;
    return path;
}

QList<QByteArray> urlComponents(const QUrl &url)
{
    return components(qv::localPathBytes(url));
}

QString urlKey(const QUrl &url)
{
    return qv::urlText(AppViewModel::standardizedFileURL(url));
}

bool hasPrefix(const QList<QByteArray> &parts, const QList<QByteArray> &prefix)
{
    if (parts.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), parts.begin());
}

QString folderName(const QList<QByteArray> &parts)
{
    return parts.isEmpty() ? QStringLiteral("/") : QString::fromUtf8(parts.last());
}

// The folder name check of a rename on disk: a single path component that names an entry.
bool isUsableFolderName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

QString systemErrorDescription(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString searchText(const AudioFile &track)
{
    const QString name = qv::lastPathComponent(track.url);
    const QString extension = qv::pathExtension(name);
    const QString stem = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    const QString joined = track.displayTitle() + u' ' + track.displayArtist() + u' ' + stem + u' '
        + qv::displayPath(track.url) + u' ' + track.displayCodec();
    return qv::nfc(joined.toLower());
}

} // namespace

bool operator==(const LibraryFolderNode &a, const LibraryFolderNode &b)
{
    return qv::urlText(a.url) == qv::urlText(b.url) && a.children == b.children;
}

size_t qHash(const LibraryFolderNode &node, size_t seed)
{
    seed = qHash(qv::urlText(node.url), seed);
    for (const LibraryFolderNode &child : node.children)
        seed = qHash(child, seed);
    return seed;
}

QUrl AppViewModel::standardizedFileURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return url;
    return qv::fileUrlFromPathBytes(joinPath(urlComponents(url)));
}

bool AppViewModel::url(const QUrl &url, const QUrl &isUnder)
{
    return hasPrefix(urlComponents(url), urlComponents(isUnder));
}

// --- search ---

void AppViewModel::rebuildSearchIndex()
{
    QHash<QUuid, QString> index;
    index.reserve(m_library.size());
    for (const AudioFile &track : std::as_const(m_library))
        index.insert(track.id, searchText(track));
    m_searchIndex = std::move(index);
}

QList<AudioFile> AppViewModel::filteredLibrary(const QString &searchText, const std::optional<QUrl> &filterFolder) const
{
    QList<AudioFile> kept;
    if (filterFolder) {
        const QList<QByteArray> folder = urlComponents(*filterFolder);
        for (const AudioFile &track : m_library) {
            if (hasPrefix(urlComponents(track.url), folder))
                kept.append(track);
        }
    } else {
        kept = m_library;
    }
    const QString query = qv::nfc(searchText.trimmed().toLower());
    if (query.isEmpty())
        return kept;
    QList<AudioFile> found;
    for (const AudioFile &track : std::as_const(kept)) {
        const auto it = m_searchIndex.constFind(track.id);
        if (it != m_searchIndex.constEnd() && it->contains(query))
            found.append(track);
    }
    return found;
}

QList<AudioFile> AppViewModel::selectedAudioFiles() const
{
    QList<AudioFile> selected;
    if (m_selectedAudioFileIDs.isEmpty())
        return selected;
    for (const AudioFile &track : m_library) {
        if (m_selectedAudioFileIDs.contains(track.id))
            selected.append(track);
    }
    return selected;
}

// --- folder tree ---

QList<LibraryFolderNode> AppViewModel::folderTree() const
{
    // Folders by their clean path bytes; std::map keeps parents before their children.
    std::map<QByteArray, QList<QByteArray>> trackFolders;
    for (const AudioFile &track : m_library) {
        QList<QByteArray> parts = urlComponents(track.url);
        if (!parts.isEmpty())
            parts.removeLast();
        trackFolders.emplace(joinPath(parts), parts);
    }
    if (trackFolders.empty())
        return {};

    const auto nodeURL = [](const QByteArray &path) { return qv::fileUrlFromPathBytes(path); };
    const auto byName = [](const std::pair<QString, QByteArray> &a, const std::pair<QString, QByteArray> &b) {
        return qv::localizedStandardCompare(a.first, b.first) < 0;
    };

    QList<QByteArray> common = trackFolders.begin()->second;
    for (const auto &[path, parts] : trackFolders) {
        qsizetype n = 0;
        while (n < common.size() && n < parts.size() && common[n] == parts[n])
            ++n;
        common.resize(n);
    }
    if (common.isEmpty()) {
        std::vector<std::pair<QString, QByteArray>> leaves;
        for (const auto &[path, parts] : trackFolders)
            leaves.emplace_back(folderName(parts), path);
        std::stable_sort(leaves.begin(), leaves.end(), byName);
        QList<LibraryFolderNode> out;
        for (const auto &leaf : leaves)
            out.append(LibraryFolderNode{nodeURL(leaf.second), {}});
        return out;
    }

    // Every track folder, the root and every folder between them, with each one's children.
    std::map<QByteArray, std::vector<std::pair<QString, QByteArray>>> children;
    QSet<QByteArray> seen;
    const QByteArray rootPath = joinPath(common);
    for (const auto &[path, parts] : trackFolders) {
        QList<QByteArray> walk = parts;
        QByteArray current = path;
        while (walk.size() > common.size() && !seen.contains(current)) {
            seen.insert(current);
            const QString name = folderName(walk);
            walk.removeLast();
            const QByteArray parent = joinPath(walk);
            children[parent].emplace_back(name, current);
            current = parent;
        }
    }
    const auto build = [&](const auto &self, const QByteArray &path) -> LibraryFolderNode {
        LibraryFolderNode node{nodeURL(path), {}};
        auto it = children.find(path);
        if (it == children.end())
            return node;
        auto list = it->second;
        std::stable_sort(list.begin(), list.end(), byName);
        for (const auto &child : list)
            node.children.append(self(self, child.second));
        return node;
    };
    return {build(build, rootPath)};
}

// --- folder operations ---

void AppViewModel::removeFolderFromLibrary(const QUrl &url)
{
    const QList<QByteArray> folder = urlComponents(url);
    QList<AudioFile> kept;
    kept.reserve(m_library.size());
    for (const AudioFile &track : std::as_const(m_library)) {
        if (!hasPrefix(urlComponents(track.url), folder))
            kept.append(track);
    }
    const bool changed = kept.size() != m_library.size();
    assignLibrary(std::move(kept), changed);
    if (m_selectedSection == NavigationSelection::folder(url))
        setSelectedSection(NavigationSelection::library());
    recomputeDuplicateGroups();
    persistInBackground();
}

void AppViewModel::deleteFolder(const QUrl &url, bool moveToTrash)
{
    qv::assertMainThread("AppViewModel::deleteFolder");
    if (!moveToTrash) {
        removeFolderFromLibrary(url);
        return;
    }
    const std::optional<QString> error = m_services.trash->moveToTrash(joinPath(urlComponents(url)));
    // The outcome is handled on a later turn; the tracks stay until the move has succeeded.
    QTimer::singleShot(0, this, [this, url, error] {
        if (error) {
            presentLibraryError(
                qv::fillPlaceholders(text(u"Не удалось переместить папку в Корзину: %@"), {*error}));
            return;
        }
        removeFolderFromLibrary(url);
    });
}

void AppViewModel::renameFolder(const QUrl &url, const QString &newName, bool onMac)
{
    qv::assertMainThread("AppViewModel::renameFolder");
    if (!onMac) {
        const QString key = urlKey(url);
        const auto it = m_folderAliases.constFind(key);
        if (it != m_folderAliases.constEnd() && *it == newName)
            return;
        m_folderAliases.insert(key, newName);
        emit folderAliasesChanged();
        return;
    }

    const QString renameError = text(u"Не удалось переименовать папку на диске: %@");
    const QList<QByteArray> oldParts = urlComponents(url);
    // A name that is not one plain component would move the folder elsewhere or fail oddly;
    // it is refused before the disk is touched.
    if (!isUsableFolderName(newName) || oldParts.isEmpty()) {
        presentLibraryError(qv::fillPlaceholders(renameError, {systemErrorDescription(EINVAL)}));
        return;
    }
    QList<QByteArray> newParts = oldParts;
    newParts.last() = QFile::encodeName(newName);
    if (const std::optional<QString> error = m_services.folderRenaming->rename(joinPath(oldParts), joinPath(newParts))) {
        presentLibraryError(qv::fillPlaceholders(renameError, {*error}));
        return;
    }

    QList<AudioFile> library = m_library;
    bool changed = false;
    for (AudioFile &track : library) {
        const QList<QByteArray> parts = urlComponents(track.url);
        if (!hasPrefix(parts, oldParts))
            continue;
        QList<QByteArray> rebased = newParts;
        rebased.append(parts.mid(oldParts.size()));
        track.url = qv::fileUrlFromPathBytes(joinPath(rebased));
        changed = true;
    }
    assignLibrary(std::move(library), changed);
    if (m_folderAliases.remove(urlKey(url)) > 0)
        emit folderAliasesChanged();
    if (m_selectedSection == NavigationSelection::folder(url))
        setSelectedSection(NavigationSelection::folder(qv::fileUrlFromPathBytes(joinPath(newParts))));
    recomputeDuplicateGroups();
    persistInBackground();
}

// --- selection ---

void AppViewModel::toggleSelection(const QUuid &id)
{
    QSet<QUuid> ids = m_selectedAudioFileIDs;
    if (ids.remove(id)) {
        setSelection(std::move(ids), m_lastSelectedTrackID);
        return;
    }
    ids.insert(id);
    setSelection(std::move(ids), id);
}

void AppViewModel::selectRange(std::optional<QUuid> anchor, const QUuid &clicked, const QList<AudioFile> &shown)
{
    qsizetype p = -1;
    qsizetype q = -1;
    if (anchor) {
        for (qsizetype i = 0; i < shown.size() && (p < 0 || q < 0); ++i) {
            if (p < 0 && shown[i].id == *anchor)
                p = i;
            if (q < 0 && shown[i].id == clicked)
                q = i;
        }
    }
    if (p < 0 || q < 0) {
        setSelection({clicked}, clicked);
        return;
    }
    QSet<QUuid> ids = m_selectedAudioFileIDs;
    for (qsizetype i = std::min(p, q); i <= std::max(p, q); ++i)
        ids.insert(shown[i].id);
    setSelection(std::move(ids), clicked);
}

void AppViewModel::selectAll(const QList<AudioFile> &shown)
{
    QSet<QUuid> ids;
    ids.reserve(shown.size());
    for (const AudioFile &track : shown)
        ids.insert(track.id);
    setSelection(std::move(ids), m_lastSelectedTrackID);
}

void AppViewModel::selectNextTrack()
{
    for (qsizetype i = 0; i < m_library.size(); ++i) {
        if (!m_selectedAudioFileIDs.contains(m_library[i].id))
            continue;
        if (i + 1 < m_library.size())
            setSelection({m_library[i + 1].id}, m_lastSelectedTrackID);
        return;
    }
}

void AppViewModel::selectPreviousTrack()
{
    for (qsizetype i = 0; i < m_library.size(); ++i) {
        if (!m_selectedAudioFileIDs.contains(m_library[i].id))
            continue;
        setSelection({m_library[i > 0 ? i - 1 : 0].id}, m_lastSelectedTrackID);
        return;
    }
}

// --- removal and trash ---

void AppViewModel::removeSelectedTracks()
{
    const QSet<QUuid> removed = m_selectedAudioFileIDs;
    QList<AudioFile> kept;
    kept.reserve(m_library.size());
    for (const AudioFile &track : std::as_const(m_library)) {
        if (!removed.contains(track.id))
            kept.append(track);
    }
    const bool changed = kept.size() != m_library.size();
    assignLibrary(std::move(kept), changed);
    for (const QUuid &id : removed)
        m_trackBookmarks.remove(id);
    setSelection({}, std::nullopt);
    recomputeDuplicateGroups();
    persistInBackground();
}

void AppViewModel::moveTrackToTrash(const QUuid &id)
{
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_library.size(); ++i) {
        if (m_library[i].id == id) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    const QByteArray path = qv::localPathBytes(m_library[index].url);
    if (const std::optional<QString> error = m_services.trash->moveToTrash(path)) {
        std::printf("Failed to move track to trash: %s\n", error->toUtf8().constData());
        std::fflush(stdout);
        // The file is still where it was: the track stays, so the library does not lose a file
        // that is still on disk. A file that is gone leaves the library as after a move.
        struct stat info;
        if (::lstat(path.constData(), &info) == 0)
            return;
    }
    QList<AudioFile> library = m_library;
    library.removeAt(index);
    assignLibrary(std::move(library), true);
    m_trackBookmarks.remove(id);
    if (m_selectedAudioFileIDs.contains(id)) {
        QSet<QUuid> ids = m_selectedAudioFileIDs;
        ids.remove(id);
        setSelection(std::move(ids), m_lastSelectedTrackID == id ? std::nullopt : m_lastSelectedTrackID);
    }
    recomputeDuplicateGroups();
    persistInBackground();
}
