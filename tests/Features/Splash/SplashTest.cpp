#include "UI/Appearance.h"
#include "Features/Splash/SplashView.h"
#include "Platform/UserDefaults.h"
#include "Core/Localization/Localization.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHash>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

using namespace qv;
using qv::test::colorNear;

namespace {

TEST(SplashTimelineTest, StateAtATableOfTimes)
{
    // Expected values; nullopt where the moment does not pin a value down exactly.
    struct Case {
        double t;
        std::optional<double> opacity, iconOpacity, iconScale, wordmarkOpacity, wordmarkOffset, taglineOpacity,
            taglineOffset, shinePhase;
        bool dismissing, finished;
    };
    const auto none = std::nullopt;
    const Case cases[] = {
        // Only the backdrop during the first 0.15 s.
        {0.0, 1, 0, 0.86, 0, 8, 0, 6, -1.3, false, false},
        {0.1, 1, 0, 0.86, 0, 8, 0, 6, -1.3, false, false},
        {0.15, 1, 0, 0.86, 0, 8, 0, 6, -1.3, false, false},
        // The name is still hidden while the icon settles; it starts at 0.55.
        {0.5, 1, none, none, 0, 8, 0, 6, -1.3, false, false},
        {0.55, 1, none, none, 0, 8, 0, 6, -1.3, false, false},
        // The sweep starts at 0.7, is half-way at 0.7 + 0.575, starts over at 1.85.
        {0.7, 1, none, none, none, none, none, none, -1.3, false, false},
        {1.275, 1, none, none, none, none, none, none, 0.0, false, false},
        {1.15, 1, none, none, 1, 0, 0.9, 0, none, false, false},
        {1.85, 1, none, none, 1, 0, 0.9, 0, -1.3, false, false},
        {2.425, none, none, none, 1, 0, 0.9, 0, 0.0, true, false},
        // After the second sweep the band rests right of the icon.
        {3.0, none, none, none, 1, 0, 0.9, 0, 1.3, true, true},
        // The fade: from 2.35, half-way at 2.625, transparent at 2.9; finished from 2.95.
        {2.35, 1, none, none, 1, 0, 0.9, 0, none, true, false},
        {2.625, 0.5, none, none, 1, 0, 0.9, 0, none, true, false},
        {2.9, 0, none, none, 1, 0, 0.9, 0, none, true, false},
        {2.94, 0, none, none, none, none, none, none, none, true, false},
        {2.95, 0, none, none, none, none, none, none, none, true, true},
        {-1.0, 1, 0, 0.86, 0, 8, 0, 6, -1.3, false, false},
    };
    for (const Case &c : cases) {
        const SplashState s = splashStateAt(c.t);
        auto check = [&](const char *what, double actual, std::optional<double> expected) {
            if (expected) {
                EXPECT_NEAR(actual, *expected, 1e-6) << what << " at t = " << c.t;
            }
        };
        check("opacity", s.opacity, c.opacity);
        check("icon opacity", s.iconOpacity, c.iconOpacity);
        check("icon scale", s.iconScale, c.iconScale);
        check("wordmark opacity", s.wordmarkOpacity, c.wordmarkOpacity);
        check("wordmark offset", s.wordmarkOffset, c.wordmarkOffset);
        check("tagline opacity", s.taglineOpacity, c.taglineOpacity);
        check("tagline offset", s.taglineOffset, c.taglineOffset);
        check("shine phase", s.shinePhase, c.shinePhase);
        EXPECT_EQ(s.dismissing, c.dismissing) << "t = " << c.t;
        EXPECT_EQ(s.finished, c.finished) << "t = " << c.t;
    }
}

TEST(SplashTimelineTest, TheRevealsRunTheirCurves)
{
    // The icon springs in from 0.15 s: partly visible soon after, settled near 1 by 1.5 s, with
    // the slight overshoot of an underdamped spring on the way.
    const SplashState early = splashStateAt(0.3);
    EXPECT_GT(early.iconOpacity, 0.05);
    EXPECT_LT(early.iconOpacity, 0.9);
    EXPECT_GT(early.iconScale, 0.86);
    EXPECT_NEAR(splashStateAt(1.5).iconScale, 1.0, 0.01);
    double peak = 0;
    for (double t = 0.15; t < 1.5; t += 0.01)
        peak = std::max(peak, splashStateAt(t).iconScale);
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.01);
    // The name eases out: quicker at the start than at the end, half-way before 0.85 s.
    const SplashState mid = splashStateAt(0.85);
    EXPECT_GT(mid.wordmarkOpacity, 0.5);
    EXPECT_LT(mid.wordmarkOpacity, 1.0);
    EXPECT_NEAR(mid.wordmarkOffset, 8 * (1 - mid.wordmarkOpacity), 1e-9);
    EXPECT_NEAR(mid.taglineOpacity, 0.9 * mid.wordmarkOpacity, 1e-9);
    EXPECT_NEAR(mid.taglineOffset, 6 * (1 - mid.wordmarkOpacity), 1e-9);
    // The glow breathes from 0.9 at 0 to 1.06 at 2.6 and back by 5.2, already before the icon.
    struct Pulse {
        double t, scale;
    };
    for (const Pulse &p : {Pulse{0, 0.9}, Pulse{1.3, 0.98}, Pulse{2.6, 1.06}, Pulse{3.9, 0.98}, Pulse{5.2, 0.9}})
        EXPECT_NEAR(splashStateAt(p.t).glowScale, p.scale, 1e-6) << "t = " << p.t;
    EXPECT_GT(splashStateAt(0.1).glowScale, 0.9);
    EXPECT_EQ(splashStateAt(0.1).iconOpacity, 0.0);
}

