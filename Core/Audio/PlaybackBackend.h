#pragma once

#include <QUrl>

#include <functional>
#include <memory>

namespace qv {

// What the playback engine needs from a media player: one loaded file that can be started,
// paused, sought and given a volume, and that reports its duration and its end.
// Every call and every callback happens on the thread that made the item (the main thread);
// once an item is destroyed it calls nothing any more.
class PlaybackItem {
public:
    struct Observer {
        // The duration in seconds each time the player learns it (only values > 0).
        std::function<void(double seconds)> durationChanged;
        // Playback ran to the end of the file; the player is stopped there.
        std::function<void()> reachedEnd;
    };

    virtual ~PlaybackItem() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Seconds from the start. A seek the player cannot do yet is kept and done as soon as it can.
    virtual void seek(double seconds) = 0;
    // 0 to 1, linear.
    virtual void setVolume(float volume) = 0;
    // The current playing position in seconds.
    virtual double position() const = 0;
    // The duration in seconds when known, else 0.
    virtual double duration() const = 0;
};

class PlaybackBackend {
public:
    virtual ~PlaybackBackend() = default;
    // A paused item for the file, at 0, returned at once: the file is opened and probed in the
    // background, and the duration is reported through the observer once known. A play, pause,
    // seek or volume asked for meanwhile is kept and applied when the file is open. A file that
    // cannot be played still gives an item; it simply never reports a duration.
    virtual std::unique_ptr<PlaybackItem> makeItem(const QUrl &url, PlaybackItem::Observer observer) = 0;
};

// Our own decoder feeding a QAudioSink on the default output device; without a usable
// output device the audio is consumed at the speed of the wall clock instead, so position,
// seeking and the end of the track behave the same. (QMediaPlayer on GStreamer 1.22 was
// tried first: it ignores seeks in raw ADTS AAC, and a pause-seek-play near the end of a
// track sometimes never reaches the end.)
std::unique_ptr<PlaybackBackend> makeDecoderSinkBackend();

} // namespace qv
