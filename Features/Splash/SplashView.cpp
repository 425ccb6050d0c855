#include "Features/Splash/SplashView.h"

#include "UI/Appearance.h"
#include "Core/Localization/Localization.h"
#include "UI/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QHash>
#include <QRadialGradient>
#include <QStaticText>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

namespace qv {

namespace {

bool g_animations = true;

constexpr qreal kIconSize = 132;
constexpr qreal kIconRadius = 30;
constexpr qreal kStackSpacing = 30;
constexpr qreal kGlowDiameter = 520;
constexpr qreal kGlowBlur = 40;
// Room around the icon for its shadow (radius 30, 12 down).
constexpr int kIconMargin = 48;

const QString kProductName = QStringLiteral("Quorvel");
const QString kTaglineKey = QStringLiteral("БИБЛИОТЕКА · АНАЛИЗ · КОНВЕРТАЦИЯ");

// One box-blur pass of the given radius along rows (horizontal) or columns, on premultiplied
// pixels, with the edges held transparent. Runs on the first frame of the splash, so it reads
// memory in order and divides by table.
void boxBlurPass(QImage &image, int radius, bool horizontal)
{
    const int w = image.width(), h = image.height();
    const int window = 2 * radius + 1;
    const QImage source = image.copy();
    // The averages by table: a division per channel and pixel was most of the blur's time.
    std::vector<int> quotient(std::size_t(255 * window + 1));
    for (std::size_t i = 0; i < quotient.size(); ++i)
        quotient[i] = int(i) / window;
    const auto average = [&quotient](const int *sum) {
        return qRgba(quotient[std::size_t(sum[1])], quotient[std::size_t(sum[2])], quotient[std::size_t(sum[3])],
                     quotient[std::size_t(sum[0])]);
    };
    const auto add = [](int *sum, QRgb p, int sign) {
        sum[0] += sign * qAlpha(p);
        sum[1] += sign * qRed(p);
        sum[2] += sign * qGreen(p);
        sum[3] += sign * qBlue(p);
    };
    if (horizontal) {
        for (int y = 0; y < h; ++y) {
            const QRgb *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
            QRgb *out = reinterpret_cast<QRgb *>(image.scanLine(y));
            int sum[4] = {0, 0, 0, 0};
            for (int x = 0; x <= radius && x < w; ++x)
                add(sum, in[x], 1);
            for (int x = 0; x < w; ++x) {
                out[x] = average(sum);
                if (x - radius >= 0)
                    add(sum, in[x - radius], -1);
                if (x + radius + 1 < w)
                    add(sum, in[x + radius + 1], 1);
            }
        }
        return;
    }
    // Columns a row at a time, with one running sum per column, so memory is read in order.
    std::vector<int> sums(std::size_t(w) * 4, 0);
    const auto addRow = [&](int y, int sign) {
        if (y < 0 || y >= h)
            return;
        const QRgb *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        for (int x = 0; x < w; ++x)
            add(&sums[std::size_t(x) * 4], in[x], sign);
    };
    for (int y = 0; y <= radius; ++y)
        addRow(y, 1);
    for (int y = 0; y < h; ++y) {
        QRgb *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            out[x] = average(&sums[std::size_t(x) * 4]);
        addRow(y - radius, -1);
        addRow(y + radius + 1, 1);
    }
}

// The glow disc, blurred (the blur radius is twice the Gaussian's deviation: three box passes
// each way of radius σ come close).
QImage makeGlowImage()
{
    const int margin = int(kGlowBlur * 1.5);
    const int side = int(kGlowDiameter) + 2 * margin;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(side / 2.0, side / 2.0);
    QRadialGradient gradient(centre, kGlowDiameter / 2, centre, 4);
    gradient.setColorAt(0.0, Theme::withOpacity(Theme::Colors::accentHover(), 0.28));
    gradient.setColorAt(0.5, Theme::withOpacity(Theme::Colors::accentPrimary(), 0.1));
    gradient.setColorAt(1.0, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(centre, kGlowDiameter / 2, kGlowDiameter / 2);
    p.end();
    const int radius = int(std::lround(kGlowBlur / 2));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(image, radius, true);
        boxBlurPass(image, radius, false);
    }
    return image;
}

// The icon with its shadow and rim, unscaled: what every frame shares (scaling the artwork
// into the rounded shape was most of a frame's time).
QImage makeIconBase()
{
    const int side = int(kIconSize) + 2 * kIconMargin;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF icon(kIconMargin, kIconMargin, kIconSize, kIconSize);
    const QPainterPath shape = Theme::roundedRect(icon, kIconRadius);

    Theme::dropShadow(p, icon, kIconRadius, Theme::withOpacity(Theme::Colors::accentPrimary(), 0.45), 30,
                      QPointF(0, 12));

    const QImage art = Theme::bundledImage(QStringLiteral("AppIcon"));
    p.save();
    p.setClipPath(shape);
    if (!art.isNull())
        p.drawImage(icon, art);
    else
        p.fillPath(shape, Theme::Colors::accentGradient(icon));
    p.restore();

    Theme::hairline(p, icon, kIconRadius, Theme::withOpacity(Qt::white, 0.12));
    return image;
}

// The two images every frame shares, for one appearance (the tokens are fixed otherwise).
struct SharedImages {
    QImage glow;
    QImage icon;
    bool madeOnMainThread = false;
};

SharedImages g_images[2];
// Made ahead on a thread of their own while the window is still being built: the blurs are
// the longest step of the first frame. Taken by the first frame that needs them.
std::future<SharedImages> g_ahead;
bool g_aheadDark = false;
// The thread the views are made on.
std::thread::id g_viewThread;

SharedImages makeSharedImages()
{
    return {makeGlowImage(), makeIconBase(), std::this_thread::get_id() == g_viewThread};
}

const SharedImages &sharedImages()
{
    const bool dark = Appearance::shared().isDark();
    SharedImages &images = g_images[dark ? 1 : 0];
    if (g_ahead.valid()) {
        SharedImages ahead = g_ahead.get();
        if (g_images[g_aheadDark ? 1 : 0].glow.isNull())
            g_images[g_aheadDark ? 1 : 0] = std::move(ahead);
    }
    if (images.glow.isNull())
        images = makeSharedImages();
    return images;
}

const QImage &glowImage()
{
    return sharedImages().glow;
}

const QImage &iconBase()
{
    return sharedImages().icon;
}

// The icon with its shadow, rim and sheen, unscaled and opaque, centred in an image with room
// for the shadow.
QImage iconLayer(double shinePhase)
{
    const QImage &base = iconBase();
    // The light band: 0.55 of the icon wide, rotated 24° about its own centre, moved across by
    // (w + 0.55 w) × phase, screened onto the icon and visible only inside its shape. Rotated,
    // it reaches less than 0.46 w either side of its centre, so outside these phases it misses
    // the icon altogether.
    if (shinePhase <= -0.6 || shinePhase >= 0.9)
        return base;
    QImage image = base.copy();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF icon(kIconMargin, kIconMargin, kIconSize, kIconSize);
    const QPainterPath shape = Theme::roundedRect(icon, kIconRadius);
    const qreal w = icon.width();
    const QRectF band(0, 0, 0.55 * w, icon.height());
    QLinearGradient light(band.topLeft(), band.topRight());
    light.setColorAt(0.0, Qt::transparent);
    light.setColorAt(1.0 / 3.0, Theme::withOpacity(Qt::white, 0.75));
    light.setColorAt(2.0 / 3.0, Theme::withOpacity(Qt::white, 0.9));
    light.setColorAt(1.0, Qt::transparent);
    p.setClipPath(shape);
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    p.translate(icon.topLeft());
    p.translate((w + 0.55 * w) * shinePhase, 0);
    p.translate(band.center());
    p.rotate(24);
    p.translate(-band.center());
    p.fillRect(band, light);
    return image;
}

// A line of text laid out once and kept: the name and the tagline are drawn on every frame, and
// shaping them again each time was a large part of one.
const QStaticText &laidOut(const QString &text, const QFont &font)
{
    static QHash<QString, QStaticText> cache;
    const QString key = font.key() + QChar(u'\n') + text;
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() > 16)
            cache.clear();
        QStaticText line(text);
        line.setTextFormat(Qt::PlainText);
        line.prepare(QTransform(), font);
        it = cache.insert(key, line);
    }
    return *it;
}

