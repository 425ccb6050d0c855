#pragma once

#include "UI/Theme.h"

#include <QFont>
#include <QStringList>
#include <QWidget>

#include <utility>

namespace qv {

// A text painted in an Inter size and a colour token (resolved at paint time, so it follows
// the appearance). Wrapping blocks break at word boundaries, or anywhere inside a word that is
// longer than the line (a folder path has no spaces), take the height their lines need at the
// width they are given and are never cut off vertically; one-line blocks are elided at the end.
class TextBlock : public QWidget {
    Q_OBJECT
public:
    TextBlock(qreal px, QFont::Weight weight, Theme::ColorToken color, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setWrapping(bool wrapping);
    bool wrapping() const { return m_wrapping; }
    QFont textFont() const { return m_font; }

    // The number of lines the text takes at the current width (1 for a one-line block).
    int lineCount() const;
    // The text as painted on one line (elided to the width); the whole text when wrapping.
    QString shownText() const;
    // The lines the text is drawn on at the current width (one when not wrapping).
    QStringList lines() const;

    bool hasHeightForWidth() const override { return m_wrapping; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Height of the wrapped text at `width`, and its line count.
    std::pair<int, int> measure(qreal width) const;
    qreal naturalWidth() const;
    int lineHeight() const;

    QString m_text;
    QFont m_font;
    Theme::ColorToken m_color;
    bool m_wrapping = true;
};

} // namespace qv
