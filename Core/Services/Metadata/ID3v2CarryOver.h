#pragma once

#include "Core/Models/TagFields.h"

#include <QByteArray>

#include <vector>

namespace qv::ID3v2TagBuilder {

struct CarryOptions {
    // Keep the old tag's pictures (APIC) as they are, for a write that leaves the cover alone.
    bool keepPictures = false;
    // Keep every picture but the front cover (the first picture typed as one, else the first
    // picture), for a write that replaces or removes only the cover.
    bool keepOtherPictures = false;
    // Keep the day and time of the recording date (TDAT, TIME, or those parts of a TDRC), for
    // a write that leaves the year as it is.
    bool keepDateDetails = false;
    // Fields the write leaves as the file gives them: other programs' copies of them under
    // other names (a TXXX "KEY", GRP1, …) stay as they are.
    std::vector<const qv::TagField *> unchangedFields = {};
};

// Frames of an old tag (ID3v2.3 or ID3v2.4) that the builder does not write itself, as
// ID3v2.3 frames ready for build(): other programs' data (GEOB cue points, PRIV, POPM, USLT,
// TXXX such as ReplayGain, UFID, …) survives a rewrite. Every old copy of a field the builder
// writes is left out, under any name a reader takes it from (TIT1 and GRP1 or TXXX:GROUPING
// for the grouping, TDRC/TDAT/TIME beside TYER, the undescribed COMM, …), so the new tag
// replaces them. Frames that exist only in ID3v2.4 take their ID3v2.3 form: TDRC becomes
// TDAT/TIME beside the builder's TYER, TDOR becomes TORY, TIPL and TMCL become one IPLS, and
// the text frames without an ID3v2.3 equal (sort names, mood, set subtitle, …) become TXXX
// frames named after them; RVA2 and EQU2 are kept as PRIV data. ASPI, SEEK and SIGN go: they
// describe byte positions or a signature that a rewrite makes wrong. An ID3v2.2 or unreadable
// tag gives nothing.
QByteArray carriedFrames(const QByteArray &oldTag, CarryOptions options = {});

} // namespace qv::ID3v2TagBuilder
