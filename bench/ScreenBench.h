#pragma once

// The set-up the benches that draw screens share: offscreen unless a platform is given, a test
// profile, the application's style and the C numeric locale, so the figures are the ones the
// application shows.

#include <QApplication>
#include <QStandardPaths>
#include <QStyleFactory>

#include <clocale>
#include <cstdlib>

namespace qvbench {

// Before the application object is made.
inline void prepareScreenBench()
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QStandardPaths::setTestModeEnabled(true);
}

// Right after it is made.
inline void styleScreenBench()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace qvbench
