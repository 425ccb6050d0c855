#pragma once

namespace qv {

// The launch overlay's timeline as a pure function of the time since it appeared. The painting
// reads this state, so any moment can be asked for.
//
//   0.15 s  icon and glow spring in (response 0.7, damping 0.75): scale 0.86 → 1, opacity 0 → 1
//   0.55 s  name and tagline ease out over 0.6 s, rising 8 and 6 into place
//   0 s on  the glow breathes between scale 0.9 and 1.06, 2.6 s each way, until removed
//   0.7 s   the light band sweeps across the icon twice, 1.15 s per sweep
//   2.35 s  the whole overlay fades out over 0.55 s (transparent from 2.9 s)
//   2.95 s  finished: the owner removes it
namespace SplashTimeline {
inline constexpr double iconRevealDelay = 0.15;
inline constexpr double wordmarkRevealDelay = 0.55;
inline constexpr double shineDelay = 0.7;
inline constexpr double holdBeforeDismiss = 2.35;
inline constexpr double fadeDuration = 0.55;
// The completion runs this long after the fade starts.
inline constexpr double finishAfterFade = 0.6;
inline constexpr double shineSweep = 1.15;
inline constexpr int shineSweeps = 2;
inline constexpr double glowHalfPeriod = 2.6;
inline constexpr double shineStart = -1.3;
inline constexpr double shineEnd = 1.3;
} // namespace SplashTimeline

struct SplashState {
    double opacity = 1;          // the whole overlay, backdrop included
    double iconOpacity = 0;      // also the glow's opacity
    double iconScale = 0.86;     // about the icon's centre; the spring may overshoot 1 a little
    double glowScale = 0.9;
    double wordmarkOpacity = 0;  // the product name
    double wordmarkOffset = 8;   // downwards
    double taglineOpacity = 0;   // at most 0.9
    double taglineOffset = 6;
    double shinePhase = SplashTimeline::shineStart;
    bool dismissing = false;     // the fade has started
    bool finished = false;       // the completion is due
};

// The state t seconds after the overlay appeared. Without animations every change takes its
// final value at once, at the moment its step happens (the reveals and the pulse at 0, the
// shine at 0.7, the fade at 2.35). A negative t counts as 0.
SplashState splashStateAt(double t, bool animated = true);

// The easing curves the timeline uses, for 0…1 (held outside).
double easeInOut(double x);
double easeOut(double x);
// A spring settling from 0 to 1, τ seconds after it started (0 before).
double springProgress(double tau, double response, double dampingFraction);

} // namespace qv
