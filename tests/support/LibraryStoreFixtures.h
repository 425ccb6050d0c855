#pragma once

#include "Core/Models/AudioFile.h"

#include <QList>
#include <QString>

#include <ostream>

namespace qvtest {

// A realistic library track number index under folder: artist/album/"NN title.ext" with some
// non-ASCII names, most tags present, analysis with key and tempo. Deterministic for an index.
AudioFile makeLibraryTrack(int index, const QString &folder);

// Writes an empty placeholder file at the track's location (folders included); true on success.
bool writePlaceholder(const AudioFile &track);

} // namespace qvtest

// Readable test failures: a track is printed as its JSON form.
void PrintTo(const AudioFile &track, std::ostream *out);
