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

// The file name of the track's location without its last extension ("Intro.final.mp3" gives
// "Intro.final"), percent-decoded; a name that is all extension (".mp3") stays whole, as the
// display title keeps it.
QString fileStem(const AudioFile &track)
{
    const QString name = qv::lastPathComponent(track.url);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// The trimmed title tag, or the file stem when the tag is missing or blank.
QString titleSource(const AudioFile &track, const QString &stem)
{
    if (track.metadata.title) {
        const QString trimmed = track.metadata.title->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return stem;
}

// Size of a regular file; none when it is missing or has no size (a folder).
// The path's own bytes: a file name need not be UTF-8.
std::optional<qint64> fileSize(const AudioFile &track)
{
    const std::optional<qv::FileIdentity> item = qv::fileIdentity(qv::localPathBytes(track.url));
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

QList<AudioFile> DuplicateDetector::filterOutRemixes(const QList<AudioFile> &tracks) const
{
    QList<AudioFile> plain;
    qsizetype remixes = 0;
    for (const AudioFile &track : tracks) {
        const QString stem = fileStem(track);
        const QString text = (titleSource(track, stem) + u' ' + stem).toLower();
        bool remix = false;
        for (const QString &word : remixKeywords) {
            if (text.contains(word)) {
                remix = true;
                break;
            }
        }
        if (remix)
            ++remixes;
        else
            plain.append(track);
    }
    if (remixes > 0 && !plain.isEmpty())
        return plain;
    return tracks;
}

QList<DuplicateGroup> DuplicateDetector::findDuplicates(const QList<AudioFile> &tracks) const
{
    // The keys and the file size of each track are independent of the others; a file-size
    // lookup is a system call, so a large library spreads this part over a few threads and
    // the caller waits for it. Grouping then runs on the caller's thread, in input order.
    struct Keys {
        QString name; // empty: not grouped by name
        std::optional<qint64> size;
    };
    std::vector<Keys> keys(size_t(tracks.size()));
    // The file-size look-ups of a large library run on the file pool, apart from the CPU
    // pool so long analysis jobs there never hold the caller up.
    constexpr qsizetype chunk = 2048;
    qv::forEachInParallel(qv::fileIoPool(), tracks.size(), chunk, [&](qsizetype i) {
        const AudioFile &track = tracks[i];
        const QString stem = fileStem(track);
        const QString artistKey = normalizedKey(track.displayArtist());
        const QString titleKey = normalizedKey(titleSource(track, stem));
        Keys &k = keys[size_t(i)];
        if (!artistKey.isEmpty() && !titleKey.isEmpty() && titleKey != normalizedKey(stem))
            k.name = artistKey + QStringLiteral("||") + titleKey;
        k.size = fileSize(track);
    });

    OrderedBuckets<QString> byName;
    OrderedBuckets<qint64> bySize;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const Keys &k = keys[size_t(i)];
        if (!k.name.isEmpty())
            byName.add(k.name, i);
        if (k.size)
            bySize.add(*k.size, i);
    }

    QList<DuplicateGroup> result;
    QSet<QUuid> grouped;
    auto consider = [&](const std::vector<qsizetype> &members, bool skipGrouped) {
        QList<AudioFile> list;
        for (qsizetype i : members) {
            if (!skipGrouped || !grouped.contains(tracks[i].id))
                list.append(tracks[i]);
        }
        if (list.size() < 2)
            return;
        QList<AudioFile> candidates = filterOutRemixes(list);
        if (candidates.size() < 2)
            return;
        for (const AudioFile &track : candidates)
            grouped.insert(track.id);
        result.append(DuplicateGroup{QUuid::createUuid(), std::move(candidates)});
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

} // namespace qv
