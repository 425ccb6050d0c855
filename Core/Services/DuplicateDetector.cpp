#include "Core/Services/DuplicateDetector.h"

#include "Platform/Async.h"
#include "Platform/FileIdentity.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace qv {

size_t qHash(const DuplicateGroup &group, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, group.id);
    for (const AudioFile &track : group.tracks)
        seed = combine(seed, qHash(track));
    return seed;
}

namespace {

// The fields the search reads, alike for a whole record and for a candidate.
const qv::TrackUrl &urlOf(const AudioFile &track) { return track.url; }
const qv::TrackUrl &urlOf(const DuplicateCandidate &track) { return track.url; }
const std::optional<QString> &titleOf(const AudioFile &track) { return track.metadata.title; }
const std::optional<QString> &titleOf(const DuplicateCandidate &track) { return track.title; }
QString displayArtistOf(const AudioFile &track) { return track.displayArtist(); }
QString displayArtistOf(const DuplicateCandidate &track)
{
    // The record's own rule, over the one field it reads.
    AudioFile probe;
    probe.metadata.artist = track.artist;
    return probe.displayArtist();
}

// The file name of the track's location without its last extension ("Intro.final.mp3" gives
// "Intro.final"), percent-decoded; a name that is all extension (".mp3") stays whole, as the
// display title keeps it.
QString fileStem(const qv::TrackUrl &url)
{
    const QString name = qv::lastPathComponent(url);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// The trimmed title tag, or the file stem when the tag is missing or blank.
QString titleSource(const std::optional<QString> &title, const QString &stem)
{
    if (title) {
        const QString trimmed = title->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return stem;
}

// Size of a regular file; none when it is missing or has no size (a folder).
// The path's own bytes: a file name need not be UTF-8.
std::optional<qint64> fileSize(const qv::TrackUrl &url)
{
    const std::optional<qv::FileIdentity> item = qv::fileIdentity(qv::localPathBytes(url));
    if (!item || item->kind != qv::FileKind::regularFile)
        return std::nullopt;
    return item->size;
}

// Buckets that remember the order in which their keys first appeared, so the groups of a
// stage come out in a stable order.
template <typename Key>
struct OrderedBuckets {
    QHash<Key, qsizetype> index;
    std::vector<std::vector<qsizetype>> buckets;

    void add(const Key &key, qsizetype item)
    {
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.insert(key, qsizetype(buckets.size()));
            buckets.emplace_back();
        }
        buckets[size_t(*it)].push_back(item);
    }
};

} // namespace

DuplicateDetector::DuplicateDetector()
    : remixKeywords{QStringLiteral("remix"), QStringLiteral("mix"),     QStringLiteral("edit"),
                    QStringLiteral("vip"),   QStringLiteral("bootleg"), QStringLiteral("mashup"),
                    QStringLiteral("flip"),  QStringLiteral("dub"),     QStringLiteral("instrumental"),
                    QStringLiteral("acapella"), QStringLiteral("rmx")}
{
}

QString DuplicateDetector::normalizedKey(const QString &text)
{
    // Most tags are ASCII, which is its own NFC form; only other texts pay for normalisation.
    auto ascii = [](const QString &t) {
        for (QChar c : t) {
            if (c.unicode() >= 0x80)
                return false;
        }
        return true;
    };
    const bool plain = ascii(text);
    const QString lower = (plain ? text : qv::nfc(text)).toLower();
    QString out;
    out.reserve(lower.size());
    const QChar *data = lower.constData();
    const qsizetype size = lower.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t code = data[i].unicode();
        const bool pair = data[i].isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate();
        if (pair)
            code = QChar::surrogateToUcs4(data[i], data[i + 1]);
        if (!QChar::isSpace(code) && !QChar::isPunct(code)) {
            out.append(data[i]);
            if (pair)
                out.append(data[i + 1]);
        }
        if (pair)
            ++i;
    }
    return plain ? out : qv::nfc(out);
}

DuplicateCandidate DuplicateCandidate::of(const AudioFile &track)
{
    return DuplicateCandidate{track.id, track.url, track.metadata.title, track.metadata.artist};
}

