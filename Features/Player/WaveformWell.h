#pragma once

#include "Features/Player/BarText.h"
#include "UI/Spinner.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace qv {

class EnergyWaveformView;

// The well in the middle of the bar: its ground and, with a track loaded, the spinner while
// the waveform is computed, then the waveform (which takes the seek gesture) or a dashed line
// when there is none, and the two time labels over it, which let the mouse through.
class WaveformWell : public QWidget {
    Q_OBJECT
public:
    enum class Content { none, spinner, waveform, placeholder };

    explicit WaveformWell(QWidget *parent = nullptr);

    void setState(bool hasTrack, bool generating, const QList<float> &samples);
    void setProgress(double progress);
    void setTimes(const QString &position, const QString &duration);

    Content content() const { return m_content; }
    EnergyWaveformView *waveformView() const { return m_waveform; }
    Spinner *spinner() const { return m_spinner; }
    BarText *positionLabel() const { return m_position; }
    BarText *durationLabel() const { return m_duration; }
    QWidget *timeRow() const { return m_times; }
    // The width at which both times show whole side by side.
    int bothTimesWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The pointer went down on the waveform or moved with the button held: the played fraction
    // it stands for (0…1).
    void seekGesture(double fraction);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void placeChildren();
    void seekAt(double x);

    Content m_content = Content::none;
    EnergyWaveformView *m_waveform;
    Spinner *m_spinner;
    QWidget *m_times;
    BarText *m_position;
    BarText *m_duration;
};

} // namespace qv
