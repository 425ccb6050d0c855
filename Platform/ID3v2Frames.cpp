#include "Platform/ID3v2Frames.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>

#include <algorithm>
#include <memory>

namespace qv::ID3v2Frames {

namespace {

QString toQString(const TagLib::String &s)
{
    const std::string utf8 = s.to8Bit(true);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

TagLib::ByteVector toVector(const QByteArray &bytes)
{
    return TagLib::ByteVector(bytes.constData(), unsigned(bytes.size()));
}

// A file of nothing but an ID3v2 tag, for TagLib's tag parser, which reads through a File.
class TagOnlyFile : public TagLib::File {
public:
    explicit TagOnlyFile(TagLib::IOStream *stream) : TagLib::File(stream) {}
    TagLib::Tag *tag() const override { return nullptr; }
    TagLib::AudioProperties *audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

// The frames TagLib would build for an ID3v2.2 tag, counted the way its parser steps through
// them (six-byte headers, three-byte sizes).
qint64 countID3v22Frames(const QByteArray &tag, qint64 limit)
{
    const qint64 end = std::min<qint64>(tag.size(), 10 + ((qint64(uchar(tag[6]) & 0x7F) << 21)
                                                          | (qint64(uchar(tag[7]) & 0x7F) << 14)
                                                          | (qint64(uchar(tag[8]) & 0x7F) << 7) | (uchar(tag[9]) & 0x7F)));
    qint64 pos = 10, frames = 0;
    while (pos + 6 < end && tag[pos] != '\0' && frames <= limit) {
        const qint64 size = (qint64(uchar(tag[pos + 3])) << 16) | (qint64(uchar(tag[pos + 4])) << 8) | uchar(tag[pos + 5]);
        if (size == 0 || pos + 6 + size > end)
            break;
        ++frames;
        pos += 6 + size;
    }
    return frames;
}

// TagLib keeps its frame header parser for frames' own use; it is the parse its tag parser uses.
struct FrameHeaderAccess : TagLib::ID3v2::Frame {
    using TagLib::ID3v2::Frame::Header;
};
using FrameHeader = FrameHeaderAccess::Header;

bool isFrameIdCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::vector<FrameSpan> frameSpans(const QByteArray &area, int version)
{
    std::vector<FrameSpan> out;
    if (version != 3 && version != 4)
        return out;
    const TagLib::ByteVector data = toVector(area);
    qsizetype pos = 0;
    while (pos + 10 <= area.size()) {
        if (!std::all_of(area.constData() + pos, area.constData() + pos + 4, isFrameIdCharacter))
            break; // padding, or something that is no frame
        // A slice of the shared data, with everything behind it (TagLib looks ahead for the
        // next frame to tell a plain size from a synchsafe one).
        const FrameHeader header(data.mid(unsigned(pos)), unsigned(version));
        const qint64 size = 10 + qint64(header.frameSize());
        if (pos + size > area.size())
            break;
        out.push_back({pos, qsizetype(size)});
        pos += size;
    }
    return out;
}

FrameContent readFrame(const QByteArray &frame, int version, bool tagUnsynchronised)
{
    FrameContent out;
    if (frame.size() < 10 || (version != 3 && version != 4))
        return out;
    // Only the frame kinds whose content decides anything are parsed: chapters and other
    // containers would make TagLib build every frame inside them.
    const QByteArray id = frame.left(4);
    if (id != "COMM" && id != "TXXX" && id != "APIC")
        return out;
    QByteArray head("ID3\0\0\0\0\0\0\0", 10);
    head[3] = char(version);
    if (version == 4 && tagUnsynchronised)
        head[5] = char(0x80);
    const TagLib::ID3v2::Header header(toVector(head));
    const std::unique_ptr<TagLib::ID3v2::Frame> parsed(
        TagLib::ID3v2::FrameFactory::instance()->createFrame(toVector(frame), &header));
    if (!parsed)
        return out;
    if (const auto *comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(parsed.get())) {
        out.kind = FrameContent::Kind::comment;
        out.description = toQString(comment->description());
    } else if (const auto *user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(parsed.get())) {
        out.kind = FrameContent::Kind::userText;
        out.description = toQString(user->description());
    } else if (const auto *picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(parsed.get())) {
        out.kind = FrameContent::Kind::picture;
        out.pictureType = int(picture->type());
    }
    return out;
}

std::optional<QByteArray> id3v22AsID3v23(const QByteArray &tag)
{
    constexpr qint64 maxFrames = 20000; // as many as the tag reader lets TagLib build
    if (tag.size() < 10 || !tag.startsWith("ID3") || tag[3] != '\x02')
        return QByteArray();
    if (countID3v22Frames(tag, maxFrames) > maxFrames)
        return std::nullopt;
    TagLib::ByteVector bytes = toVector(tag);
    TagLib::ByteVectorStream stream(bytes);
    TagOnlyFile file(&stream);
    const TagLib::ID3v2::Tag parsed(&file, 0);
    if (parsed.frameList().isEmpty())
        return QByteArray();
    const TagLib::ByteVector rendered = parsed.render(TagLib::ID3v2::v3);
    return QByteArray(rendered.data(), qsizetype(rendered.size()));
}

} // namespace qv::ID3v2Frames
