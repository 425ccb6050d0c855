/*
 * Compares and hashes navigations by kind, and for folders also by URL text, ignoring folderURL
 * for other kinds so that equality and hash agree.
 */
#include "Core/Models/Navigation.h"

#include "Platform/FileUrl.h"

#include <QHash>

namespace qv {

bool Navigation::isFolder(const QUrl &url) const
{
    return kind == Kind::folder && urlText(folderURL) == urlText(url);
}

bool operator==(const Navigation &a, const Navigation &b)
{
    if (a.kind != b.kind)
        return false;
    return a.kind != Navigation::Kind::folder || urlText(a.folderURL) == urlText(b.folderURL);
}

size_t qHash(const Navigation &navigation, size_t seed)
{
    seed = ::qHash(int(navigation.kind), seed);
    if (navigation.kind == Navigation::Kind::folder)
        seed = ::qHash(urlText(navigation.folderURL), seed);
    return seed;
}

} // namespace qv
