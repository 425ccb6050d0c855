#pragma once

#include <QWidget>

namespace qv {

class PlayPauseDisc;

// The transport row; it paints the disc's glow behind the buttons because the glow reaches
// beyond the disc's own rectangle.
class TransportRow : public QWidget {
public:
    explicit TransportRow(QWidget *parent);
    void setDisc(PlayPauseDisc *disc) { m_disc = disc; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlayPauseDisc *m_disc = nullptr;
};

} // namespace qv