TEST(SplashTimelineTest, WithoutAnimationsEveryStepTakesItsFinalLookAtOnce)
{
    struct Case {
        double t, opacity, shinePhase;
        bool finished;
    };
    const Case cases[] = {{0, 1, -1.3, false}, {0.69, 1, -1.3, false}, {0.7, 1, 1.3, false},
                          {2.34, 1, 1.3, false}, {2.35, 0, 1.3, false}, {2.95, 0, 1.3, true}};
    for (const Case &c : cases) {
        const SplashState s = splashStateAt(c.t, false);
        EXPECT_EQ(s.iconOpacity, 1.0) << c.t;
        EXPECT_EQ(s.iconScale, 1.0) << c.t;
        EXPECT_EQ(s.wordmarkOpacity, 1.0) << c.t;
        EXPECT_EQ(s.wordmarkOffset, 0.0) << c.t;
        EXPECT_EQ(s.taglineOpacity, 0.9) << c.t;
        EXPECT_EQ(s.opacity, c.opacity) << c.t;
        EXPECT_EQ(s.shinePhase, c.shinePhase) << c.t;
        EXPECT_EQ(s.finished, c.finished) << c.t;
    }
}

// Paints the overlay at a state into an image of the window's size.
QImage paintAt(const SplashState &state, QSize size = QSize(900, 700))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    SplashView::paint(p, QRectF(QPointF(0, 0), QSizeF(size)), state, QStringLiteral("LIBRARY · ANALYSIS · CONVERSION"));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Pixels in a band that are nearly white (the name's glyphs).
int whitePixels(const QImage &image, QRect band)
{
    int count = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 220 && c.green() > 220 && c.blue() > 220)
                ++count;
        }
    return count;
}

class SplashPaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Appearance::shared().setMode(AppearanceMode::dark);
        SplashView::dropSharedImages();
    }
    void TearDown() override
    {
        Theme::setBundledImageFolder(QStringLiteral(":/bundled"));
        SplashView::dropSharedImages();
    }
};

TEST_F(SplashPaintTest, OnlyTheBlackBackdropShowsBeforeTheIconAppears)
{
    const QImage image = paintAt(splashStateAt(0.1));
    image.save(qv::test::grabFolder() + QStringLiteral("/splash-0.1s.png"));
    for (QPoint at : {QPoint(0, 0), QPoint(450, 350), QPoint(450, 200), QPoint(899, 699), QPoint(450, 470)})
        EXPECT_TRUE(colorNear(image.pixelColor(at), Qt::black)) << at.x() << "," << at.y();
}

