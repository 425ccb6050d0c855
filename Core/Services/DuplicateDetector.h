#pragma once

#include "Core/Models/AudioFile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace qv {

// Tracks that look like copies of one recording, in the order of the input list (at least two).
struct DuplicateGroup {
    QUuid id; // fresh for every group of every run
    QList<AudioFile> tracks;

    friend bool operator==(const DuplicateGroup &, const DuplicateGroup &) = default;
};
size_t qHash(const DuplicateGroup &group, size_t seed = 0);

// What the duplicate search reads of one track: its identifier and the shared values of the
// fields its keys come from, a tenth of a whole record. A large library is searched through
// these on another thread, so that thread needs no copy of the library's records.
struct DuplicateCandidate {
    QUuid id;
    qv::TrackUrl url;
    std::optional<QString> title;
    std::optional<QString> artist;

    static DuplicateCandidate of(const AudioFile &track);
};

// The groups of a search as positions in the searched list (each group in list order, the
// groups in the order findDuplicates gives them), with the identifiers of their tracks.
struct DuplicatePositions {
    struct Member {
        qsizetype position;
        QUuid id;
    };
    std::vector<std::vector<Member>> groups;
};

// Groups library tracks in two stages: first by artist and title after a loose normalisation,
// then, among the tracks not grouped yet, by identical file size. A candidate group that mixes
// remixes and non-remixes keeps only the non-remixes, so a song and its remix are not offered
// as copies. A plain value; runs synchronously on the caller's thread (one stat per track).
class DuplicateDetector {
public:
    DuplicateDetector();

    // The words that mark a track as a remix, matched as substrings of its lower-cased title
    // and file name.
    QStringList remixKeywords;

    // All name groups come before all size groups; groups never share a track.
    QList<DuplicateGroup> findDuplicates(const QList<AudioFile> &tracks) const;
    // The same search over the candidates of a list (DuplicateCandidate::of of each track).
    DuplicatePositions findDuplicatePositions(const std::vector<DuplicateCandidate> &candidates) const;
    // The groups of positions found over an earlier state of library, with the records of
    // library as it is now: a member is the track at its position when that track still has
    // its identifier, else the track with that identifier; members no longer in library are
    // left out, and a group left with fewer than two tracks is dropped.
    static QList<DuplicateGroup> groupsOf(const DuplicatePositions &found, const QList<AudioFile> &library);

    // Key normalisation: lower case, then every white-space, line-break and punctuation
    // character removed (symbols, digits and letters stay), compared in NFC.
    static QString normalizedKey(const QString &text);

private:
    template <typename Track>
    DuplicatePositions positionsOf(const Track *tracks, qsizetype count) const;
};

} // namespace qv
