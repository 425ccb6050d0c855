#include "App/AppSettings.h"
#include "App/Appearance.h"
#include "Platform/WorkFiles.h"

#include <QApplication>
#include <QMainWindow>

#include <clocale>
#include <cstdlib>

int main(int argc, char *argv[])
{
    // The GStreamer media backend works without a sound device; the FFmpeg one does not.
    if (!std::getenv("QT_MEDIA_BACKEND"))
        setenv("QT_MEDIA_BACKEND", "gstreamer", 1);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication app(argc, argv);
    // Numbers in texts are always written with the C conventions.
    std::setlocale(LC_NUMERIC, "C");
    // Work files of ffmpeg runs that a kill or crash left in the temporary folder.
    qv::removeStaleWorkFiles();

    AppSettings &settings = AppSettings::shared();
    settings.setAppearanceHandler(&qv::applyAppearanceMode);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quorvel"));
    window.setMinimumSize(980, 620);
    window.show();
    settings.applyAppearance();
    return app.exec();
}
