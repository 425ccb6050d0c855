/*
 * Computes the splash overlay's look at any moment as a pure function of elapsed time. A cubic
 * Bézier, solved by bisection, gives the two easing curves, and a damped spring drives the icon.
 * splashStateAt combines these with the SplashTimeline constants into a SplashState, keeping
 * nothing between calls, so times can be asked for in any order.
 */
#include "Features/Splash/SplashTimeline.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv {

namespace {

// y of the cubic Bézier through (0, 0), (x1, y1), (x2, y2), (1, 1) at horizontal position x.
double cubicBezier(double x1, double y1, double x2, double y2, double x)
{
    // Clamping keeps the target inside bx's range of 0…1, so bisection always brackets it.
    x = std::clamp(x, 0.0, 1.0);
    auto bx = [&](double s) { return 3 * (1 - s) * (1 - s) * s * x1 + 3 * (1 - s) * s * s * x2 + s * s * s; };
    auto by = [&](double s) { return 3 * (1 - s) * (1 - s) * s * y1 + 3 * (1 - s) * s * s * y2 + s * s * s; };
    // bx is increasing on 0…1 for these curves: bisection finds s to full precision.
    double lo = 0, hi = 1;
    // Sixty halvings shrink the bracket to 2⁻⁶⁰, finer than double precision on 0…1.
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (bx(mid) < x)
            lo = mid;
        else
            hi = mid;
    }
    // Example: easeInOut(0.5) has symmetric control points, so s converges to 0.5 and y is 0.5.
    return by(0.5 * (lo + hi));
}

double fraction(double elapsed, double duration)
{
    return std::clamp(elapsed / duration, 0.0, 1.0);
}

} // namespace

double easeInOut(double x)
{
    return cubicBezier(0.42, 0.0, 0.58, 1.0, x);
}

double easeOut(double x)
{
    return cubicBezier(0.0, 0.0, 0.58, 1.0, x);
}

double springProgress(double tau, double response, double dampingFraction)
{
    // Before the spring starts it rests at 0.
    if (tau <= 0)
        return 0.0;
    // response is the undamped period: 0.7 s gives ω ≈ 8.98 rad/s.
    const double omega = 2 * std::numbers::pi / response;
    // Zeta is held below 1 because at 1 omegaD would be 0 and the sine term would divide by zero.
    const double zeta = std::clamp(dampingFraction, 0.0, 0.999999);
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * omega * tau);
    // At τ = 0 this is 1 − 1·(1 + 0) = 0, so the spring starts continuously from rest.
    return 1 - decay * (std::cos(omegaD * tau) + zeta * omega / omegaD * std::sin(omegaD * tau));
}

SplashState splashStateAt(double t, bool animated)
{
    using namespace SplashTimeline;
    // Written as !(t > 0) so that a NaN t also becomes 0.
    if (!(t > 0))
        t = 0;
    SplashState s;
    s.dismissing = t >= holdBeforeDismiss;
    s.finished = t >= holdBeforeDismiss + finishAfterFade;

    if (!animated) {
        s.iconOpacity = 1;
        s.iconScale = 1;
        s.glowScale = 1.06;
        s.wordmarkOpacity = 1;
        s.wordmarkOffset = 0;
        s.taglineOpacity = 0.9;
        s.taglineOffset = 0;
        s.shinePhase = t >= shineDelay ? shineEnd : shineStart;
        s.opacity = s.dismissing ? 0 : 1;
        return s;
    }

    const double spring = springProgress(t - iconRevealDelay, 0.7, 0.75);
    s.iconOpacity = std::clamp(spring, 0.0, 1.0);
    s.iconScale = 0.86 + (1.0 - 0.86) * spring;

    // The pulse runs from 0.9 to 1.06 and back, forever.
    const double cycle = std::fmod(t, 2 * glowHalfPeriod);
    // A triangle wave over one period of 5.2 s: at t = 3.9, cycle is 3.9 and leg is (5.2 − 3.9) /
    // 2.6 = 0.5.
    const double leg = cycle < glowHalfPeriod ? cycle / glowHalfPeriod : (2 * glowHalfPeriod - cycle) / glowHalfPeriod;
    s.glowScale = 0.9 + (1.06 - 0.9) * easeInOut(leg);

    const double reveal = easeOut(fraction(t - wordmarkRevealDelay, 0.6));
    s.wordmarkOpacity = reveal;
    s.wordmarkOffset = 8 * (1 - reveal);
    s.taglineOpacity = 0.9 * reveal;
    s.taglineOffset = 6 * (1 - reveal);

    // Each sweep starts over from the left edge; after the last one the band rests at the right.
    const double shineElapsed = t - shineDelay;
    // After two sweeps (t ≥ 3.0) the band rests at shineEnd; before shineDelay it keeps the
    // default shineStart.
    if (shineElapsed >= shineSweep * shineSweeps) {
        s.shinePhase = shineEnd;
    } else if (shineElapsed > 0) {
        const double within = std::fmod(shineElapsed, shineSweep) / shineSweep;
        s.shinePhase = shineStart + (shineEnd - shineStart) * easeInOut(within);
    }

    // Opacity stays 1 until 2.35 s and reaches 0 at 2.9 s.
    s.opacity = 1 - easeInOut(fraction(t - holdBeforeDismiss, fadeDuration));
    return s;
}

} // namespace qv
