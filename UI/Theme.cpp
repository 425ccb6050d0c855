/*
 * Resolves the design tokens: hex colour parsing, a per-appearance colour table indexed by
 * ColorToken, Inter fonts snapped to whole pixels, rounded-rectangle and hairline helpers, blurred
 * shadows and bundled images. For a shadow, dropShadow calls blurredShape, which paints a white
 * rounded rectangle, blurs its alpha with box passes and caches the mask. dropShadow then tints
 * that mask and applies the colour's alpha as painter opacity. The mask cache and the
 * decoded-image cache each have their own mutex.
 */
#include "UI/Theme.h"

#include "UI/Appearance.h"

#include <QCache>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace qv {

namespace {

bool keptAtEdge(QChar c)
{
    // Letters, digits and combining marks survive the edge trim; '#', spaces and punctuation are
    // stripped, so " #FFF; " trims to "FFF".
    return c.isLetterOrNumber() || c.isMark();
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Characters as a reader counts them: grapheme clusters, so a letter with a combining mark is
// one.
int characterCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const QString copy = text.toString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy);
    int count = 0;
    // Each boundary after the start closes one cluster, so the count equals the number of
    // clusters; "e" followed by a combining accent counts as 1.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// An unsigned hexadecimal value from the start of the text; saturates on overflow.
quint64 scanHex(QStringView text)
{
    qsizetype i = 0;
    // The 0x prefix is skipped only when a hex digit follows it, so a bare "0x" reads the 0, stops
    // at x and gives 0.
    if (text.size() >= 3 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && hexDigit(text[2]) >= 0)
        i = 2;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0)
            break;
        // Once another shift would lose high bits, the value pins to the maximum; later digits
        // keep it there, since the maximum stays above the threshold.
        if (value > (std::numeric_limits<quint64>::max() >> 4))
            value = std::numeric_limits<quint64>::max();
        else
            value = (value << 4) | quint64(d);
    }
    return value;
}

struct TokenValue {
    QColor dark;
    QColor light;
};

QColor hairlineColor(bool dark, double darkAlpha, double lightAlpha)
{
    QColor c = dark ? QColor(Qt::white) : QColor(Qt::black);
    c.setAlphaF(float(dark ? darkAlpha : lightAlpha));
    return c;
}

const std::array<TokenValue, 15> &tokenTable()
{
    // Built once on first use. The entries must stay in ColorToken's declaration order, because
    // color() indexes this array by the enum's integer value.
    static const std::array<TokenValue, 15> table = [] {
        auto adaptive = [](const char *dark, const char *light) {
            return TokenValue{colorFromHex(QString::fromLatin1(dark)), colorFromHex(QString::fromLatin1(light))};
        };
        auto fixed = [](const char *hex) {
            const QColor c = colorFromHex(QString::fromLatin1(hex));
            return TokenValue{c, c};
        };
        auto hair = [](double darkAlpha, double lightAlpha) {
            return TokenValue{hairlineColor(true, darkAlpha, lightAlpha), hairlineColor(false, darkAlpha, lightAlpha)};
        };
        return std::array<TokenValue, 15>{
            adaptive("#0B0C0F", "#F0F1F4"), // bgBase
            adaptive("#0E0E11", "#FAFBFC"), // bgPrimary
            adaptive("#18181C", "#FFFFFF"), // bgSecondary
            adaptive("#1E1F23", "#EAECEF"), // bgHover
            fixed("#31B465"),               // accentPrimary
            fixed("#4ADE80"),               // accentBright
            fixed("#228B49"),               // accentDeep
            fixed("#4ADE80"),               // accentHover
            fixed("#FF6467"),               // destructive
            adaptive("#FAFAFA", "#17181C"), // textPrimary
            adaptive("#A3A4AB", "#5B5D66"), // textSecondary
            adaptive("#6E7079", "#8A8C94"), // textMuted
            hair(0.10, 0.12),               // border
            hair(0.16, 0.18),               // borderStrong
            hair(0.06, 0.08),               // borderSubtle
        };
    }();
    return table;
}

QString &bundledFolder()
{
    // Changed through setBundledImageFolder. The decoded-image cache keys by full path, so images
    // read from an earlier folder are never returned for the new one.
    static QString folder = QStringLiteral(":/bundled");
    return folder;
}

