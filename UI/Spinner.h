#pragma once

#include <QTimer>
#include <QWidget>

namespace qv {

// A small indeterminate busy sign, 16 by 16, that turns only while it is shown. The looks of
// the screens that use one: twelve ticks in textSecondary with the brightest one going round
// (the library footer); an arc of 100 degrees in accentPrimary over a faint ring (a conversion
// row); an arc of 270 degrees in accentPrimary without a ring (the player's waveform well).
class Spinner : public QWidget {
public:
    enum class Look { ticks, arcOnRing, openArc };
    explicit Spinner(Look look, QWidget *parent = nullptr);

    Look look() const { return m_look; }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    Look m_look;
    QTimer m_timer;
    int m_step = 0;
};

} // namespace qv
