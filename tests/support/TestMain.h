#pragma once

#include "TemporaryProfile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include <clocale>
#include <cstdlib>

namespace qvtest {

struct TestMainOptions {
    // The standard locations are the temporary profile's own, as a real profile's are (tests
    // that trash files, open the library store or the artwork folder, or start GStreamer and a
    // PulseAudio client), instead of Qt's test locations below it.
    bool temporaryProfile = false;
    // The media tests: the GStreamer back end and no PulseAudio server from the environment
    // (tests/support/PulseNullSink starts its own).
    bool media = false;
    // The temporary profile folder's name prefix.
    const char *profilePrefix = "qv-profile";
};

// The one main of the test programs: the offscreen platform, the standard locations away from
// the real profile, GoogleTest, and an application object (App: QCoreApplication, or
// QApplication for widget tests) whose event loop the coroutine tests run. `afterApp` runs
// once the application object exists (a style to set).
template <typename App = QCoreApplication, typename AfterApp = void (*)()>
int runTestMain(int argc, char **argv, TestMainOptions options = {}, AfterApp afterApp = [] {})
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (options.media) {
        if (!std::getenv("QT_MEDIA_BACKEND"))
            setenv("QT_MEDIA_BACKEND", "gstreamer", 1);
        unsetenv("PULSE_SERVER");
    }
    // Every test process gets HOME and the XDG folders of its own: the settings file is read
    // once at start, so a process that began while another wrote its language there would
    // otherwise start in that language.
    useTemporaryProfile(options.profilePrefix);
    // A temporary profile is found where a real one keeps its files (the Trash, the store), so
    // it goes without Qt's test locations; the media tests keep both.
    if (!options.temporaryProfile || options.media)
        QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv);
    afterApp();
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}

} // namespace qvtest
