#include "Platform/Mp4TagPatch.h"

#include "Platform/FileReplace.h"

#include <QFile>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <cerrno>

namespace qv {
namespace {

TagLib::String toTag(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    return TagLib::String(utf8.constData(), TagLib::String::UTF8);
}

} // namespace

void writeMp4ExtraFields(const QString &path, const Mp4ExtraFields &fields)
{
    const QByteArray name = QFile::encodeName(path);
    TagLib::MP4::File file(name.constData(), false);
    if (!file.isValid() || !file.tag())
        throw FileOperationError(QStringLiteral("Cannot read the MP4 tags of \u201C") + path + QStringLiteral("\u201D"), EIO);
    TagLib::MP4::Tag *tag = file.tag();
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
    if (!file.save())
        throw FileOperationError(QStringLiteral("Cannot save the MP4 tags of \u201C") + path + QStringLiteral("\u201D"), EIO);
}

} // namespace qv
