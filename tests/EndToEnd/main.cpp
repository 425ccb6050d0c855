#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The end-to-end tests, and the screenshot helper they run as a child: "--grab-screen FILE"
// saves the whole screen of $DISPLAY as a PNG and exits (0 on success).
int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--grab-screen") == 0) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        QGuiApplication app(argc, argv);
        QScreen *screen = QGuiApplication::primaryScreen();
        if (!screen)
            return 1;
        const QPixmap shot = screen->grabWindow(0);
        return !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
