/*
 * Tests the theme helpers through their visible results. It checks hex colour parsing against
 * exact channel values, font weight clamping as the font system resolves it, colour tokens in both
 * appearances, and painting helpers by rendering onto a black QImage and sampling pixels.
 * Appearance is driven through a FakeScheme it owns, while the test keeps a raw pointer to change
 * the desktop preference. The bundled image folder is process-wide state: one test points it at a
 * temporary folder and then sets it back to ":/bundled".
 */
#include "UI/Appearance.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusVariant>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

using namespace qv;
using qv::test::colorNear;

namespace {

// One input string and the exact red, green, blue and alpha channels expected from it.
struct HexCase {
    const char16_t *text;
    int r, g, b, a;
};

TEST(ColorFromHex, ReadsTheDocumentedForms)
{
    // Short forms double each digit, so "#abc" gives 0xAA, 0xBB, 0xCC (170, 187, 204). Eight
    // digits put alpha first: "80FF0000" gives alpha 0x80 = 128. "12G456" keeps its six-digit form
    // but reads only 0x12, which lands in blue.
    const HexCase cases[] = {
        {u"#0B0C0F", 11, 12, 15, 255},
        {u"  #0B0C0F  ", 11, 12, 15, 255},
        {u"\n#0b0c0f;", 11, 12, 15, 255},
        {u"#abc", 170, 187, 204, 255},
        {u"80FF0000", 255, 0, 0, 128},
        {u"#12345", 1, 1, 0, 1},
        {u"", 1, 1, 0, 1},
        {u"GGGGGG", 0, 0, 0, 255},
        {u"0x1234", 0, 0x12, 0x34, 255},
        {u"0X00FF00", 0, 0xFF, 0, 0},          // eight characters: the prefix counts
        {u"12G456", 0, 0, 0x12, 255},          // reading stops at the first non-hex character
        {u"#1-2-3#", 1, 1, 0, 1},              // inner characters stay: five are counted
        {u"#FFFFFFFFFFFFFFFFFFFF", 1, 1, 0, 1}, // too long: the fallback, no overflow
        {u"#é12", 0, 0, 0, 255},               // letters count as kept characters
    };
    for (const HexCase &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const QColor got = colorFromHex(text);
        // A tolerance of 0 demands an exact match; the input is streamed so a failure names its
        // case.
        EXPECT_TRUE(colorNear(got, QColor(c.r, c.g, c.b, c.a), 0)) << text.toStdString();
    }
}

TEST(ColorFromHex, CountsCharactersNotCodeUnits)
{
    // "a" with a combining acute accent is one character, so "#a\u0301bc" has the three-digit
    // form; reading stops at the accent, giving the value 0xA.
    const QColor c = colorFromHex(QString::fromUtf16(u"#a\u0301bc"));
    // The value 0xA read as three digits is 0, 0, A, and doubling each gives blue 0xAA = 170.
    EXPECT_TRUE(colorNear(c, QColor(0, 0, 170, 255), 0));
}

TEST(Theme, WeightsClampToTheStaticInterFaces)
{
    const std::pair<QFont::Weight, QFont::Weight> cases[] = {
        {QFont::Thin, QFont::Normal},          {QFont::ExtraLight, QFont::Normal},
        {QFont::Light, QFont::Normal},         {QFont::Normal, QFont::Normal},
        {QFont::Medium, QFont::Medium},        {QFont::DemiBold, QFont::DemiBold},
        {QFont::Bold, QFont::DemiBold},        {QFont::ExtraBold, QFont::DemiBold},
        {QFont::Black, QFont::DemiBold},
    };
    // Everything lighter than Normal rises to Normal and everything heavier than DemiBold falls to
    // DemiBold, so only Normal, Medium and DemiBold come out.
    for (const auto &[in, out] : cases)
        EXPECT_EQ(Theme::interWeight(in), out) << int(in);
}

TEST(Theme, FontIsInterInPixels)
{
    const QFont bold = Theme::font(18, QFont::Bold);
    // QFontInfo reports the font actually matched, so these checks fail if Inter cannot be found
    // or the weight is not clamped.
    const QFontInfo info(bold);
    EXPECT_EQ(info.family(), QStringLiteral("Inter"));
    EXPECT_EQ(info.weight(), int(QFont::DemiBold));
    EXPECT_EQ(info.pixelSize(), 18);
    EXPECT_EQ(QFontInfo(Theme::font(13, QFont::Light)).weight(), int(QFont::Normal));
    // A fractional size stays between its neighbours.
    QImage image(10, 10, QImage::Format_ARGB32);
    // Measuring against an image uses the image's resolution rather than any screen's, so the
    // three widths are comparable.
    const qreal w135 = QFontMetricsF(Theme::font(13.5, QFont::Medium), &image).horizontalAdvance(u"Библиотека"_qs);
    const qreal w13 = QFontMetricsF(Theme::font(13, QFont::Medium), &image).horizontalAdvance(u"Библиотека"_qs);
    const qreal w14 = QFontMetricsF(Theme::font(14, QFont::Medium), &image).horizontalAdvance(u"Библиотека"_qs);
    EXPECT_GT(w135, w13);
    EXPECT_LT(w135, w14);
}

TEST(Theme, TokensResolveForEachAppearance)
{
    using T = Theme::ColorToken;
    struct Case {
        T token;
        QColor dark, light;
    };
    // Accent and destructive tokens are the same in both appearances, and the border tokens are
    // translucent white on dark and translucent black on light. Each channel may differ by 1.
    const Case cases[] = {
        {T::bgBase, QColor(0x0B, 0x0C, 0x0F), QColor(0xF0, 0xF1, 0xF4)},
        {T::bgPrimary, QColor(0x0E, 0x0E, 0x11), QColor(0xFA, 0xFB, 0xFC)},
        {T::bgSecondary, QColor(0x18, 0x18, 0x1C), QColor(0xFF, 0xFF, 0xFF)},
        {T::bgHover, QColor(0x1E, 0x1F, 0x23), QColor(0xEA, 0xEC, 0xEF)},
        {T::accentPrimary, QColor(0x31, 0xB4, 0x65), QColor(0x31, 0xB4, 0x65)},
        {T::accentBright, QColor(0x4A, 0xDE, 0x80), QColor(0x4A, 0xDE, 0x80)},
        {T::accentDeep, QColor(0x22, 0x8B, 0x49), QColor(0x22, 0x8B, 0x49)},
        {T::accentHover, QColor(0x4A, 0xDE, 0x80), QColor(0x4A, 0xDE, 0x80)},
        {T::destructive, QColor(0xFF, 0x64, 0x67), QColor(0xFF, 0x64, 0x67)},
        {T::textPrimary, QColor(0xFA, 0xFA, 0xFA), QColor(0x17, 0x18, 0x1C)},
        {T::textSecondary, QColor(0xA3, 0xA4, 0xAB), QColor(0x5B, 0x5D, 0x66)},
        {T::textMuted, QColor(0x6E, 0x70, 0x79), QColor(0x8A, 0x8C, 0x94)},
        {T::border, QColor(255, 255, 255, 26), QColor(0, 0, 0, 31)},
        {T::borderStrong, QColor(255, 255, 255, 41), QColor(0, 0, 0, 46)},
        {T::borderSubtle, QColor(255, 255, 255, 15), QColor(0, 0, 0, 20)},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(colorNear(Theme::color(c.token, true), c.dark, 1)) << int(c.token);
        EXPECT_TRUE(colorNear(Theme::color(c.token, false), c.light, 1)) << int(c.token);
    }
    // Only the first and fifth entries of the ramp are pinned.
    const auto &ramp = Theme::Colors::waveformRamp();
    EXPECT_EQ(ramp[0], QColor(0x14, 0x53, 0x2D));
    EXPECT_EQ(ramp[4], QColor(0x86, 0xEF, 0xAC));
}

// A colour scheme under the test's control.
class FakeScheme : public ColorSchemeSource {
public:
    std::optional<bool> prefersDark() const override { return value; }
    void set(std::optional<bool> v)
    {
        value = v;
        // The value changes before the signal, so a listener that calls prefersDark() sees the new
        // preference.
        emit changed();
    }
    std::optional<bool> value;
};

TEST(Appearance, SwitchesTheWholeApplicationAndFollowsTheDesktop)
{
    Appearance appearance;
    auto owned = std::make_unique<FakeScheme>();
    FakeScheme *scheme = owned.get();
    // Set before the source is handed over, so the first reading under system mode is dark.
    scheme->value = true;
    // Appearance takes ownership; the raw pointer stays valid for as long as the appearance keeps
    // the source.
    appearance.setColorSchemeSource(std::move(owned));
    QSignalSpy spy(&appearance, &Appearance::changed);

    EXPECT_TRUE(appearance.isDark()); // dark until told otherwise
    appearance.setMode(AppearanceMode::light);
    EXPECT_FALSE(appearance.isDark());
    // Changing the mode also replaces the application palette, so widgets follow without asking
    // the theme.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::color(Theme::ColorToken::bgPrimary, false));

    appearance.setMode(AppearanceMode::system);
    EXPECT_TRUE(appearance.isDark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::color(Theme::ColorToken::bgPrimary, true));
    // Counted after the mode changes, so only the desktop change below is measured.
    const int before = spy.count();

    // A later change of the desktop's setting is followed while the mode is system...
    scheme->set(false);
    EXPECT_FALSE(appearance.isDark());
    EXPECT_EQ(spy.count(), before + 1);
    scheme->set(std::nullopt); // a desktop without a preference is shown light
    EXPECT_FALSE(appearance.isDark());
    scheme->set(true);
    EXPECT_TRUE(appearance.isDark());

    // ...and ignored otherwise.
    appearance.setMode(AppearanceMode::light);
    // Both directions are tried, so neither change of preference alters the shown appearance while
    // the mode is light.
    scheme->set(false);
    scheme->set(true);
    EXPECT_FALSE(appearance.isDark());
}

TEST(Appearance, PortalValuesMapToPreferences)
{
    // 1 is dark, 2 is light, and any other number or any non-integer means no preference. D-Bus
    // variant wrappers are unwrapped, even when nested twice.
    const std::pair<QVariant, std::optional<bool>> cases[] = {
        {QVariant(uint(1)), true},
        {QVariant(uint(2)), false},
        {QVariant(uint(0)), std::nullopt},
        {QVariant(uint(7)), std::nullopt},
        {QVariant::fromValue(QDBusVariant(QVariant(uint(1)))), true},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(uint(2)))))), false},
        {QVariant(QStringLiteral("dark")), std::nullopt},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(PortalColorScheme::fromPortalValue(value), expected) << value.typeName();
}

