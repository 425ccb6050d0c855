#include "Core/Models/RecordCopies.h"

#include "Core/Models/TagFields.h"

namespace qv {

namespace {

// A file URL in the compact form (a scheme and a path) made again from its parts; any other
// URL as it is (rare: its blocks stay where they are).
QUrl copyUrl(const QUrl &url)
{
    static const QString fileScheme = QStringLiteral("file");
    if (url.scheme() != fileScheme || !url.host().isEmpty() || url.port() != -1 || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return url;
    const QString path = url.path(QUrl::PrettyDecoded);
    QUrl copy;
    copy.setScheme(fileScheme);
    copy.setPath(QString(path.constData(), path.size()), QUrl::TolerantMode);
    return copy == url ? copy : url;
}

} // namespace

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
        out.artworkLocation = copyUrl(*metadata.artworkLocation);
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
