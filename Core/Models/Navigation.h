#pragma once

#include <QUrl>

#include <cstddef>

namespace qv {

// What the content area shows: one of the four sections or one folder of the library. The
// library view model holds it, the sidebar selects it and the main layout picks the screen by
// its kind.
struct Navigation {
    enum class Kind { library, conversion, duplicates, settings, folder };
    Kind kind = Kind::library;
    QUrl folderURL; // only for Kind::folder

    static Navigation library() { return {}; }
    static Navigation conversion() { return {Kind::conversion, {}}; }
    static Navigation duplicates() { return {Kind::duplicates, {}}; }
    static Navigation settings() { return {Kind::settings, {}}; }
    static Navigation folder(const QUrl &url) { return {Kind::folder, url}; }

    // The folder with this URL text is shown.
    bool isFolder(const QUrl &url) const;
    // Equal kinds, and for folders equal URL texts.
    friend bool operator==(const Navigation &a, const Navigation &b);
};

size_t qHash(const Navigation &navigation, size_t seed = 0);

} // namespace qv
