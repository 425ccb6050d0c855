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
    // Fields the write leaves as the file gives them: their frames stay as they are, under
    // their own names and under others (a TXXX "KEY", GRP1, …).
    std::vector<const qv::TagField *> unchangedFields = {};
};

// The frames of an old tag that a rewrite keeps, in the version the new tag is written in.
struct CarriedFrames {
    // The new tag's major version: an ID3v2.4 tag stays one and an ID3v2.3 tag stays one;
    // an ID3v2.2 tag, no tag or one we cannot read gives ID3v2.3.
    int version = 3;
    // Finished frames of that version, each as the old tag held it, flags included.
    QByteArray frames;
    // Fields whose old frames are among them: the builder writes no frame of its own for them.
    std::vector<const qv::TagField *> keptFields;
};

// The frames of an old tag that the builder does not replace: other programs' data (GEOB cue
// points, PRIV, POPM, USLT, SYLT, chapters, compressed frames, comments in other languages, …)
// and the frames of the fields listed as unchanged, all byte for byte. The frames of the
// other fields go, under any name a reader takes them from (TIT1 and GRP1 or TXXX:GROUPING for
// the grouping, TDRC/TDAT/TIME beside TYER, the comment the reader shows, …), so the new tag
// replaces them. An ID3v2.2 tag is first converted frame by frame into ID3v2.3 (as TagLib
// reads it). ASPI, SEEK and SIGN go: they describe byte positions or a signature that a
// rewrite makes wrong. Throws TaggerError::malformedFile for a tag that holds frames of which
// none can be read: a rewrite would lose them all.
CarriedFrames carriedTag(const QByteArray &oldTag, const CarryOptions &options = {});

// carriedTag(…).frames, for a tag whose version the caller knows.
QByteArray carriedFrames(const QByteArray &oldTag, const CarryOptions &options = {});

} // namespace qv::ID3v2TagBuilder
