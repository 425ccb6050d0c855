#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// TagLib's reading of single ID3v2 frames and of whole ID3v2.2 tags, for the tag writer that
// keeps other programs' frames: it decides what a frame holds the way the tag reader does.
namespace qv::ID3v2Frames {

struct FrameContent {
    enum class Kind { other, comment, userText, picture };
    Kind kind = Kind::other;
    QString description; // comment and user text frames
    int pictureType = -1; // picture frames
};

// One frame of a frame area: where its header starts and its size, header included.
struct FrameSpan {
    qsizetype offset = 0;
    qsizetype size = 0;
};

// The frames of an ID3v2.3 or ID3v2.4 frame area (an ID3v2.3 tag's unsynchronisation undone,
// the extended header left out), with the sizes TagLib's tag parser reads from their headers
// (among them ID3v2.4 sizes that other writers left in plain binary). The walk ends, as
// TagLib's does, at padding, at a frame identifier that is not four letters or digits, and at
// a frame that runs past the end.
std::vector<FrameSpan> frameSpans(const QByteArray &area, int version);

// What one frame holds (its header and body as they stand in a tag of `version` 3 or 4;
// an ID3v2.3 tag's own unsynchronisation already undone). tagUnsynchronised: the ID3v2.4 tag's
// flag, which applies to every frame. A frame TagLib cannot read gives Kind::other.
FrameContent readFrame(const QByteArray &frame, int version, bool tagUnsynchronised);

// An ID3v2.2 tag (header included) as TagLib reads it, written as an ID3v2.3 tag: three-letter
// identifiers take their four-letter names, pictures become APIC frames with a MIME type, and
// frames without an ID3v2.3 name are left out. Empty for a tag TagLib cannot read; nothing
// for a tag of more frames than any real file holds (it is not handed to TagLib).
std::optional<QByteArray> id3v22AsID3v23(const QByteArray &tag);

} // namespace qv::ID3v2Frames