// Draws the line centred in `box`, as drawText with AlignHCenter | AlignVCenter would.
void drawCentred(QPainter &painter, const QRectF &box, const QString &text)
{
    const QStaticText &line = laidOut(text, painter.font());
    const QSizeF size = line.size();
    painter.drawStaticText(QPointF(box.left() + (box.width() - size.width()) / 2,
                                   box.top() + (box.height() - size.height()) / 2),
                           line);
}

void paintContent(QPainter &painter, const QRectF &rect, const SplashState &state, const QString &tagline)
{
    painter.fillRect(rect, Qt::black);
    const QPointF centre = rect.center();

    if (state.iconOpacity > 0) {
        const QImage &glow = glowImage();
        painter.save();
        painter.setOpacity(painter.opacity() * state.iconOpacity);
        painter.translate(centre);
        painter.scale(state.glowScale, state.glowScale);
        painter.drawImage(QPointF(-glow.width() / 2.0, -glow.height() / 2.0), glow);
        painter.restore();
    }

    const QFont nameFont = Theme::font(40, QFont::Bold);
    const QFont taglineFont = Theme::font(10, QFont::Medium);
    const qreal nameHeight = QFontMetricsF(nameFont).height();
    const qreal taglineHeight = QFontMetricsF(taglineFont).height();
    const qreal total = kIconSize + kStackSpacing + nameHeight + kStackSpacing + taglineHeight;
    const qreal top = centre.y() - total / 2;

    if (state.iconOpacity > 0) {
        const QImage layer = iconLayer(state.shinePhase);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(painter.opacity() * state.iconOpacity);
        painter.translate(centre.x(), top + kIconSize / 2);
        painter.scale(state.iconScale, state.iconScale);
        painter.drawImage(QPointF(-layer.width() / 2.0, -layer.height() / 2.0), layer);
        painter.restore();
    }

    const qreal nameTop = top + kIconSize + kStackSpacing;
    if (state.wordmarkOpacity > 0) {
        painter.save();
        painter.setOpacity(painter.opacity() * state.wordmarkOpacity);
        painter.setFont(nameFont);
        painter.setPen(Qt::white);
        drawCentred(painter, QRectF(rect.left(), nameTop + state.wordmarkOffset, rect.width(), nameHeight),
                    kProductName);
        painter.restore();
    }
    if (state.taglineOpacity > 0) {
        painter.save();
        painter.setOpacity(painter.opacity() * state.taglineOpacity);
        painter.setFont(taglineFont);
        painter.setPen(Theme::withOpacity(Qt::white, 0.55));
        drawCentred(painter,
                    QRectF(rect.left(), nameTop + nameHeight + kStackSpacing + state.taglineOffset, rect.width(),
                           taglineHeight),
                    tagline);
        painter.restore();
    }
}

} // namespace

