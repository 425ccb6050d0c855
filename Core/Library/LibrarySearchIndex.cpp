#include "Core/Library/LibrarySearchIndex.h"

#include "Core/Library/LibraryFolderTree.h"
#include "Platform/Async.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"

#include <algorithm>
#include <cstring>

#include <utility>

namespace qv {
namespace {

QString fileNameWithoutExtension(const TrackUrl &url)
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

// Both paths clean; an empty path (a URL that is not a local file) is under no folder.
bool cleanPathIsUnder(QByteArrayView path, QByteArrayView folder)
{
    if (path.isEmpty())
        return false;
    if (folder.size() == 1)
        return true; // "/"
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == '/');
}

// The position in needle of the byte least common in search texts, by a fixed rank of
// lower-case letters, digits and the separators of paths and texts (most common first);
// other bytes (rare letters, the bytes of non-Latin letters) count as rarer than all of them.
qsizetype rarestByteAt(const QByteArray &needle)
{
    static constexpr char common[] = " eaoinsrtl/mu.cdhp3g0y1b2k-fw594v876_";
    qsizetype best = 0;
    qsizetype bestRank = -1;
    for (qsizetype i = 0; i < needle.size(); ++i) {
        const char *at = std::strchr(common, needle.at(i));
        const qsizetype rank = at && needle.at(i) != '\0' ? qsizetype(sizeof(common)) - (at - common) : 0;
        if (bestRank < 0 || rank < bestRank) {
            best = i;
            bestRank = rank;
        }
    }
    return best;
}

// Whether a and b are copies of one URL value (its shared data): then they are equal in every
// part and spelling, told without comparing any.
bool sharesData(const TrackUrl &a, const TrackUrl &b)
{
    return a.sharesData(b);
}

bool sameUrl(const TrackUrl &a, const TrackUrl &b)
{
    return sharesData(a, b) || a == b;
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

bool LibrarySearchIndex::textIsCurrent(const Source &builtFrom, const AudioFile &track)
{
    // Exact comparisons: a canonically equal but differently spelled tag is built again,
    // which costs time but never gives a stale text.
    return builtFrom.codec == codecOf(track) && builtFrom.title == track.metadata.title
        && builtFrom.artist == track.metadata.artist && sameUrl(builtFrom.url, track.url);
}

qsizetype LibrarySearchIndex::entryAt(const QList<AudioFile> &library, qsizetype position) const
{
    const QUuid &id = library.at(position).id;
    if (size_t(position) < m_idOfPosition.size() && m_idOfPosition[size_t(position)] == id)
        return m_entryOfPosition[size_t(position)];
    const auto found = m_entryOfId.constFind(id);
    return found == m_entryOfId.constEnd() ? -1 : *found;
}

namespace {
// Spares double the index's memory: worth it for the quick rebuilds of an ordinary library,
// not for a large one, whose rebuilds are rare and mostly made off the main thread.
constexpr qsizetype kSpareUpTo = 20000;

// An emptied buffer of an earlier rebuild, with room for at least count elements: its memory is
// already mapped, and taking fresh pages for every rebuild of a large library costs more than
// everything else the rebuild does.
// Without spares (a large library) the buffer gets exactly count: no spare room is kept then.
template <typename T>
std::vector<T> recycled(std::vector<T> &spare, size_t count, bool withRoom)
{
    std::vector<T> buffer = std::move(spare);
    spare = {};
    buffer.clear();
    if (buffer.capacity() < count)
        buffer.reserve(withRoom ? count + count / 4 : count);
    return buffer;
}
QByteArray recycled(QByteArray &spare, qsizetype count, bool withRoom)
{
    QByteArray buffer = std::move(spare);
    spare = {};
    buffer.resize(0); // keeps the allocation
    if (buffer.capacity() < count)
        buffer.reserve(withRoom ? count + count / 4 : count);
    return buffer;
}
// Gives the spare room for count elements and writes it once, so that the rebuild that takes it
// up finds mapped memory (a library that outgrew its spares pays this once, in this rebuild).
template <typename T>
void prepareSpare(std::vector<T> &spare, size_t count)
{
    spare.clear();
    if (spare.capacity() >= count)
        return;
    spare.resize(count + count / 4);
    spare.clear();
}
void prepareSpare(QByteArray &spare, qsizetype count)
{
    spare.resize(0);
    if (spare.capacity() >= count)
        return;
    spare.fill('\0', count + count / 4);
    spare.resize(0);
}
} // namespace

void LibrarySearchIndex::rebuild(const QList<AudioFile> &library)
{
    const qsizetype count = library.size();
    // A large library's buffers are made to measure.
    const bool spares = count <= kSpareUpTo;

    // Entries in the order of first occurrence, each built from its id's last track.
    QHash<QUuid, qsizetype> entryOfId;
    entryOfId.reserve(count);
    std::vector<qsizetype> entryOfPosition = recycled(m_spare.entryOfPosition, size_t(count), spares);
    std::vector<QUuid> idOfPosition = recycled(m_spare.idOfPosition, size_t(count), spares);
    std::vector<qsizetype> sourcePosition = recycled(m_spare.sourcePosition, size_t(count), spares);
    for (qsizetype i = 0; i < count; ++i) {
        // One lookup per track: a new id gets the slot's default, then its entry number + 1.
        qsizetype &slot = entryOfId[library.at(i).id];
        if (slot == 0) {
            sourcePosition.push_back(i);
            slot = qsizetype(sourcePosition.size());
        } else {
            sourcePosition[size_t(slot - 1)] = i;
        }
        entryOfPosition.push_back(slot - 1);
        idOfPosition.push_back(library.at(i).id);
    }
    for (auto it = entryOfId.begin(); it != entryOfId.end(); ++it)
        --it.value();

    const size_t entries = sourcePosition.size();
    m_entriesChecked += qint64(entries);
    if (!spares && sourcePosition.capacity() > entries) // repeated ids
        sourcePosition.shrink_to_fit();
    std::vector<qsizetype> textStart = recycled(m_spare.textStart, entries + 1, spares);
    std::vector<qsizetype> pathStart = recycled(m_spare.pathStart, entries + 1, spares);

    // Which entries keep their old text (-1: built afresh).
    std::vector<qsizetype> reused(entries, -1);
    std::vector<qsizetype> fresh;
    for (size_t e = 0; e < entries; ++e) {
        const qsizetype position = sourcePosition[e];
        const AudioFile &track = library.at(position);
        const qsizetype old = entryAt(library, position);
        if (old >= 0 && textIsCurrent(m_source[size_t(old)], track))
            reused[e] = old;
        else
            fresh.push_back(qsizetype(e));
    }

    // New texts are pure functions of their tracks: a large batch (a restored library) is
    // built on the worker threads, the few of an ordinary change right here.
    struct Built {
        QByteArray text;
        QByteArray path;
    };
    std::vector<Built> built(fresh.size());
    const auto build = [&](qsizetype k) {
        const AudioFile &track = library.at(sourcePosition[size_t(fresh[size_t(k)])]);
        built[size_t(k)].text = searchText(track).toUtf8();
        // Empty for a URL that is not a local file: it lies under no folder.
        if (track.url.isLocalFile())
            built[size_t(k)].path = standardizedPathBytes(localPathBytes(track.url));
    };
    constexpr size_t parallelFrom = 2000;
    constexpr qsizetype parallelChunk = 256;
    if (fresh.size() >= parallelFrom) {
        forEachInParallel(cpuPool(), qsizetype(fresh.size()), parallelChunk, build);
    } else {
        for (size_t k = 0; k < fresh.size(); ++k)
            build(qsizetype(k));
    }

    // The texts' exact length, so their buffers are filled without growing.
    qsizetype textBytes = 0;
    qsizetype pathBytes = 0;
    {
        size_t k = 0;
        for (size_t e = 0; e < entries; ++e) {
            if (const qsizetype old = reused[e]; old >= 0) {
                textBytes += m_textStart[size_t(old) + 1] - m_textStart[size_t(old)];
                pathBytes += m_pathStart[size_t(old) + 1] - m_pathStart[size_t(old)];
            } else {
                textBytes += built[k].text.size() + 1;
                pathBytes += built[k].path.size();
                ++k;
            }
        }
    }
    QByteArray texts = recycled(m_spare.texts, textBytes, spares);
    QByteArray paths = recycled(m_spare.paths, pathBytes, spares);

    size_t nextFresh = 0;
    for (size_t e = 0; e < entries; ++e) {
        textStart.push_back(texts.size());
        pathStart.push_back(paths.size());
        if (const qsizetype old = reused[e]; old >= 0) {
            const qsizetype t = m_textStart[size_t(old)];
            texts.append(m_texts.constData() + t, m_textStart[size_t(old) + 1] - t);
            const qsizetype p = m_pathStart[size_t(old)];
            paths.append(m_paths.constData() + p, m_pathStart[size_t(old) + 1] - p);
        } else {
            Built &b = built[nextFresh++];
            texts += b.text;
            texts += '\0';
            paths += b.path;
            b = {};
        }
    }
    textStart.push_back(texts.size());
    pathStart.push_back(paths.size());

    built = {};
    std::vector<Source> source = recycled(m_spare.source, entries, spares);
    for (size_t e = 0; e < entries; ++e) {
        const AudioFile &track = library.at(sourcePosition[e]);
        // A kept entry takes its old source over instead of copying the track's fields (the
        // same shared values): no reference counts change for the tracks that did not.
        if (const qsizetype old = reused[e]; old >= 0 && sharesData(m_source[size_t(old)].url, track.url))
            source.push_back(std::move(m_source[size_t(old)]));
        else
            source.push_back(Source{track.metadata.title, track.metadata.artist, track.url, codecOf(track)});
    }

    // The buffers given up become the spares of the next rebuild.
    m_spare.source = std::exchange(m_source, std::move(source));
    m_spare.idOfPosition = std::exchange(m_idOfPosition, std::move(idOfPosition));
    m_spare.texts = std::exchange(m_texts, std::move(texts));
    m_spare.textStart = std::exchange(m_textStart, std::move(textStart));
    m_spare.paths = std::exchange(m_paths, std::move(paths));
    m_spare.pathStart = std::exchange(m_pathStart, std::move(pathStart));
    m_entryOfId = std::move(entryOfId);
    m_spare.sourcePosition = std::exchange(m_sourcePosition, std::move(sourcePosition));
    m_spare.entryOfPosition = std::exchange(m_entryOfPosition, std::move(entryOfPosition));
    if (!spares) {
        m_spare = {};
        return;
    }
    prepareSpare(m_spare.source, entries);
    prepareSpare(m_spare.idOfPosition, size_t(count));
    prepareSpare(m_spare.texts, m_texts.size() + 256);
    prepareSpare(m_spare.textStart, entries + 1);
    prepareSpare(m_spare.paths, m_paths.size() + 256);
    prepareSpare(m_spare.pathStart, entries + 1);
    prepareSpare(m_spare.sourcePosition, size_t(count));
    prepareSpare(m_spare.entryOfPosition, size_t(count));
}

void LibrarySearchIndex::update(const QList<AudioFile> &library, const std::vector<qsizetype> &positions)
{
    if (size_t(library.size()) != m_idOfPosition.size()) {
        rebuild(library);
        return;
    }
    struct Changed {
        qsizetype entry;
        QByteArray text; // with its NUL
        qsizetype oldLength = 0;
    };
    std::vector<Changed> changed;
    for (const qsizetype position : positions) {
        ++m_entriesChecked;
        if (position < 0 || position >= library.size() || m_idOfPosition[size_t(position)] != library.at(position).id) {
            rebuild(library);
            return;
        }
        const qsizetype entry = m_entryOfPosition[size_t(position)];
        // A repeated id takes its text from its later track.
        if (m_sourcePosition[size_t(entry)] != position)
            continue;
        const AudioFile &track = library.at(position);
        Source &source = m_source[size_t(entry)];
        // The path would change with the URL, and the folder filter reads the path by the
        // shared URL value: both are the rebuild's work.
        if (!sharesData(source.url, track.url)) {
            rebuild(library);
            return;
        }
        if (textIsCurrent(source, track))
            continue;
        source.title = track.metadata.title;
        source.artist = track.metadata.artist;
        source.codec = codecOf(track);
        QByteArray text = searchText(track).toUtf8();
        text += '\0';
        changed.push_back({entry, std::move(text)});
    }
    if (changed.empty())
        return;
    std::stable_sort(changed.begin(), changed.end(),
                     [](const Changed &a, const Changed &b) { return a.entry < b.entry; });
    // The same entry given twice: its last text wins.
    for (size_t i = changed.size(); i-- > 1;)
        if (changed[i - 1].entry == changed[i].entry)
            changed.erase(changed.begin() + qsizetype(i) - 1);

    // The texts lie one after another: the changed ones are put in their places and every
    // other text is copied over as it is.
    qsizetype bytes = m_texts.size();
    for (Changed &c : changed) {
        c.oldLength = m_textStart[size_t(c.entry) + 1] - m_textStart[size_t(c.entry)];
        bytes += c.text.size() - c.oldLength;
    }
    const bool spares = qsizetype(m_idOfPosition.size()) <= kSpareUpTo;
    QByteArray texts = recycled(m_spare.texts, bytes, spares);
    qsizetype copied = 0;
    for (const Changed &c : changed) {
        const qsizetype start = m_textStart[size_t(c.entry)];
        texts.append(m_texts.constData() + copied, start - copied);
        texts += c.text;
        copied = start + c.oldLength;
    }
    texts.append(m_texts.constData() + copied, m_texts.size() - copied);

    // Every start after a changed text moves by the change in length of the texts before it.
    qsizetype shift = 0;
    size_t next = 0;
    for (size_t e = size_t(changed.front().entry) + 1; e < m_textStart.size(); ++e) {
        while (next < changed.size() && size_t(changed[next].entry) < e) {
            shift += changed[next].text.size() - changed[next].oldLength;
            ++next;
        }
        m_textStart[e] += shift;
    }
    m_spare.texts = std::exchange(m_texts, std::move(texts));
    if (spares)
        prepareSpare(m_spare.texts, m_texts.size() + 256);
    else
        m_spare.texts = {};
}

LibrarySearchIndex LibrarySearchIndex::entriesCopy() const
{
    LibrarySearchIndex copy;
    copy.m_texts = m_texts;
    copy.m_textStart = m_textStart;
    copy.m_paths = m_paths;
    copy.m_pathStart = m_pathStart;
    copy.m_sourcePosition = m_sourcePosition;
    copy.m_entryOfId = m_entryOfId;
    copy.m_source = m_source;
    copy.m_idOfPosition = m_idOfPosition;
    copy.m_entryOfPosition = m_entryOfPosition;
    return copy;
}

std::optional<QString> LibrarySearchIndex::text(const QUuid &id) const
{
    const auto it = m_entryOfId.constFind(id);
    if (it == m_entryOfId.constEnd())
        return std::nullopt;
    const qsizetype start = m_textStart[size_t(*it)];
    // Without the NUL that ends it.
    return QString::fromUtf8(m_texts.constData() + start, m_textStart[size_t(*it) + 1] - start - 1);
}

std::optional<qsizetype> LibrarySearchIndex::positionOf(const QUuid &id) const
{
    const auto it = m_entryOfId.constFind(id);
    if (it == m_entryOfId.constEnd())
        return std::nullopt;
    return m_sourcePosition[size_t(*it)];
}

std::optional<qsizetype> LibrarySearchIndex::positionIn(const QList<AudioFile> &library, const QUuid &id) const
{
    const std::optional<qsizetype> position = positionOf(id);
    if (!position || *position < 0 || *position >= library.size() || library.at(*position).id != id)
        return std::nullopt;
    return position;
}

std::vector<char> LibrarySearchIndex::entriesHolding(const QByteArray &needle) const
{
    const size_t entries = m_sourcePosition.size();
    std::vector<char> holds(entries, 0);
    const char *base = m_texts.constData();
    if (needle.contains('\0')) {
        // Could match across the NUL between two texts: test each text on its own.
        for (size_t e = 0; e < entries; ++e) {
            const qsizetype start = m_textStart[e];
            const size_t length = size_t(m_textStart[e + 1] - start - 1);
            holds[e] = ::memmem(base + start, length, needle.constData(), size_t(needle.size())) != nullptr;
        }
        return holds;
    }
    // One scan of all texts for the needle's least common byte (memchr runs far faster than a
    // substring search), each candidate checked in place; after a hit the scan goes on at the
    // next text. No match can cross the NUL between two texts, since the needle holds none.
    const qsizetype length = needle.size();
    const qsizetype pivot = rarestByteAt(needle);
    const char pivotByte = needle.at(pivot);
    const qsizetype total = m_texts.size();
    qsizetype scan = pivot;
    size_t entry = 0;
    while (scan < total) {
        const auto *found = static_cast<const char *>(::memchr(base + scan, pivotByte, size_t(total - scan)));
        if (!found)
            break;
        const qsizetype start = (found - base) - pivot;
        if (start + length <= total && std::memcmp(base + start, needle.constData(), size_t(length)) == 0) {
            while (m_textStart[entry + 1] <= start)
                ++entry;
            holds[entry] = 1;
            scan = m_textStart[entry + 1] + pivot;
        } else {
            scan = (found - base) + 1;
        }
    }
    return holds;
}

QList<qsizetype> LibrarySearchIndex::matchingPositions(const QList<AudioFile> &library, const QString &query,
                                                       const std::optional<QUrl> &filterFolder) const
{
    const QByteArray needle = normalizedSearchQuery(query).toUtf8();
    std::optional<QByteArray> folder;
    if (filterFolder) {
        // Nothing lies under a folder that is not a local file.
        if (!filterFolder->isLocalFile())
            return {};
        folder = standardizedPathBytes(localPathBytes(*filterFolder));
    }
    const std::vector<char> holds = needle.isEmpty() ? std::vector<char>() : entriesHolding(needle);

    QList<qsizetype> positions;
    for (qsizetype i = 0; i < library.size(); ++i) {
        const qsizetype entry = entryAt(library, i);
        if (folder) {
            // The entry's path is this track's own when the entry was built from a track at
            // this position with this URL; a repeated id or another list takes it from the URL.
            bool under = false;
            if (entry >= 0 && m_sourcePosition[size_t(entry)] == i
                && sharesData(m_source[size_t(entry)].url, library.at(i).url)) {
                const qsizetype start = m_pathStart[size_t(entry)];
                under = cleanPathIsUnder(QByteArrayView(m_paths.constData() + start, m_pathStart[size_t(entry) + 1] - start),
                                         *folder);
            } else if (const TrackUrl &url = library.at(i).url; url.isLocalFile()) {
                under = cleanPathIsUnder(standardizedPathBytes(localPathBytes(url)), *folder);
            }
            if (!under)
                continue;
        }
        if (!needle.isEmpty() && (entry < 0 || !holds[size_t(entry)]))
            continue;
        positions.push_back(i);
    }
    return positions;
}

LibraryRows LibrarySearchIndex::filteredLibrary(const QList<AudioFile> &library, const QString &query,
                                                const std::optional<QUrl> &filterFolder) const
{
    if (!filterFolder && normalizedSearchQuery(query).isEmpty())
        return LibraryRows(library);
    return LibraryRows(library, matchingPositions(library, query, filterFolder));
}

LibraryRows selectedAudioFiles(const QList<AudioFile> &library, const QSet<QUuid> &selection)
{
    if (selection.isEmpty())
        return {};
    QList<qsizetype> positions;
    for (qsizetype i = 0; i < library.size(); ++i) {
        if (selection.contains(library.at(i).id))
            positions.push_back(i);
    }
    return LibraryRows(library, std::move(positions));
}

} // namespace qv
