#include "Program/QuorvelApp.h"
#include "Features/Main/MainWindow.h"
#include "Platform/Allocator.h"
#include "Platform/Paths.h"
#include "Platform/ProfileLock.h"
#include "Platform/QuitSignals.h"
#include "Platform/WorkFiles.h"
#include "UI/InstanceActivation.h"
#include "UI/Style.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <chrono>
#include <clocale>
#include <cstdio>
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
    // The same rendering on every desktop and under a virtual display, with the stock widgets
    // in the design system's look.
    QApplication::setStyle(new qv::Style);
    // Numbers in texts are always written with the C conventions.
    std::setlocale(LC_NUMERIC, "C");
    const QImage icon = qv::Theme::bundledImage(QStringLiteral("AppIcon"));
    if (!icon.isNull())
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    // One window per profile: a second start brings the running one forward and ends, so two
    // runs never save over each other's library. The lock is held until the process ends.
    const QString dataFolder = qv::quorvelDataFolder();
    qv::ensureFolder(dataFolder);
    const qv::ProfileLock::Claim profile = qv::ProfileLock::claim(qv::ProfileLock::lockPathIn(dataFolder));
    qv::InstanceActivation activation(dataFolder);
    if (profile.state != qv::ProfileLock::State::held) {
        // Another run holds the lock, or none can be taken (a read-only data folder): a run that
        // answers on the bus is asked to come forward.
        int answered = -1;
        activation.requestActivation(std::chrono::seconds(5), [&answered](bool ok) { answered = ok ? 1 : 0; });
        while (answered < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (profile.state == qv::ProfileLock::State::busy || answered == 1) {
            std::fprintf(stderr, "Quorvel is already running for this profile%s.\n",
                         answered == 1 ? "; its window was brought forward" : "");
            return 0;
        }
    }

    // Work files of ffmpeg runs that a kill or crash left in the temporary folder; only once
    // this start is the profile's one run, so a second start never sweeps the running one's.
    qv::removeStaleWorkFiles();

    qv::QuorvelApp quorvel;
    qv::MainWindow &window = quorvel.openWindow();
    activation.serve();
    QObject::connect(&activation, &qv::InstanceActivation::activationRequested, &window,
                     [&window] { window.bringForward(); });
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
