#pragma once

#include "Core/Models/AudioFile.h"

#include <QList>
#include <QString>

#include <ostream>

namespace qvtest {

// A realistic library track number index under folder: artist/album/"NN title.ext" with some
// non-ASCII names, most tags present, analysis with key and tempo. Deterministic for an index.
qv::AudioFile makeLibraryTrack(int index, const QString &folder);

// Writes a placeholder file at the track's location (folders included); true on success. With a
// size, the file is sparse: it reports that size and takes no disk space.
bool writePlaceholder(const qv::AudioFile &track, qint64 size = 0);

} // namespace qvtest

namespace qv {

// Readable test failures: a track is printed as its JSON form. Beside the type, so that
// GoogleTest finds it by argument-dependent lookup.
void PrintTo(const AudioFile &track, std::ostream *out);

} // namespace qv
