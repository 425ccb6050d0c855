#pragma once

#include "UI/Theme.h"

#include <QFont>
#include <QString>
#include <QWidget>

namespace qv {

// One line of text in a theme colour, elided at the end when it gets less than its width. It
// asks for no minimum width, so a long title never widens the bar.
class BarText : public QWidget {
    Q_OBJECT
public:
    BarText(QFont font, Theme::ColorToken color, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColorToken(Theme::ColorToken color);
    Theme::ColorToken colorToken() const { return m_color; }
    // A text over a busy picture (the waveform's bars): drawn on a small translucent chip of
    // the bar's base colour, so it reads on bright and dark bars alike, and never cut.
    void setOnChip(bool onChip);
    bool isOnChip() const { return m_onChip; }
    static constexpr int kChipPadding = 4;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    Theme::ColorToken m_color;
    bool m_onChip = false;
};

} // namespace qv