template <typename Track>
DuplicatePositions DuplicateDetector::positionsOf(const Track *tracks, qsizetype count) const
{
    // The keys and the file size of each track are independent of the others; a file-size
    // lookup is a system call, so a large library spreads this part over a few threads and
    // the caller waits for it. Grouping then runs on the caller's thread, in input order.
    struct Keys {
        QString name; // empty: not grouped by name
        std::optional<qint64> size;
        bool remix = false;
    };
    std::vector<Keys> keys(static_cast<size_t>(count));
    // The file-size look-ups of a large library run on the file pool, apart from the CPU
    // pool so long analysis jobs there never hold the caller up.
    constexpr qsizetype chunk = 2048;
    qv::forEachInParallel(qv::fileIoPool(), count, chunk, [&](qsizetype i) {
        const Track &track = tracks[i];
        const QString stem = fileStem(urlOf(track));
        const QString title = titleSource(titleOf(track), stem);
        const QString artistKey = normalizedKey(displayArtistOf(track));
        const QString titleKey = normalizedKey(title);
        Keys &k = keys[size_t(i)];
        if (!artistKey.isEmpty() && !titleKey.isEmpty() && titleKey != normalizedKey(stem))
            k.name = artistKey + QStringLiteral("||") + titleKey;
        k.size = fileSize(urlOf(track));
        // The remix words, matched in the lower-cased title and file name.
        const QString text = (title + u' ' + stem).toLower();
        for (const QString &word : remixKeywords) {
            if (text.contains(word)) {
                k.remix = true;
                break;
            }
        }
    });

    OrderedBuckets<QString> byName;
    OrderedBuckets<qint64> bySize;
    for (qsizetype i = 0; i < count; ++i) {
        const Keys &k = keys[size_t(i)];
        if (!k.name.isEmpty())
            byName.add(k.name, i);
        if (k.size)
            bySize.add(*k.size, i);
    }

    DuplicatePositions result;
    QSet<QUuid> grouped;
    auto consider = [&](const std::vector<qsizetype> &members, bool skipGrouped) {
        std::vector<qsizetype> list;
        for (qsizetype i : members) {
            if (!skipGrouped || !grouped.contains(tracks[i].id))
                list.push_back(i);
        }
        if (list.size() < 2)
            return;
        // A candidate group that mixes remixes and non-remixes keeps only the non-remixes.
        std::vector<qsizetype> plain;
        for (qsizetype i : list) {
            if (!keys[size_t(i)].remix)
                plain.push_back(i);
        }
        const std::vector<qsizetype> &candidates = plain.size() < list.size() && !plain.empty() ? plain : list;
        if (candidates.size() < 2)
            return;
        std::vector<DuplicatePositions::Member> group;
        group.reserve(candidates.size());
        for (qsizetype i : candidates) {
            grouped.insert(tracks[i].id);
            group.push_back({i, tracks[i].id});
        }
        result.groups.push_back(std::move(group));
    };
    for (const auto &bucket : byName.buckets) {
        if (bucket.size() >= 2)
            consider(bucket, false);
    }
    for (const auto &bucket : bySize.buckets) {
        if (bucket.size() >= 2)
            consider(bucket, true);
    }
    return result;
}

QList<DuplicateGroup> DuplicateDetector::findDuplicates(const QList<AudioFile> &tracks) const
{
    // Read in place: no record is copied but those of the groups.
    return groupsOf(positionsOf(tracks.constData(), tracks.size()), tracks);
}

DuplicatePositions DuplicateDetector::findDuplicatePositions(const std::vector<DuplicateCandidate> &candidates) const
{
    return positionsOf(candidates.data(), qsizetype(candidates.size()));
}

QList<DuplicateGroup> DuplicateDetector::groupsOf(const DuplicatePositions &found, const QList<AudioFile> &library)
{
    std::optional<QHash<QUuid, qsizetype>> byID; // made only when a track moved or left
    QList<DuplicateGroup> result;
    for (const auto &members : found.groups) {
        std::vector<qsizetype> positions;
        positions.reserve(members.size());
        bool moved = false;
        for (const DuplicatePositions::Member &member : members) {
            qsizetype at = member.position;
            if (at >= library.size() || library.at(at).id != member.id) {
                if (!byID) {
                    byID.emplace();
                    byID->reserve(library.size());
                    for (qsizetype i = 0; i < library.size(); ++i)
                        byID->insert(library.at(i).id, i); // a repeated id: its last track
                }
                at = byID->value(member.id, -1);
                if (at < 0)
                    continue;
                moved = true;
            }
            positions.push_back(at);
        }
        if (positions.size() < 2)
            continue;
        // A group keeps the order of the list it is shown with.
        if (moved)
            std::sort(positions.begin(), positions.end());
        QList<AudioFile> tracks;
        tracks.reserve(qsizetype(positions.size()));
        for (qsizetype at : positions)
            tracks.append(library.at(at));
        result.append(DuplicateGroup{QUuid::createUuid(), std::move(tracks)});
    }
    return result;
}

} // namespace qv