TEST_F(SplashPaintTest, TheIconGlowAndNameShowOnceRevealed)
{
    // Without bundled art the icon is the accent-gradient square.
    QTemporaryDir empty;
    Theme::setBundledImageFolder(empty.path());
    const SplashState settled = splashStateAt(1.6, false);
    const QImage image = paintAt(settled);
    image.save(qv::test::grabFolder() + QStringLiteral("/splash-revealed.png"));

    // The stack: icon 132, 30, name, 30, tagline, centred vertically.
    const qreal nameHeight = QFontMetricsF(Theme::font(40, QFont::Bold)).height();
    const qreal taglineHeight = QFontMetricsF(Theme::font(10, QFont::Medium)).height();
    const qreal top = 350 - (132 + 30 + nameHeight + 30 + taglineHeight) / 2;
    const QRectF icon(450 - 66, top, 132, 132);
    const QColor middle = QColor((Theme::Colors::accentBright().red() + Theme::Colors::accentDeep().red()) / 2,
                                 (Theme::Colors::accentBright().green() + Theme::Colors::accentDeep().green()) / 2,
                                 (Theme::Colors::accentBright().blue() + Theme::Colors::accentDeep().blue()) / 2);
    EXPECT_TRUE(colorNear(image.pixelColor(icon.center().toPoint()), middle, 3));
    // The glow lifts the black around the icon with green, but not the window's corners.
    const QColor beside = image.pixelColor(int(icon.left()) - 100, int(icon.center().y()));
    EXPECT_GT(beside.green(), beside.red());
    EXPECT_GT(beside.green(), 3);
    EXPECT_TRUE(colorNear(image.pixelColor(0, 0), Qt::black));
    // The name is drawn in white below the icon.
    const QRect nameBand(300, int(top + 132 + 30), 300, int(nameHeight));
    EXPECT_GT(whitePixels(image, nameBand), 50);
    EXPECT_EQ(whitePixels(paintAt(splashStateAt(0.5)), nameBand), 0);
}

TEST_F(SplashPaintTest, TheFadeShowsWhatIsBelow)
{
    // Transparent at the end of the fade, half-way through at 2.625 s.
    const QImage gone = paintAt(splashStateAt(2.9));
    EXPECT_TRUE(colorNear(gone.pixelColor(5, 5), Qt::magenta));
    const QImage half = paintAt(splashStateAt(2.625));
    EXPECT_TRUE(colorNear(half.pixelColor(5, 5), qv::test::over(QColor(0, 0, 0, 128), Qt::magenta), 3));
}

TEST(SplashViewTest, CompletionRunsOnceAfterTheFadeAndNeverForAViewThatIsGone)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
    Localization loc(defaults);
    SplashView::setAnimationsEnabled(false);

    int finished = 0, gone = 0;
    double finishedAt = -1;
    QElapsedTimer clock;
    auto kept = std::make_unique<SplashView>(loc, [&] {
        ++finished;
        finishedAt = clock.elapsed() / 1000.0;
    });
    QPointer<SplashView> removed = new SplashView(loc, [&] { ++gone; });
    kept->resize(400, 300);
    removed->resize(400, 300);
    clock.start();
    kept->show();
    removed->show();
    EXPECT_TRUE(kept->hasStarted());
    delete removed.data();

    QTest::qWait(1000);
    EXPECT_FALSE(kept->isDismissing());
    EXPECT_EQ(finished, 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 6000);
    EXPECT_TRUE(kept->isDismissing());
    EXPECT_GE(finishedAt, 2.9);
    // Hiding and showing again does not run the timeline a second time.
    kept->hide();
    kept->show();
    QTest::qWait(200);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(gone, 0);
    SplashView::setAnimationsEnabled(true);
}

