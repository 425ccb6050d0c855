#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringView>

#include <array>

class QPainter;

namespace qv {

// A colour from a hex text. Characters that are not letters or digits are trimmed at both ends;
// a hexadecimal value is read from the start (optional 0x/0X, stops at the first non-hex
// character, 0 when nothing reads); the trimmed length picks the form: 8 AARRGGBB, 6 RRGGBB,
// 3 RGB with doubled nibbles; any other length gives (1, 1, 0) at alpha 1, nearly transparent.
QColor colorFromHex(QStringView text);

namespace Theme {

// The named colours. Adaptive and hairline tokens have a dark and a light value, resolved when
// they are asked for (that is, when painting); fixed tokens are the same in both.
enum class ColorToken {
    bgBase,
    bgPrimary,
    bgSecondary,
    bgHover,
    accentPrimary,
    accentBright,
    accentDeep,
    accentHover,
    destructive,
    textPrimary,
    textSecondary,
    textMuted,
    border,
    borderStrong,
    borderSubtle,
};

// The token under an explicit appearance, and under the application's current one.
QColor color(ColorToken token, bool dark);
QColor color(ColorToken token);

namespace Colors {
inline QColor bgBase() { return color(ColorToken::bgBase); }
inline QColor bgPrimary() { return color(ColorToken::bgPrimary); }
inline QColor bgSecondary() { return color(ColorToken::bgSecondary); }
inline QColor bgHover() { return color(ColorToken::bgHover); }
inline QColor accentPrimary() { return color(ColorToken::accentPrimary); }
inline QColor accentBright() { return color(ColorToken::accentBright); }
inline QColor accentDeep() { return color(ColorToken::accentDeep); }
inline QColor accentHover() { return color(ColorToken::accentHover); }
inline QColor destructive() { return color(ColorToken::destructive); }
inline QColor textPrimary() { return color(ColorToken::textPrimary); }
inline QColor textSecondary() { return color(ColorToken::textSecondary); }
inline QColor textMuted() { return color(ColorToken::textMuted); }
inline QColor border() { return color(ColorToken::border); }
inline QColor borderStrong() { return color(ColorToken::borderStrong); }
inline QColor borderSubtle() { return color(ColorToken::borderSubtle); }

// accentBright to accentDeep, evenly spaced, from the top-left to the bottom-right corner.
QLinearGradient accentGradient(const QRectF &rect);
// The waveform bar colours, dark to light green.
const std::array<QColor, 5> &waveformRamp();
} // namespace Colors

// A colour at a given opacity (multiplied into its own alpha).
QColor withOpacity(QColor c, qreal opacity);

namespace Layout {
inline constexpr qreal sidebarWidth = 232;
inline constexpr qreal inspectorWidth = 300;
inline constexpr qreal playerHeight = 88;
inline constexpr qreal cardRadius = 14;
inline constexpr qreal buttonRadius = 9;
inline constexpr qreal pillRadius = 999;
} // namespace Layout

// The Inter face for a weight: 600 and heavier give SemiBold (there is no bold face), Medium
// gives Medium, every lighter weight Regular.
QFont::Weight interWeight(QFont::Weight weight);
// Inter at a size in pixels, or the default face when Inter is missing. A fractional size
// (13.5) is drawn at the whole size below it, stretched to the exact width.
QFont font(qreal px, QFont::Weight weight);
// The system monospaced face at a size in pixels.
QFont monospacedFont(qreal px, QFont::Weight weight);

// A rounded rectangle with its radius clamped to half the shorter side.
QPainterPath roundedRect(const QRectF &rect, qreal radius);
// A one-pixel border inside the shape's edge: the rectangle inset by half the pen, butt caps,
// miter joins.
void hairline(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color);

// The green glow under accent elements: accentPrimary at opacity 0.28 × intensity, blurred over
// 10 × intensity pixels, 4 pixels down. It spills beyond `shape` by glowMargin(intensity) on
// the sides and top and glowMargin + 4 at the bottom; painted from a blurred image cached by
// size.
qreal glowMargin(double intensity);
void accentGlow(QPainter &painter, const QRectF &shape, qreal radius, double intensity);
// A drop shadow of any colour painted the same way (blur radius, offset).
void dropShadow(QPainter &painter, const QRectF &shape, qreal radius, const QColor &color, qreal blur,
                QPointF offset);

// An image shipped with the application, by name without extension: a PNG of that name in the
// bundled-image folder (":/bundled" in the resources unless a test points elsewhere); a null
// image when there is none or it cannot be read. Main thread only.
QImage bundledImage(const QString &name);
void setBundledImageFolder(const QString &folder);

} // namespace Theme
} // namespace qv