TEST(Theme, HairlineIsOnePixelInsideTheShape)
{
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        // The painter is destroyed at the end of the scope, which finishes the painting before any
        // pixel is read.
        QPainter p(&image);
        Theme::hairline(p, QRectF(2, 2, 16, 16), 0, Qt::white);
    }
    // The rectangle covers columns 2 through 17, so 2 and 17 are its edge columns and 1 and 18 lie
    // outside.
    EXPECT_TRUE(colorNear(image.pixelColor(2, 10), Qt::white));  // the outermost pixel column
    EXPECT_TRUE(colorNear(image.pixelColor(1, 10), Qt::black));  // nothing outside
    EXPECT_TRUE(colorNear(image.pixelColor(3, 10), Qt::black));  // one pixel wide
    EXPECT_TRUE(colorNear(image.pixelColor(17, 10), Qt::white));
    EXPECT_TRUE(colorNear(image.pixelColor(18, 10), Qt::black));
}

TEST(Theme, GlowSpillsBelowTheShapeAndFadesOut)
{
    QImage image(80, 80, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        Theme::accentGlow(p, QRectF(20, 20, 40, 26), 7, 1.0);
    }
    // The shape's bottom edge is at y = 46, so y = 48 lies just below it.
    const QColor under = image.pixelColor(40, 48); // just below the shape, inside the offset
    EXPECT_GT(under.green(), under.red());
    EXPECT_GT(under.green(), 10);
    EXPECT_TRUE(colorNear(image.pixelColor(40, 78), Qt::black)); // beyond the blur
    EXPECT_TRUE(colorNear(image.pixelColor(2, 2), Qt::black));
    // Intensity 0 paints nothing.
    QImage none(80, 80, QImage::Format_ARGB32);
    none.fill(Qt::black);
    {
        QPainter p(&none);
        Theme::accentGlow(p, QRectF(20, 20, 40, 26), 7, 0.0);
    }
    EXPECT_TRUE(colorNear(none.pixelColor(40, 48), Qt::black));
}

TEST(Theme, BundledImagesComeFromTheResources)
{
    const QImage icon = Theme::bundledImage(QStringLiteral("AppIcon"));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.width(), icon.height());
    EXPECT_TRUE(Theme::bundledImage(QStringLiteral("NoSuchImage")).isNull());

    QTemporaryDir dir;
    QFile broken(dir.filePath(QStringLiteral("Broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an image");
    broken.close();
    // The folder setting is global, so lookups now see only the broken file.
    Theme::setBundledImageFolder(dir.path());
    EXPECT_TRUE(Theme::bundledImage(QStringLiteral("Broken")).isNull());
    // AppIcon is null here, which shows that the lookup does not fall back to the resources once
    // the folder is changed.
    EXPECT_TRUE(Theme::bundledImage(QStringLiteral("AppIcon")).isNull());
    // Restored so that later tests in the same process still find the resource images.
    Theme::setBundledImageFolder(QStringLiteral(":/bundled"));
    EXPECT_FALSE(Theme::bundledImage(QStringLiteral("AppIcon")).isNull());
}

} // namespace
