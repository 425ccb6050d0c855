#include "support/BookmarkTestProfile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <clocale>
#include <cstdlib>

// The tag-edit tests write audio files and the artwork folder and may open the library store:
// they run in a temporary profile, never the user's.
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
