#include "App/AppViewModel.h"

#include "Platform/Async.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"
#include "UI/Localization.h"

#include <QDir>
#include <QStringMatcher>
#include <QtConcurrent/QtConcurrentMap>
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

// Both paths clean and absolute: the path is the folder or lies below it.
bool pathIsUnder(const QByteArray &path, const QByteArray &folder)
{
    if (folder == "/")
        return true;
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == '/');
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

AppViewModel::IndexEntry AppViewModel::makeIndexEntry(const AudioFile &track)
{
    IndexEntry entry;
    entry.id = track.id;
    entry.url = track.url;
    entry.title = track.metadata.title;
    entry.artist = track.metadata.artist;
    if (track.analysis)
        entry.codec = track.analysis->codec;
    entry.text = searchText(track);
    entry.path = joinPath(urlComponents(track.url));
    entry.urlKey = qv::urlText(qv::fileUrlFromPathBytes(entry.path));
    return entry;
}

bool AppViewModel::indexEntryMatches(const IndexEntry &entry, const AudioFile &track)
{
    const std::optional<AudioCodec> codec =
        track.analysis ? std::optional<AudioCodec>(track.analysis->codec) : std::nullopt;
    if (entry.codec != codec || entry.title != track.metadata.title || entry.artist != track.metadata.artist)
        return false;
    // QUrl's comparison builds texts of both sides; copies of one URL share their data, which
    // answers almost every check here without that.
    if (const_cast<QUrl &>(entry.url).data_ptr() == const_cast<QUrl &>(track.url).data_ptr())
        return true;
    return entry.url == track.url;
}

void AppViewModel::rebuildSearchIndex()
{
    // Every change of the library rebuilds the index, so entries of tracks whose indexed parts
    // did not change are taken over: first from the same position (appends and in-place
    // changes), else by identifier. Only new or changed tracks build their text, on all cores
    // when there are many (a restore).
    const QList<AudioFile> &library = m_library;
    const qsizetype count = library.size();
    const std::vector<std::shared_ptr<const IndexEntry>> &old = m_indexRows;
    std::vector<std::shared_ptr<const IndexEntry>> rows(static_cast<size_t>(count));
    std::optional<QHash<QUuid, std::shared_ptr<const IndexEntry>>> byID;
    std::vector<qsizetype> toBuild;
    for (qsizetype i = 0; i < count; ++i) {
        const AudioFile &track = library[i];
        if (size_t(i) < old.size() && old[size_t(i)]->id == track.id) {
            if (indexEntryMatches(*old[size_t(i)], track))
                rows[size_t(i)] = old[size_t(i)];
            else
                toBuild.push_back(i);
            continue;
        }
        if (!byID) {
            byID.emplace();
            byID->reserve(qsizetype(old.size()));
            for (const auto &entry : old)
                byID->insert(entry->id, entry);
        }
        const auto it = byID->constFind(track.id);
        if (it != byID->constEnd() && indexEntryMatches(**it, track))
            rows[size_t(i)] = *it;
        else
            toBuild.push_back(i);
    }
    const auto build = [&library, &rows](qsizetype i) {
        rows[size_t(i)] = std::make_shared<const IndexEntry>(makeIndexEntry(library[i]));
    };
    if (toBuild.size() >= 512)
        QtConcurrent::blockingMap(toBuild, build);
    else
        std::for_each(toBuild.begin(), toBuild.end(), build);
    m_indexRows = std::move(rows);
}

QHash<QUuid, QString> AppViewModel::searchIndex() const
{
    // Later tracks win when two share an identifier.
    QHash<QUuid, QString> index;
    index.reserve(qsizetype(m_indexRows.size()));
    for (const auto &entry : m_indexRows)
        index.insert(entry->id, entry->text);
    return index;
}

QList<qsizetype> AppViewModel::filteredRows(const QString &searchText, const std::optional<QUrl> &filterFolder) const
{
    const QString query = qv::nfc(searchText.trimmed().toLower());
    const QByteArray folder = filterFolder ? joinPath(urlComponents(*filterFolder)) : QByteArray();
    const QStringMatcher matcher(query, Qt::CaseSensitive);
    QList<qsizetype> rows;
    for (qsizetype i = 0; i < qsizetype(m_indexRows.size()); ++i) {
        const IndexEntry &entry = *m_indexRows[size_t(i)];
        if (filterFolder && !pathIsUnder(entry.path, folder))
            continue;
        if (!query.isEmpty() && matcher.indexIn(entry.text) < 0)
            continue;
        rows.append(i);
    }
    return rows;
}

QList<AudioFile> AppViewModel::filteredLibrary(const QString &searchText, const std::optional<QUrl> &filterFolder) const
{
    if (!filterFolder && searchText.trimmed().isEmpty())
        return m_library;
    const QList<qsizetype> rows = filteredRows(searchText, filterFolder);
    // Everything kept: the library itself, shared rather than copied.
    if (rows.size() == m_library.size())
        return m_library;
    QList<AudioFile> kept;
    kept.reserve(rows.size());
    for (const qsizetype row : rows)
        kept.append(m_library.at(row));
    return kept;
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
    QSet<QByteArray> distinct;
    for (const auto &entry : m_indexRows) {
        const qsizetype slash = entry->path.lastIndexOf('/');
        distinct.insert(slash <= 0 ? QByteArrayLiteral("/") : entry->path.left(slash));
    }
    std::map<QByteArray, QList<QByteArray>> trackFolders;
    for (const QByteArray &folder : std::as_const(distinct))
        trackFolders.emplace(folder, components(folder));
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
    const QByteArray folder = joinPath(urlComponents(url));
    QList<AudioFile> kept;
    kept.reserve(m_library.size());
    for (qsizetype i = 0; i < m_library.size(); ++i) {
        if (!pathIsUnder(m_indexRows[size_t(i)]->path, folder))
            kept.append(std::as_const(m_library)[i]);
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
    const QByteArray oldPath = joinPath(oldParts);
    for (qsizetype i = 0; i < library.size(); ++i) {
        if (!pathIsUnder(m_indexRows[size_t(i)]->path, oldPath))
            continue;
        AudioFile &track = library[i];
        const QList<QByteArray> parts = urlComponents(track.url);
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
        if (!m_selectedAudioFileIDs.contains(std::as_const(m_library)[i].id))
            continue;
        if (i + 1 < m_library.size())
            setSelection({std::as_const(m_library)[i + 1].id}, m_lastSelectedTrackID);
        return;
    }
}

void AppViewModel::selectPreviousTrack()
{
    for (qsizetype i = 0; i < m_library.size(); ++i) {
        if (!m_selectedAudioFileIDs.contains(std::as_const(m_library)[i].id))
            continue;
        setSelection({std::as_const(m_library)[i > 0 ? i - 1 : 0].id}, m_lastSelectedTrackID);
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
        if (std::as_const(m_library)[i].id == id) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    const QByteArray path = qv::localPathBytes(std::as_const(m_library)[index].url);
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
