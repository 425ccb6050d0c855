#pragma once

#include <QByteArray>

namespace qv::ID3v2TagBuilder {

struct CarryOptions {
    // Keep the old tag's pictures (APIC) as they are, for a write that leaves the cover alone.
    bool keepPictures = false;
};

// Frames of an old tag (ID3v2.3 or ID3v2.4) that the builder does not write itself, as
// ID3v2.3 frames ready for build(): other programs' data (GEOB cue points, PRIV, POPM, USLT,
// TXXX such as ReplayGain, UFID, …) survives a rewrite. Every old copy of a field the builder
// writes is left out, under any name a reader takes it from (TIT1 and GRP1 or TXXX:GROUPING
// for the grouping, TDRC/TDAT/TIME beside TYER, the undescribed COMM, …), so the new tag
// replaces them. An ID3v2.2 or unreadable tag gives nothing.
QByteArray carriedFrames(const QByteArray &oldTag, CarryOptions options = {});

} // namespace qv::ID3v2TagBuilder
