#pragma once

#include "Features/Splash/SplashTimeline.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>

class QPainter;
class QTimer;

namespace qv {

class Localization;


// The launch overlay: a black screen with a breathing green glow, the application icon with a
// passing light sheen, the product name and the tagline. It starts its timeline when first
// shown, fades out from 2.35 s and calls onFinished once, 0.6 s after the fade started; the
// owner then removes it. It waits for nothing. The timers are bound to the view, so nothing
// fires once it is gone.
class SplashView : public QWidget {
    Q_OBJECT
public:
    SplashView(Localization &loc, std::function<void()> onFinished, QWidget *parent = nullptr);
    ~SplashView() override;

    // Switches the animations of every splash off: each step then takes its final look at once
    // (the timeline and the completion keep their times).
    static void setAnimationsEnabled(bool enabled);
    // Whether the images every frame shares (the icon with its shadow, the glow) in the current
    // appearance were made on the main thread: a view makes them ahead on another thread.
    static bool sharedImagesMadeOnMainThread();
    // Forgets those images: the next view or frame makes them again (after the bundled
    // artwork changed).
    static void dropSharedImages();
    static bool animationsEnabled();

    bool hasStarted() const { return m_started; }
    bool isDismissing() const { return m_dismissing; }
    // Seconds since the timeline started; 0 before.
    double elapsed() const;
    // What the view paints now.
    SplashState state() const;

    // Paints the overlay in `rect` as it looks in `state`, with the tagline text given.
    static void paint(QPainter &painter, const QRectF &rect, const SplashState &state, const QString &tagline);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void runSequence();
    void finish();

    Localization &m_loc;
    std::function<void()> m_onFinished;
    QElapsedTimer m_clock;
    QTimer *m_frameTimer = nullptr;
    bool m_animated = true;
    bool m_started = false;
    bool m_dismissing = false;
    bool m_finished = false;
};

} // namespace qv
