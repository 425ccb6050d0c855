/*
 * Measures how long the event loop was held up by comparing real tick gaps with the timer
 * interval. Every gap is kept for counting, and the longest is tracked separately.
 */
#include "EventLoopStallDetector.h"

#include <algorithm>

namespace qvtest {

EventLoopStallDetector::EventLoopStallDetector(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), m_tick(interval)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

void EventLoopStallDetector::start()
{
    m_longest = 0;
    m_gaps.clear();
    // Restarted together with the timer so the first gap is measured from start().
    m_sinceTick.start();
    m_timer.start();
}

void EventLoopStallDetector::stop()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    // Records the partial gap since the last tick, which is otherwise lost when the timer stops.
    record(m_sinceTick.elapsed());
}

void EventLoopStallDetector::tick()
{
    record(m_sinceTick.restart());
}

void EventLoopStallDetector::record(qint64 gapMilliseconds)
{
    // Only the time beyond one interval counts. With a 5 ms tick, a 12 ms gap records 7, and a gap
    // of 3 ms records 0 instead of a negative number.
    const qint64 stall = std::max<qint64>(0, gapMilliseconds - qint64(m_tick.count()));
    m_gaps.push_back(stall);
    m_longest = std::max(m_longest, stall);
}

std::chrono::milliseconds EventLoopStallDetector::longestStall() const
{
    qint64 longest = m_longest;
    // Includes the gap still open, so a loop blocked right now is already visible.
    if (m_timer.isActive())
        longest = std::max(longest, m_sinceTick.elapsed() - qint64(m_tick.count()));
    return std::chrono::milliseconds(longest);
}

int EventLoopStallDetector::stallsLongerThan(std::chrono::milliseconds bound) const
{
    return int(std::count_if(m_gaps.begin(), m_gaps.end(), [bound](qint64 g) { return g > bound.count(); }));
}

} // namespace qvtest
