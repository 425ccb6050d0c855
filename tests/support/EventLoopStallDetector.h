#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <vector>

namespace qvtest {

// Proves that a thread's event loop keeps turning: a precise timer ticks on the thread that
// creates the detector, and the longest gap between two ticks (beyond the tick itself) is the
// longest time the loop was held up, by a blocking call on that thread or by work that never
// yields. A view-model test starts one, drives the model through the event loop (awaitTask,
// waitUntil), and checks longestStall() against its bound.
class EventLoopStallDetector : public QObject {
public:
    explicit EventLoopStallDetector(std::chrono::milliseconds interval = std::chrono::milliseconds(5),
                                    QObject *parent = nullptr);

    // Starts measuring afresh; the first gap counts from now.
    void start();
    // Stops measuring; the time since the last tick counts as a gap too, so a block that lasts
    // until stop() is not missed.
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

    // The longest stall seen so far (a running detector includes the current gap).
    std::chrono::milliseconds longestStall() const;
    // How many gaps were longer than `bound`.
    int stallsLongerThan(std::chrono::milliseconds bound) const;

private:
    void tick();
    void record(qint64 gapMilliseconds);

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    std::chrono::milliseconds m_tick;
    qint64 m_longest = 0;
    std::vector<qint64> m_gaps;
};

} // namespace qvtest
