#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <clocale>
#include <cstdlib>
#include <string>

#include <stdlib.h>

namespace qvtest {

// The media tests start GStreamer and a PulseAudio client, both of which write caches and
// keys below the home folder: give this process a home of its own, removed at the end.
inline int runMediaTestMain(int argc, char **argv, const char *profilePrefix)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("QT_MEDIA_BACKEND"))
        setenv("QT_MEDIA_BACKEND", "gstreamer", 1);

    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = base + "/" + profilePrefix + "-XXXXXX";
    const char *profile = mkdtemp(pattern.data());
    if (!profile)
        return 1;
    const std::string home(profile);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    setenv("GST_REGISTRY", (home + "/gstreamer-registry.bin").c_str(), 1);
    unsetenv("PULSE_SERVER");

    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        status = RUN_ALL_TESTS();
    }
    QDir(QString::fromStdString(home)).removeRecursively();
    return status;
}

} // namespace qvtest
