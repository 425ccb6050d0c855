#pragma once

#include <QAbstractButton>
#include <QString>

namespace qv {

// The 40-point play/pause disc: the accent gradient with a track loaded (bgHover without), a
// white gloss on top, and "pause.fill" while playing, else "play.fill". Its glow is painted by
// the row it sits in, since it spills beyond the disc.
class PlayPauseDisc : public QAbstractButton {
    Q_OBJECT
public:
    // The disc's side.
    static constexpr qreal kSize = 40;

    explicit PlayPauseDisc(QWidget *parent = nullptr);
    void setPlaying(bool playing);
    bool playing() const { return m_playing; }
    void setHasTrack(bool hasTrack);
    bool hasTrack() const { return m_hasTrack; }
    QString symbol() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_playing = false;
    bool m_hasTrack = false;
};

} // namespace qv
