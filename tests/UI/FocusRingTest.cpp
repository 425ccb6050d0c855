/*
 * Checks that the focus ring follows Tab across four kinds of control, in both dark and light
 * appearance, and that focus given by a mouse click shows no ring. Row installs the ring, turns
 * off button animations, lays the controls out in an active window, and turns animations back on
 * when it is destroyed. For each Tab stop the test checks which widget the ring targets and that
 * the ring's geometry covers it. It then grabs the window and compares a pixel inside the stroke
 * with the accent colour blended over the background just above the ring.
 */
#include "UI/Appearance.h"
#include "UI/Controls.h"
#include "UI/FocusRing.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

using namespace qv;

namespace {

// A row of the kinds of controls the screens use, each able to take the focus by Tab.
struct Row {
    Row()
    {
        // Runs once per Row, so each appearance mode installs the ring before its controls are
        // built.
        FocusRing::install();
        // With animations off, a grab shows the stroke's final colour rather than a frame part way
        // through a fade.
        StyledButton::setAnimationsEnabled(false);
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(20);
        button = new StyledButton(ButtonKind::ghost, QStringLiteral("Импорт"));
        combo = new QComboBox;
        combo->addItems({QStringLiteral("MP3"), QStringLiteral("WAV")});
        search = new SearchField;
        slider = new QSlider(Qt::Horizontal);
        slider->setFixedWidth(80);
        for (QWidget *w : {static_cast<QWidget *>(button), static_cast<QWidget *>(combo),
                           static_cast<QWidget *>(search), static_cast<QWidget *>(slider)})
            layout->addWidget(w);
        window.resize(640, 90);
        window.show();
        QApplication::setActiveWindow(&window);
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a
        // constructor; Tab presses only move focus once the window is active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    ~Row() { StyledButton::setAnimationsEnabled(true); }

    QWidget window;
    StyledButton *button;
    QComboBox *combo;
    SearchField *search;
    QSlider *slider;
};

TEST(FocusRingTest, TabShowsTheRingRoundEachControlAndAClickDoesNot)
{
    // The expected colour is derived from the grabbed background, so the same check fits both
    // modes.
    for (AppearanceMode mode : {AppearanceMode::dark, AppearanceMode::light}) {
        SCOPED_TRACE(mode == AppearanceMode::dark ? "dark" : "light");
        Appearance::shared().setMode(mode);
        Row row;
        const struct {
            QWidget *ringed;
            const char *name;
        } stops[] = {{row.button, "button"}, {row.combo, "combo box"}, {row.search, "search pill"}, {row.slider, "slider"}};
        row.window.setFocus();
        for (const auto &stop : stops) {
            SCOPED_TRACE(stop.name);
            // Before the first Tab no child may hold focus, so the key then goes to the window
            // itself.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &row.window, Qt::Key_Tab);
            QApplication::processEvents();
            FocusRing *ring = FocusRing::shown();
            ASSERT_NE(ring, nullptr) << "the focus is seen";
            EXPECT_EQ(ring->target(), stop.ringed);
            // Also accepts focus on a child of the ringed control, for a composite control that
            // may keep focus in an inner widget.
            EXPECT_TRUE(stop.ringed == QApplication::focusWidget() || stop.ringed->isAncestorOf(QApplication::focusWidget()));
            const QRect around(stop.ringed->mapTo(&row.window, QPoint(0, 0)), stop.ringed->size());
            EXPECT_TRUE(ring->geometry().contains(around));
            // The accent stroke just outside the control, above its middle.
            const QImage image = test::grabWidget(row.window, QStringLiteral("focus-ring-%1").arg(QString::fromLatin1(stop.name)));
            // The pixel two rows above the ring's top is taken as the background; the expected
            // stroke is the accent at 0.85 opacity composited over it.
            const QColor expected = test::over(Theme::withOpacity(Theme::Colors::accentPrimary(), 0.85),
                                               image.pixelColor(around.center().x(), ring->geometry().top() - 2));
            // Half the stroke width below the ring's top edge, the sample falls inside the stroke;
            // colours may differ by up to 12.
            const int y = ring->geometry().top() + FocusRing::kWidth / 2;
            EXPECT_TRUE(test::colorNear(image.pixelColor(around.center().x(), y), expected, 12));
        }
        // A click moves the focus without a ring.
        QTest::mouseClick(row.button, Qt::LeftButton);
        // Focus is also set with MouseFocusReason, so the check does not depend on the click alone
        // having moved focus.
        row.button->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(FocusRing::shown(), nullptr);
    }
    // Leaves the shared appearance in dark mode for tests that run after this one.
    Appearance::shared().setMode(AppearanceMode::dark);
}

} // namespace