// A Gaussian blur of an image's alpha, as three box passes each way.
void blurAlpha(QImage &image, qreal sigma)
{
    if (sigma <= 0.0)
        return;
    const int w = image.width();
    const int h = image.height();
    // Box widths whose three passes match the Gaussian's variance.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    const int radius = std::max(1, int(std::lround((ideal - 1.0) / 2.0)));
    std::vector<int> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = qAlpha(line[x]);
    }
    std::vector<int> tmp(alpha.size());
    auto pass = [&](std::vector<int> &src, std::vector<int> &dst, bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        const int window = 2 * radius + 1;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> int & {
                return horizontal ? src[size_t(o) * w + i] : src[size_t(i) * w + o];
            };
            auto out = [&](int i) -> int & {
                return horizontal ? dst[size_t(o) * w + i] : dst[size_t(i) * w + o];
            };
            // Pixels beyond the edge count as zero, so the shape fades toward the image border;
            // the margin around the shape leaves room for that fade.
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < inner) ? at(i) : 0;
            for (int i = 0; i < inner; ++i) {
                out(i) = (sum + window / 2) / window;
                const int add = i + radius + 1;
                const int sub = i - radius;
                sum += (add < inner ? at(add) : 0) - (sub >= 0 ? at(sub) : 0);
            }
        }
    };
    // Three horizontal and three vertical passes alternate through tmp and back, which leaves the
    // result in alpha.
    for (int k = 0; k < 3; ++k) {
        pass(alpha, tmp, true);
        pass(tmp, alpha, false);
    }
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = std::clamp(alpha[size_t(y) * w + x], 0, 255);
            line[x] = qRgba(a, a, a, a); // premultiplied white
        }
    }
}

// A blurred white rounded rectangle (premultiplied), cached by its size, radius and blur.
QImage blurredShape(QSize size, qreal radius, qreal blur, int margin)
{
    // Also asked for by images made ahead on other threads (the splash's icon).
    static std::mutex lock;
    static QCache<QString, QImage> cache(64);
    // The key leaves out margin, so a given blur must always come with the same margin; dropShadow
    // derives it as ceil(blur) + 2.
    const QString key = QStringLiteral("%1x%2 r%3 b%4").arg(size.width()).arg(size.height()).arg(radius).arg(blur);
    {
        const std::lock_guard<std::mutex> reading(lock);
        // The lock is dropped while rendering, so two threads that miss at once both render, and
        // the later insert replaces the earlier one.
        if (const QImage *hit = cache.object(key))
            return *hit;
    }
    QImage image(size + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Theme::roundedRect(QRectF(margin, margin, size.width(), size.height()), radius), Qt::white);
    }
    // The blur radius of a shadow is twice the Gaussian's standard deviation.
    blurAlpha(image, blur / 2.0);
    const std::lock_guard<std::mutex> writing(lock);
    // QCache takes ownership of the heap copy and, at the default cost of one, keeps up to 64
    // masks.
    cache.insert(key, new QImage(image));
    return image;
}

} // namespace

QColor colorFromHex(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !keptAtEdge(text[begin]))
        ++begin;
    while (end > begin && !keptAtEdge(text[end - 1]))
        --end;
    const QStringView trimmed = text.mid(begin, end - begin);
    const quint64 value = scanHex(trimmed);
    quint64 a = 1, r = 1, g = 1, b = 0;
    // The form is chosen by the cluster count of the trimmed text, not by how many digits were
    // read. For example, "FFF" gives 255 per channel because each nibble times 17 repeats it, and
    // "12345" falls to the default.
    switch (characterCount(trimmed)) {
    case 8:
        a = value >> 24;
        r = (value >> 16) & 0xFF;
        g = (value >> 8) & 0xFF;
        b = value & 0xFF;
        break;
    case 6:
        a = 255;
        r = value >> 16;
        g = (value >> 8) & 0xFF;
        b = value & 0xFF;
        break;
    case 3:
        a = 255;
        r = (value >> 8) * 17;
        g = ((value >> 4) & 0xF) * 17;
        b = (value & 0xF) * 17;
        break;
    default:
        break;
    }
    auto channel = [](quint64 v) { return int(std::min<quint64>(v, 255)); };
    return QColor(channel(r), channel(g), channel(b), channel(a));
}

