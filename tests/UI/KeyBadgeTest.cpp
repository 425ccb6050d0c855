/*
 * Checks the key badge helpers: the colour chosen for each wheel number and mode, the light and
 * dark value of every system colour, the text and size of the two forms, and the pixels the
 * painter leaves on an image. Tests call the static KeyBadge functions directly and paint
 * offscreen through paintBadge. They then compare sampled pixels with colours built through over
 * and colorNear. FullFormIsATintedOutlinedPill switches the shared appearance to dark before
 * painting, so its expected colours are the dark system values.
 */
#include "UI/Appearance.h"
#include "UI/KeyBadge.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace qv;
using qv::test::colorNear;
using qv::test::over;

namespace {

// Shorthand used by each test to build a key from a number and a mode.
CamelotKey key(qint64 number, CamelotKey::Mode mode)
{
    return CamelotKey{number, mode};
}

// Numbers go in pairs (1–2, 3–4 and so on), each pair with its own A and B colour; 11, 12 and the
// tested numbers outside the wheel (0, 13, -1) share the indigo/orange pair, so 13A expects indigo
// and -1B orange.
TEST(KeyBadge, ColoursFollowModeAndNumberPairs)
{
    using S = SystemColor;
    // Index = number; the wheel's 1…12 plus numbers outside it.
    const std::pair<qint64, std::pair<S, S>> cases[] = {
        {0, {S::indigo, S::orange}},  {1, {S::red, S::orange}},     {2, {S::red, S::orange}},
        {3, {S::purple, S::pink}},    {4, {S::purple, S::pink}},    {5, {S::blue, S::cyan}},
        {6, {S::blue, S::cyan}},      {7, {S::teal, S::green}},     {8, {S::teal, S::green}},
        {9, {S::mint, S::yellow}},    {10, {S::mint, S::yellow}},   {11, {S::indigo, S::orange}},
        {12, {S::indigo, S::orange}}, {13, {S::indigo, S::orange}}, {-1, {S::indigo, S::orange}},
    };
    for (const auto &[number, colours] : cases) {
        // The streamed number and mode letter name the failing case in the test output.
        EXPECT_EQ(KeyBadge::colorName(key(number, CamelotKey::Mode::a)), colours.first) << number << "A";
        EXPECT_EQ(KeyBadge::colorName(key(number, CamelotKey::Mode::b)), colours.second) << number << "B";
    }
}

TEST(KeyBadge, SystemColoursPerAppearance)
{
    // Each row gives a colour's expected light value, then its dark value, as 0xRRGGBB;
    // QColor::fromRgb ignores the alpha byte and makes them opaque.
    const std::tuple<SystemColor, QRgb, QRgb> cases[] = {
        {SystemColor::red, 0xFF3B30, 0xFF453A},    {SystemColor::orange, 0xFF9500, 0xFF9F0A},
        {SystemColor::yellow, 0xFFCC00, 0xFFD60A}, {SystemColor::green, 0x28CD41, 0x32D74B},
        {SystemColor::mint, 0x00C7BE, 0x66D4CF},   {SystemColor::teal, 0x59ADC4, 0x6AC4DC},
        {SystemColor::cyan, 0x55BEF0, 0x5AC8F5},   {SystemColor::blue, 0x007AFF, 0x0A84FF},
        {SystemColor::indigo, 0x5856D6, 0x5E5CE6}, {SystemColor::purple, 0xAF52DE, 0xBF5AF2},
        {SystemColor::pink, 0xFF2D55, 0xFF375F},
    };
    for (const auto &[c, light, dark] : cases) {
        // The bool selects the dark value; int(c) labels a failure.
        EXPECT_EQ(systemColor(c, false), QColor::fromRgb(light)) << int(c);
        EXPECT_EQ(systemColor(c, true), QColor::fromRgb(dark)) << int(c);
    }
}

TEST(KeyBadge, TextsAndForms)
{
    // Without a key the text is the em dash; with one it is the number followed by the mode
    // letter, so 13 in mode a reads 13A.
    EXPECT_EQ(KeyBadge::text(std::nullopt), QStringLiteral("\u2014"));
    EXPECT_EQ(KeyBadge::text(key(13, CamelotKey::Mode::a)), QStringLiteral("13A"));
    // The full form pads the text; without a key both forms are the bare dash.
    const QSizeF compact = KeyBadge::size(key(8, CamelotKey::Mode::a), true);
    const QSizeF full = KeyBadge::size(key(8, CamelotKey::Mode::a), false);
    // Full must be at least 22 wider than compact; the 0.01 allows for rounding in the fractional
    // sizes.
    EXPECT_GT(full.width(), compact.width() + 22 - 0.01);
    // With no key there is nothing to pad, so both forms must measure the same.
    EXPECT_EQ(KeyBadge::size(std::nullopt, true), KeyBadge::size(std::nullopt, false));
}

// Paints a badge on bgPrimary and returns the image.
QImage paintBadge(const std::optional<CamelotKey> &k, bool compact, QSize size)
{
    // The fill means any pixel the badge leaves untouched still reads as bgPrimary.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Theme::Colors::bgPrimary());
    QPainter p(&image);
    // Left alignment puts the badge's left edge at x 0, where the outline is sampled.
    KeyBadge::paint(p, QRectF(QPointF(0, 0), QSizeF(size)), k, compact, Qt::AlignLeft | Qt::AlignVCenter);
    return image;
}

TEST(KeyBadge, FullFormIsATintedOutlinedPill)
{
    // The appearance is shared, so dark is set here to match the dark cyan the samples are
    // compared with.
    Appearance::shared().setMode(AppearanceMode::dark);
    const CamelotKey k = key(5, CamelotKey::Mode::b);
    const QSizeF s = KeyBadge::size(k, false);
    // Ten spare pixels right of the rounded-up badge width leave room to sample past the pill.
    const QSize area(int(std::ceil(s.width())) + 10, int(std::ceil(s.height())));
    const QImage image = paintBadge(k, false, area);
    // Saved only for inspection by eye; nothing reads it back.
    image.save(qv::test::grabFolder() + QStringLiteral("/key-badge-5B.png"));
    const QColor cyan = systemColor(SystemColor::cyan, true);
    const QColor bg = Theme::Colors::bgPrimary();
    const int midY = area.height() / 2;
    // Inside the pill at x 4 the fill is cyan at 25% over the ground; at x 0 the outline adds cyan
    // at 55% over that fill.
    EXPECT_TRUE(colorNear(image.pixelColor(4, midY), over(Theme::withOpacity(cyan, 0.25), bg)));
    EXPECT_TRUE(colorNear(image.pixelColor(0, midY),
                          over(Theme::withOpacity(cyan, 0.55), over(Theme::withOpacity(cyan, 0.25), bg))));
    EXPECT_TRUE(colorNear(image.pixelColor(area.width() - 2, midY), bg)); // beyond the pill

    // The compact form has no background at all.
    const QImage compact = paintBadge(k, true, area);
    // In compact form both the corner and the left edge at mid height stay bare ground.
    EXPECT_TRUE(colorNear(compact.pixelColor(0, 0), bg));
    EXPECT_TRUE(colorNear(compact.pixelColor(0, midY), bg));
    // And an absent key draws the muted dash, never a pill.
    const QImage none = paintBadge(std::nullopt, false, area);
    EXPECT_TRUE(colorNear(none.pixelColor(0, midY), bg));
    // The dash is thin: its strongest pixel lies between the background and textMuted.
    QColor strongest = bg;
    // Scans every pixel and keeps the one with the highest green channel as the dash's strongest.
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            if (none.pixelColor(x, y).green() > strongest.green())
                strongest = none.pixelColor(x, y);
    const QColor muted = Theme::Colors::textMuted();
    // Green at least 30 above the ground shows something was drawn; each channel within 2 of
    // textMuted shows it is no stronger than the muted colour.
    EXPECT_GT(strongest.green(), bg.green() + 30);
    EXPECT_LE(strongest.red(), muted.red() + 2);
    EXPECT_LE(strongest.green(), muted.green() + 2);
    EXPECT_LE(strongest.blue(), muted.blue() + 2);
    EXPECT_GT(strongest.blue(), strongest.red()); // grey-blue, not a badge colour
}

TEST(KeyBadge, WidgetSizesToItsForm)
{
    // Built in full form, so its hint must be the full size rounded up in each dimension.
    KeyBadgeView view(key(11, CamelotKey::Mode::b), false);
    const QSizeF s = KeyBadge::size(key(11, CamelotKey::Mode::b), false);
    EXPECT_EQ(view.sizeHint(), QSize(int(std::ceil(s.width())), int(std::ceil(s.height()))));
    view.setCompact(true);
    // Switching to compact must bring the hint below the full width.
    EXPECT_LT(view.sizeHint().width(), int(s.width()));
}

} // namespace
