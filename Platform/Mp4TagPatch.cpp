#include "Platform/Mp4TagPatch.h"

#include "Platform/FileReplace.h"

#include <QFile>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <cerrno>
#include <vector>

namespace qv {
namespace {

TagLib::String toTag(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    return TagLib::String(utf8.constData(), TagLib::String::UTF8);
}

// Items whose values come from the tag set: written by ffmpeg's muxer from its -metadata
// pairs, or here.
bool isManaged(const TagLib::String &key, const Mp4ExtraFields &fields)
{
    static const char *const plain[] = {"\xC2\xA9nam", "\xC2\xA9" "ART", "\xC2\xA9" "alb", "aART", "\xC2\xA9gen",
                                        "\xC2\xA9" "day", "trkn", "disk", "\xC2\xA9" "cmt", "\xC2\xA9wrt",
                                        "\xC2\xA9grp", "cprt", "covr", "tmpo", "\xC2\xA9pub"};
    for (const char *k : plain)
        if (key == TagLib::String(k, TagLib::String::UTF8))
            return true;
    const TagLib::String prefix("----:com.apple.iTunes:");
    if (!key.startsWith(prefix))
        return false;
    const TagLib::String name = key.substr(prefix.size()).upper();
    return name == "LABEL" || name == "PUBLISHER" || name == "INITIALKEY" || name == "ISRC"
        || (name == "KEY" && !fields.keyUnchanged) || (name == "BPM" && !fields.bpmUnchanged);
}

TagLib::MP4::CoverArt coverArt(const QByteArray &image)
{
    using Art = TagLib::MP4::CoverArt;
    Art::Format format = Art::JPEG;
    if (image.startsWith("\x89PNG"))
        format = Art::PNG;
    else if (image.startsWith("GIF8"))
        format = Art::GIF;
    else if (image.startsWith("BM"))
        format = Art::BMP;
    return Art(format, TagLib::ByteVector(image.constData(), unsigned(image.size())));
}

} // namespace

void writeMp4ExtraFields(const QString &path, const Mp4ExtraFields &fields, const QByteArray &originalPath)
{
    const QByteArray name = QFile::encodeName(path);
    TagLib::MP4::File file(name.constData(), false);
    if (!file.isValid() || !file.tag())
        throw FileOperationError(QStringLiteral("Cannot read the MP4 tags of \u201C") + path + QStringLiteral("\u201D"), EIO);
    TagLib::MP4::Tag *tag = file.tag();
    TagLib::MP4::ItemMap kept;
    TagLib::MP4::CoverArtList covers;
    if (!originalPath.isEmpty()) {
        TagLib::MP4::File original(originalPath.constData(), false);
        if (!original.isValid() || !original.tag())
            throw FileOperationError(QStringLiteral("Cannot read the MP4 tags of \u201C") + QFile::decodeName(originalPath)
                                         + QStringLiteral("\u201D"),
                                     EIO);
        for (const auto &[key, item] : original.tag()->itemMap())
            if (!isManaged(key, fields))
                kept.insert(key, item);
        if (original.tag()->contains("covr"))
            covers = original.tag()->item("covr").toCoverArtList();
    }
    switch (fields.cover) {
    case CoverEdit::keep:
        break;
    case CoverEdit::replace:
        if (fields.coverImage && !fields.coverImage->isEmpty()) {
            if (covers.isEmpty())
                covers.append(coverArt(*fields.coverImage));
            else
                covers[0] = coverArt(*fields.coverImage);
            break;
        }
        [[fallthrough]];
    case CoverEdit::remove:
        if (!covers.isEmpty())
            covers.erase(covers.begin());
        break;
    }
    // Our own fields are set below; everything else is the original's, exactly.
    std::vector<TagLib::String> drop;
    for (const auto &[key, item] : tag->itemMap()) {
        (void)item;
        const bool written = isManaged(key, fields) && key != "tmpo" && !key.startsWith("----:") && key != TagLib::String("\xC2\xA9pub", TagLib::String::UTF8);
        if (!written && (!originalPath.isEmpty() || isManaged(key, fields)))
            drop.push_back(key);
    }
    for (const TagLib::String &key : drop)
        tag->removeItem(key);
    for (const auto &[key, item] : kept)
        tag->setItem(key, item);
    auto setText = [tag](const char *key, const std::optional<QString> &value) {
        if (value && !value->isEmpty())
            tag->setItem(key, TagLib::MP4::Item(TagLib::StringList(toTag(*value))));
        else
            tag->removeItem(key);
    };
    setText("----:com.apple.iTunes:LABEL", fields.publisher);
    setText("----:com.apple.iTunes:initialkey", fields.initialKey);
    setText("----:com.apple.iTunes:ISRC", fields.isrc);
    // "tmpo" holds an unsigned 16-bit value; a BPM outside that range cannot be stored, and a
    // write that silently lost it would report success for a file that lacks it.
    if (fields.bpm && (*fields.bpm < 0 || *fields.bpm > 65535))
        throw FileOperationError(QStringLiteral("The BPM %1 cannot be stored in an MP4 file.").arg(*fields.bpm), EINVAL);
    if (fields.bpm)
        tag->setItem("tmpo", TagLib::MP4::Item(int(*fields.bpm)));
    else
        tag->removeItem("tmpo");
    if (covers.isEmpty())
        tag->removeItem("covr");
    else
        tag->setItem("covr", TagLib::MP4::Item(covers));
    if (!file.save())
        throw FileOperationError(QStringLiteral("Cannot save the MP4 tags of \u201C") + path + QStringLiteral("\u201D"), EIO);
}

} // namespace qv
