#pragma once

// Timing and command-line helpers shared by the benchmarks.

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <algorithm>
#include <functional>

namespace qvbench {

// The wall-clock time that `work` takes, in nanoseconds.
inline double nanoseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed());
}

inline double milliseconds(const std::function<void()> &work)
{
    return nanoseconds(work) / 1e6;
}

inline double seconds(const std::function<void()> &work)
{
    return nanoseconds(work) / 1e9;
}

// The best of a few runs of `work` as `measure` times it: the machine is shared, and the best
// run is the one least disturbed.
inline double bestOf(
    int runs, double (*measure)(const std::function<void()> &), const std::function<void()> &work)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, measure(work));
    return best;
}

// The track counts given on the command line; 10,000 and 100,000 without any.
inline QList<int> trackCounts(int argc, char **argv)
{
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(QString::fromLocal8Bit(argv[i]).toInt());
    if (counts.isEmpty())
        counts = {10000, 100000};
    return counts;
}

} // namespace qvbench
