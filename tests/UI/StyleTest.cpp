/*
 * Checks that the application's Style draws stock Qt widgets with the design tokens from Theme, in
 * both dark and light appearance. drawn paints one element into an image filled with a known
 * ground, so sampled pixels can be compared with token colours within a tolerance. The fixture
 * requires the installed style to be Style. It resets the shared appearance to dark after each
 * test, so a test that switches it leaves later ones dark.
 */
#include "UI/Appearance.h"
#include "UI/Style.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOption>
#include <QHeaderView>
#include <QTableWidget>

using namespace qv;

namespace {

// An image of one element drawn by the application's style over a flat background.
QImage drawn(const std::function<void(QPainter &)> &draw, QSize size, const QColor &ground)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(ground);
    QPainter p(&image);
    draw(p);
    return image;
}

class StyleTest : public ::testing::Test {
protected:
    // All checks below go through QApplication::style(), so this fixes which style they measure.
    void SetUp() override { ASSERT_NE(qobject_cast<Style *>(QApplication::style()), nullptr) << "the application's style"; }
    void TearDown() override { Appearance::shared().setMode(AppearanceMode::dark); }
};

TEST_F(StyleTest, StockWidgetsTakeTheTokensInBothAppearances)
{
    // Tokens are read after setMode, so each pass compares against that appearance's values.
    for (AppearanceMode mode : {AppearanceMode::dark, AppearanceMode::light}) {
        SCOPED_TRACE(mode == AppearanceMode::dark ? "dark" : "light");
        Appearance::shared().setMode(mode);
        QStyle *style = QApplication::style();
        const QColor ground = Theme::Colors::bgBase();

        // A combo box writes in Inter, at the pixel size of the design system's labels.
        QComboBox combo;
        combo.addItems({QStringLiteral("MP3"), QStringLiteral("WAV")});
        combo.show();
        QApplication::processEvents();
        EXPECT_EQ(QFontInfo(combo.font()).family(), Theme::font(13, QFont::Normal).family());
        // Style::kTextSize is compared as a whole pixel size.
        EXPECT_EQ(combo.font().pixelSize(), int(Style::kTextSize));

        // The tooltip: a rounded panel of the panel colour with a hairline of the border token,
        // never a black frame.
        QStyleOption tip;
        tip.rect = QRect(0, 0, 120, 32);
        tip.palette = QApplication::palette();
        // The tip rect is 120×32: (60,16) is its centre, (0,0) a corner outside the rounding, and
        // (60,0) the top edge, where the border is drawn.
        const QImage tipImage = drawn([&](QPainter &p) { style->drawPrimitive(QStyle::PE_PanelTipLabel, &tip, &p); },
                                      tip.rect.size(), ground);
        test::grabWidget(combo, QStringLiteral("style-combo-%1").arg(mode == AppearanceMode::dark ? "dark" : "light"));
        EXPECT_TRUE(test::colorNear(tipImage.pixelColor(60, 16), Theme::Colors::bgSecondary(), 2));
        EXPECT_TRUE(test::colorNear(tipImage.pixelColor(0, 0), ground, 2)) << "rounded corners";
        // The border token is composed over the panel colour, and the tolerance widens to 12 for
        // the hairline.
        EXPECT_TRUE(test::colorNear(tipImage.pixelColor(60, 0), test::over(Theme::Colors::border(), Theme::Colors::bgSecondary()), 12))
            << "the border token";

        // The menu's panel likewise.
        const QImage menuImage = drawn([&](QPainter &p) { style->drawPrimitive(QStyle::PE_PanelMenu, &tip, &p); },
                                       tip.rect.size(), ground);
        // The tooltip's option is reused for the menu panel, so the same sample points apply.
        EXPECT_TRUE(test::colorNear(menuImage.pixelColor(60, 16), Theme::Colors::bgSecondary(), 2));
        EXPECT_TRUE(test::colorNear(menuImage.pixelColor(0, 0), ground, 2));

        // A round slider handle: the corners of its square show the track's ground.
        QSlider slider(Qt::Horizontal);
        slider.resize(80, 20);
        slider.setValue(50);
        QStyleOptionSlider opt;
        opt.initFrom(&slider);
        opt.orientation = Qt::Horizontal;
        opt.minimum = 0;
        opt.maximum = 99;
        // The range, position and sub-controls are set on the option by hand; drawing and
        // subControlRect read them from it.
        opt.sliderPosition = opt.sliderValue = 50;
        opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        opt.rect = QRect(0, 0, 80, 20);
        const QRect handle = style->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &slider);
        ASSERT_FALSE(handle.isEmpty());
        const QImage sliderImage = drawn([&](QPainter &p) { style->drawComplexControl(QStyle::CC_Slider, &opt, &p, &slider); },
                                         opt.rect.size(), ground);
        EXPECT_TRUE(test::colorNear(sliderImage.pixelColor(handle.center()), Theme::Colors::textPrimary(), 8));
        // The handle rect's corner showing ground means the handle drawn inside it is round.
        EXPECT_TRUE(test::colorNear(sliderImage.pixelColor(handle.topLeft()), ground, 8)) << "a round handle";
    }
}

TEST_F(StyleTest, ScrollBarsHaveNoArrowsAndTakeNoWidthFromTheList)
{
    QStyle *style = QApplication::style();
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.resize(10, 200);
    QStyleOptionSlider opt;
    opt.initFrom(&bar);
    opt.orientation = Qt::Vertical;
    opt.minimum = 0;
    opt.maximum = 100;
    opt.pageStep = 20;
    opt.rect = bar.rect();
    // Both arrow buttons get empty rects.
    EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddLine, &bar).isEmpty());
    EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSubLine, &bar).isEmpty());

    // The first rows, then enough rows to scroll: the columns keep their room.
    QTableWidget table(0, 3);
    table.verticalHeader()->hide();
    table.resize(400, 200);
    table.show();
    QApplication::processEvents();
    // Viewport width with no rows, when nothing needs scrolling.
    const int empty = table.viewport()->width();
    table.setRowCount(200);
    QApplication::processEvents();
    EXPECT_TRUE(table.verticalScrollBar()->maximum() > 0);
    // The width is unchanged once 200 rows make the bar scroll, so the bar takes no room from the
    // viewport.
    EXPECT_EQ(table.viewport()->width(), empty);
}

} // namespace
