/*
 * Decides by file extension whether a path or URL names audio the library accepts, and lists the
 * importer's content types; the URL test passes only the URL's path to the path test.
 */
#include "Core/Audio/SupportedAudioFormat.h"

#include <QSet>

namespace qv::SupportedAudioFormat {
namespace {

const QSet<QString> &supportedExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("aif"),
        QStringLiteral("aiff"), QStringLiteral("flac"), QStringLiteral("alac"),
        QStringLiteral("mp3"), QStringLiteral("aac"), QStringLiteral("m4a")};
    return extensions;
}

} // namespace

const QStringList &importableContentTypes()
{
    static const QStringList types = {QStringLiteral("public.audio"), QStringLiteral("public.folder")};
    return types;
}

bool isSupportedPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // Only the last component counts: "/a.b/song" gives "song", which has no dot and is refused.
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    return supportedExtensions().contains(name.mid(dot + 1).toLower());
}

bool isSupported(const QUrl &url)
{
    return isSupportedPath(url.path());
}

} // namespace qv::SupportedAudioFormat