TEST_F(SplashPaintTest, TheTaglineFollowsTheLanguageAndTheNameDoesNot)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
    Localization loc(defaults);
    SplashView::setAnimationsEnabled(false);
    const QSize size(900, 700);
    // The overlay as the window shows it, settled (long before its fade at 2.35 s).
    auto shown = [&](AppLanguage lang) {
        loc.setLang(lang);
        SplashView view(loc, [] {});
        view.resize(size);
        view.show();
        const QImage image = qv::test::grabWidget(view, QStringLiteral("splash-%1").arg(rawValue(lang)));
        EXPECT_FALSE(view.isDismissing());
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    const QImage russian = shown(AppLanguage::ru);
    const QImage english = shown(AppLanguage::en);
    SplashView::setAnimationsEnabled(true);

    const qreal nameHeight = QFontMetricsF(Theme::font(40, QFont::Bold)).height();
    const qreal taglineHeight = QFontMetricsF(Theme::font(10, QFont::Medium)).height();
    const qreal top = size.height() / 2.0 - (132 + 30 + nameHeight + 30 + taglineHeight) / 2;
    const QRect nameBand(0, int(top + 132 + 30), size.width(), int(nameHeight));
    const QRect taglineBand(0, int(std::ceil(top + 132 + 30 + nameHeight + 30)), size.width(), int(taglineHeight));
    auto differing = [&](const QRect &band) {
        int count = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                count += colorNear(russian.pixelColor(x, y), english.pixelColor(x, y)) ? 0 : 1;
        return count;
    };
    EXPECT_GT(whitePixels(russian, nameBand), 50);
    EXPECT_EQ(differing(nameBand), 0) << "the product name reads the same";
    EXPECT_GT(differing(taglineBand), 20) << "the tagline is looked up";
}

} // namespace

// The icon with its shadow and the glow are blurred images that every frame shares: a view
// makes them ahead on another thread while the window is still being built, so its first frame
// does not blur them on the main thread, and that frame shows them all the same.
TEST_F(SplashPaintTest, TheSharedImagesAreMadeAheadOffTheMainThread)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
    Localization loc(defaults);
    SplashView view(loc, {});
    const QImage image = paintAt(splashStateAt(1.6, false));
    EXPECT_FALSE(SplashView::sharedImagesMadeOnMainThread());
    // The icon and the glow beside it are there.
    const qreal nameHeight = QFontMetricsF(Theme::font(40, QFont::Bold)).height();
    const qreal taglineHeight = QFontMetricsF(Theme::font(10, QFont::Medium)).height();
    const qreal top = 350 - (132 + 30 + nameHeight + 30 + taglineHeight) / 2;
    const QRectF icon(450 - 66, top, 132, 132);
    EXPECT_FALSE(colorNear(image.pixelColor(icon.center().toPoint()), Qt::black));
    const QColor beside = image.pixelColor(int(icon.left()) - 100, int(icon.center().y()));
    EXPECT_GT(beside.green(), 3);
}

namespace {

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    int of(QObject *widget) const { return m_counts.value(widget); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_counts[watched];
        return false;
    }

private:
    QHash<QObject *, int> m_counts;
};

} // namespace

// Until the fade the splash's backdrop covers what lies below: a widget there that keeps asking
// to be repainted (a spinner, the table filling in) is not painted for any of its frames. Once
// the fade starts it shows through and is painted again.
TEST(SplashViewTest, WhatLiesBelowIsPaintedOnlyOnceTheFadeStarts)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
    Localization loc(defaults);
    QWidget window;
    window.resize(400, 300);
    auto *below = new QWidget(&window);
    below->setGeometry(0, 0, 400, 300);
    below->setAutoFillBackground(true);
    auto *splash = new SplashView(loc, {}, &window);
    splash->setGeometry(0, 0, 400, 300);
    PaintCounter paints;
    below->installEventFilter(&paints);
    splash->installEventFilter(&paints);
    QTimer changing;
    changing.setInterval(5);
    QObject::connect(&changing, &QTimer::timeout, below, qOverload<>(&QWidget::update));
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(paints.of(splash) >= 2, 30000);
    changing.start();
    const int belowBefore = paints.of(below);
    const int splashBefore = paints.of(splash);
    QTRY_VERIFY_WITH_TIMEOUT(paints.of(splash) >= splashBefore + 10 || splash->isDismissing(), 30000);
    // (On a machine too loaded for ten frames before the fade there is nothing to compare.)
    if (!splash->isDismissing()) {
        EXPECT_EQ(paints.of(below), belowBefore);
    }
    QTRY_VERIFY_WITH_TIMEOUT(splash->isDismissing(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(paints.of(below) > belowBefore, 30000);
}
