#include "support/BookmarkTestProfile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <clocale>
#include <cstdlib>

// The view model's tests move files to the Trash and open the library store and the artwork
// folder: they run in a temporary profile, never the user's.
int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qvtest::useTemporaryProfile();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
