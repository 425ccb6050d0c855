#include "Core/Library/LibrarySearchIndex.h"

#include "Core/Library/LibraryFolderTree.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"

#include <QStringMatcher>

#include <utility>

namespace qv {
namespace {

QString fileNameWithoutExtension(const QUrl &url)
{
    const QString name = lastPathComponent(url);
    const qsizetype dot = name.lastIndexOf(u'.');
    // As the display title: a name that is all extension (".mp3") keeps its text.
    return dot > 0 ? name.left(dot) : name;
}

// Lower-casing can turn one NFC text into one that is not (and back), so the form is taken
// after it; both sides of a search go through here.
QString foldedForSearch(const QString &text)
{
    return nfc(text.toLower());
}

std::optional<AudioCodec> codecOf(const AudioFile &track)
{
    if (!track.analysis)
        return std::nullopt;
    return track.analysis->codec;
}

} // namespace

QString searchText(const AudioFile &track)
{
    const QString parts[] = {
        track.displayTitle(),
        track.displayArtist(),
        fileNameWithoutExtension(track.url),
        displayPath(track.url),
        track.displayCodec(),
    };
    QString joined;
    qsizetype length = 4;
    for (const QString &part : parts)
        length += part.size();
    joined.reserve(length);
    for (const QString &part : parts) {
        if (&part != &parts[0])
            joined += u' ';
        joined += part;
    }
    return foldedForSearch(joined);
}

QString normalizedSearchQuery(const QString &query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return {};
    return foldedForSearch(trimmed);
}

LibrarySearchIndex::Entry LibrarySearchIndex::makeEntry(const AudioFile &track)
{
    Entry entry;
    entry.id = track.id;
    entry.text = searchText(track);
    entry.cleanPath = standardizedPathBytes(localPathBytes(track.url));
    entry.title = track.metadata.title;
    entry.artist = track.metadata.artist;
    entry.url = track.url;
    entry.codec = codecOf(track);
    return entry;
}

bool LibrarySearchIndex::entryIsCurrent(const Entry &entry, const AudioFile &track)
{
    // Exact comparisons: a canonically equal but differently spelled tag is built again,
    // which costs time but never gives a stale text.
    return entry.codec == codecOf(track) && entry.title == track.metadata.title
        && entry.artist == track.metadata.artist && entry.url == track.url;
}

void LibrarySearchIndex::rebuild(const QList<AudioFile> &library)
{
    std::vector<Entry> entries;
    entries.reserve(size_t(library.size()));
    QHash<QUuid, qsizetype> entryOfId;
    entryOfId.reserve(library.size());
    std::vector<QUuid> orderIds;
    orderIds.reserve(size_t(library.size()));

    for (const AudioFile &track : library) {
        orderIds.push_back(track.id);
        const auto old = m_entryOfId.constFind(track.id);
        Entry entry = old != m_entryOfId.constEnd() && entryIsCurrent(m_entries[size_t(*old)], track)
            ? m_entries[size_t(*old)]
            : makeEntry(track);
        const auto existing = entryOfId.constFind(track.id);
        if (existing != entryOfId.constEnd()) {
            // A repeated id: the later track's text wins.
            entries[size_t(*existing)] = std::move(entry);
        } else {
            entryOfId.insert(track.id, qsizetype(entries.size()));
            entries.push_back(std::move(entry));
        }
    }

    std::vector<qsizetype> orderEntry;
    orderEntry.reserve(orderIds.size());
    for (const QUuid &id : orderIds)
        orderEntry.push_back(entryOfId.value(id));

    m_entries = std::move(entries);
    m_entryOfId = std::move(entryOfId);
    m_orderIds = std::move(orderIds);
    m_orderEntry = std::move(orderEntry);
}

std::optional<QString> LibrarySearchIndex::text(const QUuid &id) const
{
    const auto it = m_entryOfId.constFind(id);
    if (it == m_entryOfId.constEnd())
        return std::nullopt;
    return m_entries[size_t(*it)].text;
}

const LibrarySearchIndex::Entry *LibrarySearchIndex::entryFor(const QList<AudioFile> &library,
                                                              qsizetype position) const
{
    const QUuid &id = library.at(position).id;
    // The library of the last rebuild is searched by position, without a hash lookup.
    if (size_t(position) < m_orderIds.size() && m_orderIds[size_t(position)] == id)
        return &m_entries[size_t(m_orderEntry[size_t(position)])];
    const auto it = m_entryOfId.constFind(id);
    return it == m_entryOfId.constEnd() ? nullptr : &m_entries[size_t(*it)];
}

QList<qsizetype> LibrarySearchIndex::matchingPositions(const QList<AudioFile> &library, const QString &query,
                                                       const std::optional<QUrl> &filterFolder) const
{
    const QString needle = normalizedSearchQuery(query);
    const QStringMatcher matcher(needle);
    std::optional<QByteArray> folder;
    if (filterFolder)
        folder = filterFolder->isLocalFile() ? standardizedPathBytes(localPathBytes(*filterFolder)) : QByteArray();

    QList<qsizetype> positions;
    for (qsizetype i = 0; i < library.size(); ++i) {
        const AudioFile &track = library.at(i);
        const Entry *entry = nullptr;
        if (folder) {
            // Not a local file on either side: nothing is under it.
            if (folder->isEmpty() || !track.url.isLocalFile())
                continue;
            entry = entryFor(library, i);
            // The entry's path is the one of this URL only when it was built from it.
            const QByteArray path = entry && entry->url == track.url
                ? entry->cleanPath
                : standardizedPathBytes(localPathBytes(track.url));
            const bool under = *folder == "/"
                || (path.startsWith(*folder) && (path.size() == folder->size() || path.at(folder->size()) == '/'));
            if (!under)
                continue;
        }
        if (!needle.isEmpty()) {
            if (!folder)
                entry = entryFor(library, i);
            if (!entry || matcher.indexIn(entry->text) < 0)
                continue;
        }
        positions.push_back(i);
    }
    return positions;
}

QList<AudioFile> LibrarySearchIndex::filteredLibrary(const QList<AudioFile> &library, const QString &query,
                                                     const std::optional<QUrl> &filterFolder) const
{
    if (!filterFolder && normalizedSearchQuery(query).isEmpty())
        return library;
    const QList<qsizetype> positions = matchingPositions(library, query, filterFolder);
    if (positions.size() == library.size())
        return library;
    QList<AudioFile> result;
    result.reserve(positions.size());
    for (const qsizetype position : positions)
        result.push_back(library.at(position));
    return result;
}

QList<AudioFile> selectedAudioFiles(const QList<AudioFile> &library, const QSet<QUuid> &selection)
{
    QList<AudioFile> selected;
    if (selection.isEmpty())
        return selected;
    for (const AudioFile &track : library) {
        if (selection.contains(track.id))
            selected.push_back(track);
    }
    return selected;
}

} // namespace qv