namespace Theme {

QColor color(ColorToken token, bool dark)
{
    const TokenValue &v = tokenTable()[size_t(token)];
    return dark ? v.dark : v.light;
}

QColor color(ColorToken token)
{
    // Reads the shared appearance on every call, so painting after a switch picks up the new
    // value.
    return color(token, Appearance::shared().isDark());
}

QColor withOpacity(QColor c, qreal opacity)
{
    // The opacity multiplies the existing alpha: 0.12 on an opaque colour gives alpha 0.12, and on
    // a half-transparent one gives 0.06.
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

namespace Colors {

QLinearGradient accentGradient(const QRectF &rect)
{
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0.0, accentBright());
    g.setColorAt(1.0, accentDeep());
    return g;
}

const std::array<QColor, 5> &waveformRamp()
{
    static const std::array<QColor, 5> ramp = {
        colorFromHex(u"#14532D"), colorFromHex(u"#16A34A"), colorFromHex(u"#22C55E"),
        colorFromHex(u"#4ADE80"), colorFromHex(u"#86EFAC"),
    };
    return ramp;
}

} // namespace Colors

QFont::Weight interWeight(QFont::Weight weight)
{
    if (weight >= QFont::DemiBold)
        return QFont::DemiBold;
    if (weight >= QFont::Medium)
        return QFont::Medium;
    return QFont::Normal;
}

QFont font(qreal px, QFont::Weight weight)
{
    static const bool haveInter = QFontDatabase::families().contains(QStringLiteral("Inter"));
    QFont f = haveInter ? QFont(QStringLiteral("Inter")) : QGuiApplication::font();
    f.setWeight(interWeight(weight));
    f.setStyle(QFont::StyleNormal);
    // Text sizes resolve to whole pixels here, so a fractional size takes the whole size below
    // it, widened by the rest: its text is as wide as at the exact size.
    const qreal whole = std::max<qreal>(1.0, std::floor(px));
    f.setPixelSize(int(whole));
    if (px > whole)
        f.setStretch(int(std::lround(px / whole * 100.0)));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QFont monospacedFont(qreal px, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Unlike font(), the size is rounded to the nearest pixel with no stretch, and the weight is
    // passed through as given.
    f.setPixelSize(std::max(1, int(std::lround(px))));
    f.setWeight(weight);
    return f;
}

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    // A pillRadius of 999 on a 40×20 rectangle clamps to 10, giving round ends; a negative radius
    // becomes 0.
    const qreal r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2.0);
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

void hairline(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Insetting by half the one-pixel pen puts the whole stroke inside rect, and shrinking the
    // radius by the same half keeps the curve concentric with the shape's edge.
    const QRectF inset = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawPath(roundedRect(inset, std::max<qreal>(0.0, radius - 0.5)));
    painter.restore();
}

qreal glowMargin(double intensity)
{
    // Intensity 1 gives 12, which equals the margin dropShadow adds for accentGlow's blur of 10;
    // intensity 0.25 gives 5.
    return std::ceil(10.0 * std::clamp(intensity, 0.0, 1.0)) + 2;
}

void dropShadow(QPainter &painter, const QRectF &shape, qreal radius, const QColor &color, qreal blur,
                QPointF offset)
{
    if (color.alpha() == 0 || shape.isEmpty())
        return;
    // The mask is padded by the margin so the blur has room, and it is drawn shifted back by the
    // same margin so the shape lands on `shape`.
    const int margin = int(std::ceil(blur)) + 2;
    const QSize size(int(std::ceil(shape.width())), int(std::ceil(shape.height())));
    const QImage mask = blurredShape(size, radius, blur, margin);
    // Tint the white mask: composite the colour onto it, keeping its alpha.
    QImage tinted = mask;
    {
        QPainter p(&tinted);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor opaque = color;
        opaque.setAlpha(255);
        p.fillRect(tinted.rect(), opaque);
    }
    painter.save();
    // The mask is filled at full alpha and the colour's alpha moves into painter opacity, so one
    // cached mask serves every alpha; 0.28 scales the mask's alpha by 0.28.
    painter.setOpacity(painter.opacity() * color.alphaF());
    painter.drawImage(shape.topLeft() + offset - QPointF(margin, margin), tinted);
    painter.restore();
}

void accentGlow(QPainter &painter, const QRectF &shape, qreal radius, double intensity)
{
    const double g = std::clamp(intensity, 0.0, 1.0);
    if (g <= 0.0)
        return;
    dropShadow(painter, shape, radius, withOpacity(Colors::accentPrimary(), 0.28 * g), 10.0 * g, QPointF(0, 4));
}

QImage bundledImage(const QString &name)
{
    if (name.isEmpty())
        return {};
    const QString path = QDir(bundledFolder()).filePath(name + QStringLiteral(".png"));
    // Decoded images are kept by path (the header paints its logo on every repaint); failures
    // are not kept, so a missing image is looked for again.
    // Also read by images made ahead on other threads (the splash's icon).
    static std::mutex lock;
    static QHash<QString, QImage> decoded;
    {
        const std::lock_guard<std::mutex> reading(lock);
        if (const auto it = decoded.constFind(path); it != decoded.constEnd())
            return *it;
    }
    if (!QFileInfo::exists(path))
        return {};
    QImageReader reader(path);
    const QImage image = reader.read();
    const std::lock_guard<std::mutex> writing(lock);
    // A file that exists but cannot be decoded yields a null image, which is returned but not
    // stored, so it is read again next time.
    if (!image.isNull())
        decoded.insert(path, image);
    return image;
}

void setBundledImageFolder(const QString &folder)
{
    bundledFolder() = folder;
}

} // namespace Theme

} // namespace qv
