/*
 * Records what a playback engine asks of its players without playing anything. Items register in
 * the shared log while they are alive, and their position is either the stored value or, when
 * following the clock, that value advanced by wall-clock time.
 */
#include "FakePlayback.h"

#include <algorithm>

namespace qvtest {

FakePlaybackItem::FakePlaybackItem(std::shared_ptr<FakePlaybackLog> log, QUrl url, Observer observer)
    : log(std::move(log)), url(std::move(url)), observer(std::move(observer))
{
    // Registered in the shared log so the test can reach each live player.
    this->log->alive.push_back(this);
}

// Removed on destruction, so the log never points at a deleted player.
FakePlaybackItem::~FakePlaybackItem() { std::erase(log->alive, this); }

void FakePlaybackItem::play()
{
    playing = true;
    calls.push_back("play");
    clock.start();
    // Resumes from the stored position, so a pause followed by a play continues where it stopped.
    startPosition = positionValue;
}

void FakePlaybackItem::pause()
{
    // Freezes the clock-derived position before playing turns off.
    positionValue = position();
    playing = false;
    calls.push_back("pause");
}

void FakePlaybackItem::seek(double seconds)
{
    positionValue = seconds;
    startPosition = seconds;
    // Restarts the clock so a playing item runs on from the new point.
    clock.start();
    calls.push_back("seek " + std::to_string(seconds));
    seeks.push_back(seconds);
}

double FakePlaybackItem::position() const
{
    if (playing && followClock)
        return startPosition + clock.elapsed() / 1000.0;
    return positionValue;
}

FakePlaybackBackend::FakePlaybackBackend(std::shared_ptr<FakePlaybackLog> log, double knownDuration)
    : log(std::move(log)), nextKnownDuration(knownDuration)
{
}

std::unique_ptr<qv::PlaybackItem> FakePlaybackBackend::makeItem(const QUrl &url,
                                                                qv::PlaybackItem::Observer observer)
{
    log->loaded.push_back(url);
    auto item = std::make_unique<FakePlaybackItem>(log, url, std::move(observer));
    // Copied when the item is made, so changing the backend later affects only later items.
    item->knownDuration = nextKnownDuration;
    item->followClock = followClock;
    return item;
}

} // namespace qvtest
