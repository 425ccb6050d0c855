#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QVector>
#include <QWidget>

#include <span>
#include <vector>

namespace qv {

// One bar of the waveform: its rectangle in the view, the ramp colour it takes (−1 for the
// standard green an empty ramp falls back to) and whether playback has passed it.
struct WaveformBar {
    QRectF rect;
    int rampIndex = -1;
    bool played = false;
};

struct WaveformLayout {
    std::vector<WaveformBar> bars;
    qreal cornerRadius = 0;
};

// The bars of `samples` in a view of `size`: a pitch of width / n, bars of max(pitch − spacing, 1)
// with corner radius min(1.5, width / 2), each centred on the middle line and max(minBarHeight,
// level × height) tall. The level is the sample held to 0…1 (NaN counts as 1). With two or more
// ramp colours the index is min(c − 1, trunc((c − 1) × level^0.8) + 1), so the first colour is
// never used; one colour gives index 0. A bar is played when progress × width reaches its right
// edge; a NaN or negative progress plays nothing.
WaveformLayout layoutBars(std::span<const float> samples, QSizeF size, double progress, qreal barSpacing,
                          qreal minBarHeight, int rampCount);

// The standard green used when the ramp holds no colours.
QColor waveformFallbackGreen();
// The opacity of bars that playback has not reached yet.
inline constexpr qreal kUnplayedBarOpacity = 0.26;

// The peak envelope of a track as thin rounded bars along the green ramp, the unplayed ones
// faint. It only draws: mouse input passes through to the widget below (the seek gesture).
class EnergyWaveformView : public QWidget {
    Q_OBJECT
public:
    EnergyWaveformView(QVector<float> samples, double progress, qreal barSpacing, qreal minBarHeight,
                       QWidget *parent = nullptr);

    void setSamples(QVector<float> samples);
    const QVector<float> &samples() const { return m_samples; }
    void setProgress(double progress);
    double progress() const { return m_progress; }
    qreal barSpacing() const { return m_barSpacing; }
    qreal minBarHeight() const { return m_minBarHeight; }

    // The layout the next paint uses, for the current size and ramp.
    WaveformLayout currentLayout() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVector<float> m_samples;
    double m_progress;
    qreal m_barSpacing;
    qreal m_minBarHeight;
};

} // namespace qv
