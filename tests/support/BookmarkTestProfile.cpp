/*
 * Isolates a test process from the user's real home and XDG folders by redirecting the environment
 * to one temporary folder.
 */
#include "BookmarkTestProfile.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace qvtest {

QString useTemporaryProfile()
{
    // Static, so every call returns the same folder and it lives until the process ends.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qv-profile-XXXXXX"));
    const QString root = home.path();
    const struct {
        const char *variable;
        const char *folder;
    } folders[] = {
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_STATE_HOME", "/.local/state"},
    };
    // The third argument 1 overwrites any value already set.
    setenv("HOME", root.toUtf8().constData(), 1);
    for (const auto &f : folders) {
        const QString path = root + QLatin1String(f.folder);
        // Qt trashes into ./files when the data folder is missing: it must exist.
        QDir().mkpath(path);
        setenv(f.variable, path.toUtf8().constData(), 1);
    }
    return root;
}

} // namespace qvtest
