#include "App/Program/QuorvelApp.h"
#include "Features/Main/MainWindow.h"
#include "Platform/Allocator.h"
#include "Platform/QuitSignals.h"
#include "Platform/WorkFiles.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QStyleFactory>

#include <clocale>
#include <cstdlib>

int main(int argc, char *argv[])
{
    qv::keepLargeBlocksInHeap();
    // The GStreamer media backend works without a sound device; the FFmpeg one does not.
    if (!std::getenv("QT_MEDIA_BACKEND"))
        setenv("QT_MEDIA_BACKEND", "gstreamer", 1);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication app(argc, argv);
    // The same rendering on every desktop and under a virtual display.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Numbers in texts are always written with the C conventions.
    std::setlocale(LC_NUMERIC, "C");
    // Work files of ffmpeg runs that a kill or crash left in the temporary folder.
    qv::removeStaleWorkFiles();

    const QImage icon = qv::Theme::bundledImage(QStringLiteral("AppIcon"));
    if (!icon.isNull())
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    qv::QuorvelApp quorvel;
    quorvel.openWindow();
    // Ending the session or a service manager's stop closes the window as the user would, so
    // the work the library holds is saved first.
    qv::installQuitSignalHandler([&quorvel] {
        if (qv::MainWindow *window = quorvel.window())
            window->close();
        else
            QApplication::quit();
    });
    return app.exec();
}
