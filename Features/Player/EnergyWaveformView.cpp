/*
 * Turns a track's sample levels into bar rectangles and paints them. layoutBars is a pure function
 * of samples, size, progress and ramp count; currentLayout feeds it the widget's state and the
 * theme ramp's size; paintEvent colours each bar from the ramp, or the fallback green when the
 * ramp is empty, faded until played. The setters only store and schedule a repaint, so the layout
 * is rebuilt at every paint and follows resizes and ramp changes with no cached state.
 */
#include "Features/Player/EnergyWaveformView.h"

#include "UI/Appearance.h"
#include "UI/Theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Held to 0…1 upper bound first, so a NaN sample ends as 1 (std::min keeps its first argument
// when the comparison fails).
float clampLevel(float sample)
{
    return std::max(0.0f, std::min(1.0f, sample));
}

// With five colours: level 0 gives trunc(0) + 1 = 1, level 0.5 gives trunc(4 × 0.574) + 1 = 3,
// level 1 gives 5, held to 4.
int rampIndexFor(double level, int rampCount)
{
    if (rampCount <= 0)
        return -1;
    if (rampCount == 1)
        return 0;
    const double t = std::max(0.0, std::min(level, 1.0));
    const int k = int(std::trunc((rampCount - 1) * std::pow(t, 0.8))) + 1;
    return std::min(rampCount - 1, k);
}

} // namespace

WaveformLayout layoutBars(std::span<const float> samples, QSizeF size, double progress, qreal barSpacing,
                          qreal minBarHeight, int rampCount)
{
    WaveformLayout layout;
    const std::size_t n = samples.size();
    if (n == 0)
        return layout;
    const double width = size.width();
    const double height = size.height();
    // With 100 samples in a 300-wide view the pitch is 3; a spacing of 1 leaves bars 2 wide with
    // corner radius 1.
    const double step = width / double(n);
    const double barWidth = std::max(step - barSpacing, 1.0);
    layout.cornerRadius = std::min(1.5, barWidth * 0.5);
    const double midY = height * 0.5;
    const double playedX = progress * width;
    layout.bars.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = double(clampLevel(samples[i]));
        const double x = double(i) * step;
        // The minimum height keeps silent samples visible as a thin bar instead of nothing.
        const double barHeight = std::max(double(minBarHeight), v * height);
        const double y = midY - barHeight * 0.5;
        WaveformBar bar;
        bar.rect = QRectF(x, y, barWidth, barHeight);
        bar.rampIndex = rampIndexFor(v, rampCount);
        // A bar is played only once the played x reaches its right edge: progress 0.5 at width 300
        // gives x 150, and with pitch 3 and bars 2 wide, bars 0…49 (right edge 149 at most) are
        // played.
        bar.played = playedX >= x + barWidth;
        layout.bars.push_back(bar);
    }
    return layout;
}

QColor waveformFallbackGreen()
{
    return Appearance::shared().isDark() ? QColor(0x32, 0xD7, 0x4B) : QColor(0x28, 0xCD, 0x41);
}

EnergyWaveformView::EnergyWaveformView(QVector<float> samples, double progress, qreal barSpacing,
                                       qreal minBarHeight, QWidget *parent)
    : QWidget(parent), m_samples(std::move(samples)), m_progress(progress), m_barSpacing(barSpacing),
      m_minBarHeight(minBarHeight)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(1, 1);
}

void EnergyWaveformView::setSamples(QVector<float> samples)
{
    m_samples = std::move(samples);
    update();
}

void EnergyWaveformView::setProgress(double progress)
{
    m_progress = progress;
    update();
}

WaveformLayout EnergyWaveformView::currentLayout() const
{
    return layoutBars(std::span<const float>(m_samples.constData(), std::size_t(m_samples.size())), QSizeF(size()),
                      m_progress, m_barSpacing, m_minBarHeight, int(Theme::Colors::waveformRamp().size()));
}

void EnergyWaveformView::paintEvent(QPaintEvent *)
{
    const WaveformLayout layout = currentLayout();
    // No samples means no bars, so nothing is drawn.
    if (layout.bars.empty())
        return;
    const auto &ramp = Theme::Colors::waveformRamp();
    const QColor fallback = waveformFallbackGreen();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const WaveformBar &bar : layout.bars) {
        // rampIndexFor returns −1 only for an empty ramp, so the fallback green is used exactly
        // then.
        const QColor base = bar.rampIndex < 0 ? fallback : ramp[std::size_t(bar.rampIndex)];
        const QColor fill = bar.played ? base : Theme::withOpacity(base, kUnplayedBarOpacity);
        QPainterPath path = Theme::roundedRect(bar.rect, layout.cornerRadius);
        // Winding fill keeps overlapping subpaths of the rounded shape solid instead of cancelling
        // out.
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path, fill);
    }
}

} // namespace qv
