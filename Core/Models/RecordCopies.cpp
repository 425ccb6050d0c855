#include "Core/Models/RecordCopies.h"

#include "Core/Models/TagFields.h"
#include "Platform/FileUrl.h"

namespace qv {

QString RecordCopies::copyText(const QString &text)
{
    if (text.isEmpty())
        return text;
    if (text.isDetached())
        return QString(text.constData(), text.size());
    const auto it = m_sharedTexts.constFind(text.constData());
    if (it != m_sharedTexts.constEnd())
        return it->second;
    QString copy(text.constData(), text.size());
    m_sharedTexts.insert(text.constData(), {text, copy});
    return copy;
}

QByteArray RecordCopies::copy(const QByteArray &bytes)
{
    return bytes.isEmpty() ? bytes : QByteArray(bytes.constData(), bytes.size());
}

AudioMetadata RecordCopies::copy(const AudioMetadata &metadata)
{
    // Field by field: a copy of the whole would share every text with the original, which
    // then no longer tells whether another record shares it too.
    AudioMetadata out;
    for (const qv::TagField &field : qv::tagFields()) {
        if (field.text && metadata.*field.text)
            out.*field.text = copyText(*(metadata.*field.text));
        else if (field.number)
            out.*field.number = metadata.*field.number;
    }
    if (metadata.artworkLocation)
        // Made afresh here in the compact form (any other URL as it is: rare, its blocks stay
        // where they are).
        out.artworkLocation = compactFileUrl(*metadata.artworkLocation);
    return out;
}

AudioFile RecordCopies::copy(const AudioFile &track)
{
    AudioFile out;
    out.id = track.id;
    out.url = track.url.copied();
    out.metadata = copy(track.metadata);
    out.analysis = track.analysis;
    return out;
}

} // namespace qv
