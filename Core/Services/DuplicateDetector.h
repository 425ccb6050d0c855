#pragma once

#include "Core/Models/AudioFile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace qv {

// Tracks that look like copies of one recording, in the order of the input list (at least two).
struct DuplicateGroup {
    QUuid id; // fresh for every group of every run
    QList<AudioFile> tracks;

    friend bool operator==(const DuplicateGroup &, const DuplicateGroup &) = default;
};
size_t qHash(const DuplicateGroup &group, size_t seed = 0);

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

    // Key normalisation: lower case, then every white-space, line-break and punctuation
    // character removed (symbols, digits and letters stay), compared in NFC.
    static QString normalizedKey(const QString &text);

private:
    QList<AudioFile> filterOutRemixes(const QList<AudioFile> &tracks) const;
};

} // namespace qv
