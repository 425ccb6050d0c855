#pragma once

#include "Core/Models/AudioFile.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace qv {

// Removes the covers in the artwork folder that no track names any more: a file of the
// cache's own naming ("<UUID>.png", ".jpg", ".gif" or ".img", directly in the folder) that
// none of the given track lists names and that was last written before `writtenBefore`.
// Covers an import wrote before it was killed, or before its tracks were dropped, would
// otherwise stay for ever.
//
// The caller passes every list of tracks that may name a cover (what was just saved and what
// is in memory now) and, as `writtenBefore`, a moment at which no writer of covers was running:
// a cover written since then (by an import that started meanwhile, whose tracks are in no list
// yet) is never touched. Any other file, a link or a folder stays. Errors are ignored. Returns
// how many files were removed.
int removeUnnamedArtwork(const QString &folder, const QList<QList<AudioFile>> &trackLists, const QDateTime &writtenBefore);

// True for a name of the cache's own form, "<UUID>.<png|jpg|gif|img>".
bool isCacheArtworkName(const QString &fileName);

} // namespace qv
