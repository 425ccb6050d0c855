#include "TemporaryProfile.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace qvtest {

QString useTemporaryProfile(const char *prefix)
{
    static std::unique_ptr<QTemporaryDir> home;
    home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + QLatin1String(prefix)
                                           + QStringLiteral("-XXXXXX"));
    const QString root = home->path();
    const struct {
        const char *variable;
        const char *folder;
    } folders[] = {
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_STATE_HOME", "/.local/state"},
    };
    setenv("HOME", root.toUtf8().constData(), 1);
    for (const auto &f : folders) {
        const QString path = root + QLatin1String(f.folder);
        // Qt trashes into ./files when the data folder is missing: it must exist.
        QDir().mkpath(path);
        setenv(f.variable, path.toUtf8().constData(), 1);
    }
    // GStreamer keeps its plugin registry below the home folder unless told otherwise.
    setenv("GST_REGISTRY", (root + QStringLiteral("/gstreamer-registry.bin")).toUtf8().constData(), 1);
    return root;
}

} // namespace qvtest
