#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include <clocale>
#include <cstdlib>

// Shared main of the test executables: a Qt event loop for coroutine tests and the standard
// locations redirected away from the real profile.
int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