SplashView::SplashView(Localization &loc, std::function<void()> onFinished, QWidget *parent)
    : QWidget(parent), m_loc(loc), m_onFinished(std::move(onFinished))
{
    setObjectName(QStringLiteral("splashView"));
    setAttribute(Qt::WA_NoSystemBackground);
    // Until the fade its backdrop covers whatever lies below, so the widgets there are not
    // painted for each of its frames (nor when they change meanwhile).
    setAttribute(Qt::WA_OpaquePaintEvent);
    g_viewThread = std::this_thread::get_id();
    const bool dark = Appearance::shared().isDark();
    if (g_images[dark ? 1 : 0].glow.isNull() && !g_ahead.valid()) {
        g_aheadDark = dark;
        g_ahead = std::async(std::launch::async, makeSharedImages);
    }
    m_frameTimer = new QTimer(this);
    m_frameTimer->setInterval(16);
    connect(m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

SplashView::~SplashView()
{
    // The images made ahead use the application's resources: they are done before it can go.
    if (g_ahead.valid())
        g_ahead.wait();
}

void SplashView::setAnimationsEnabled(bool enabled)
{
    g_animations = enabled;
}

bool SplashView::sharedImagesMadeOnMainThread()
{
    return sharedImages().madeOnMainThread;
}

void SplashView::dropSharedImages()
{
    if (g_ahead.valid())
        g_ahead.get();
    for (SharedImages &images : g_images)
        images = {};
}

bool SplashView::animationsEnabled()
{
    return g_animations;
}

double SplashView::elapsed() const
{
    return m_started ? double(m_clock.nsecsElapsed()) / 1e9 : 0.0;
}

SplashState SplashView::state() const
{
    return splashStateAt(elapsed(), m_animated);
}

void SplashView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started)
        runSequence();
}

