#pragma once

#include "Core/Audio/PlaybackBackend.h"

#include <QElapsedTimer>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace qvtest {

struct FakePlaybackItem;

// Everything the fake players are asked to do, shared with the test: the players alive now
// (the newest last) and every file one was made for.
struct FakePlaybackLog {
    std::vector<FakePlaybackItem *> alive;
    std::vector<QUrl> loaded;
};

// A player that plays nothing and records what it is asked to do; the test answers for it
// through its observer (the duration learnt, the end reached) and sets its position.
struct FakePlaybackItem final : qv::PlaybackItem {
    FakePlaybackItem(std::shared_ptr<FakePlaybackLog> log, QUrl url, Observer observer);
    ~FakePlaybackItem() override;

    void play() override;
    void pause() override;
    void seek(double seconds) override;
    void setVolume(float v) override { volume = v; }
    // The position the test set or the last seek gave; while playing with followClock, it runs
    // on with the wall clock from there.
    double position() const override;
    double duration() const override { return knownDuration; }

    std::shared_ptr<FakePlaybackLog> log;
    QUrl url;
    Observer observer;
    bool playing = false;
    bool followClock = false;
    double positionValue = 0.0;
    double startPosition = 0.0;
    double knownDuration = 0.0;
    // -1 until the engine sets a volume.
    float volume = -1.0f;
    QElapsedTimer clock;
    // "play", "pause", "seek <seconds>", in order.
    std::vector<std::string> calls;
    std::vector<double> seeks;
};

// Makes FakePlaybackItems, each with the duration and the clock setting the backend holds when
// the item is made.
struct FakePlaybackBackend final : qv::PlaybackBackend {
    explicit FakePlaybackBackend(std::shared_ptr<FakePlaybackLog> log, double knownDuration = 0.0);
    std::unique_ptr<qv::PlaybackItem> makeItem(const QUrl &url, qv::PlaybackItem::Observer observer) override;

    std::shared_ptr<FakePlaybackLog> log;
    double nextKnownDuration = 0.0;
    bool followClock = false;
};

} // namespace qvtest