void SplashView::runSequence()
{
    using namespace SplashTimeline;
    m_started = true;
    m_animated = g_animations;
    m_clock.start();
    if (m_animated)
        m_frameTimer->start();
    QTimer::singleShot(int(std::lround(shineDelay * 1000)), Qt::PreciseTimer, this, qOverload<>(&QWidget::update));
    QTimer::singleShot(int(std::lround(holdBeforeDismiss * 1000)), Qt::PreciseTimer, this, [this] {
        m_dismissing = true;
        update();
        // Set only now, so the completion follows the fade's actual start.
        QTimer::singleShot(int(std::lround(finishAfterFade * 1000)), Qt::PreciseTimer, this, [this] { finish(); });
    });
}

void SplashView::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_frameTimer->stop();
    update();
    if (m_onFinished)
        m_onFinished();
}

void SplashView::paint(QPainter &painter, const QRectF &rect, const SplashState &state, const QString &tagline)
{
    if (state.opacity <= 0)
        return;
    if (state.opacity >= 1) {
        paintContent(painter, rect, state, tagline);
        return;
    }
    // The fade applies to the overlay as one layer, not to each of its parts. The layer is kept
    // from frame to frame, and needs no clearing: the content starts with an opaque backdrop.
    static QImage layer;
    if (layer.size() != rect.size().toSize())
        layer = QImage(rect.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&layer);
        p.setRenderHints(painter.renderHints());
        paintContent(p, QRectF(QPointF(0, 0), rect.size()), state, tagline);
    }
    painter.save();
    painter.setOpacity(painter.opacity() * state.opacity);
    painter.drawImage(rect.topLeft(), layer);
    painter.restore();
}

void SplashView::paintEvent(QPaintEvent *)
{
    SplashState s = state();
    // Once the fade has run its course (or the completion came), nothing is left to draw.
    if (m_finished)
        s.opacity = 0;
    // The widgets below are uncovered a few frames before the fade, while the backdrop still
    // hides them: their first paint since the start (the library's rows among them) and the
    // fade's first layer are then two frames, not one long one.
    constexpr double uncoverAhead = 0.1;
    if (testAttribute(Qt::WA_OpaquePaintEvent)
        && (s.opacity < 1 || elapsed() >= SplashTimeline::holdBeforeDismiss - uncoverAhead)) {
        // From the next frame on they are painted first. This one still covers them, as what
        // is below has not been painted meanwhile.
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        s.opacity = 1;
        update();
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QRectF(rect()), s, m_loc.text(kTaglineKey));
}

} // namespace qv
