#pragma once

#include "UI/Theme.h"

#include <QAbstractButton>
#include <QFont>
#include <QStringList>
#include <QWidget>

#include <functional>

class QPainter;

namespace qv {

// A row of a list screen: a file name over a detail line on the left, a button at the trailing
// edge, and a half-strength bgHover fill while the pointer is over the row. The button's own
// look follows the row's hover, so both are repainted whenever the pointer comes or goes. The
// row repaints on an appearance change. Its size hint is the preferred width by the taller of
// the info block and the button, plus the vertical padding.
class HoverRow : public QWidget {
    Q_OBJECT
public:
    HoverRow(int preferredWidth, int verticalPadding, QWidget *parent = nullptr);

    bool isHovered() const { return m_hovered; }
    QSize sizeHint() const override;

    // The size of the detail line's text and symbols.
    static constexpr qreal kDetailSize = 11;

    static QFont nameFont();
    static QFont detailFont();
    // The name line, a 4-point gap and the detail line (as tall as its text or its symbols).
    static qreal infoHeight();

protected:

    void setTrailingButton(QAbstractButton *button) { m_button = button; }
    QAbstractButton *trailingButton() const { return m_button; }
    // Puts the button 20 points in from the trailing edge, centred in the height.
    void placeTrailingButton();

    // The hover fill, then antialiasing for what the row paints over it.
    void paintBackground(QPainter &p) const;
    // The block `info` (infoHeight() tall): the name in textPrimary, elided to the width, then
    // the detail line, which `paintDetail` draws into the line's rectangle while the painter is
    // clipped to the block's column (its state is restored afterwards).
    void paintInfo(QPainter &p, const QRectF &info, const QString &name,
        const std::function<void(const QRectF &line)> &paintDetail) const;

    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(bool hovered);

    int m_preferredWidth;
    int m_verticalPadding;
    QAbstractButton *m_button = nullptr;
    bool m_hovered = false;
};

// The trailing button of a HoverRow: a 13-point symbol on a rounded square that shows only
// while the row (not the button) is hovered; dimmed while pressed. It is sized for the widest
// of the symbols it may show, so changing the symbol never moves it.
class HoverRowButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        Theme::ColorToken square;
        qreal squareOpacity = 1.0;
        Theme::ColorToken symbol;
    };

    HoverRowButton(HoverRow *row, QStringList symbols, Look look);

    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HoverRow *m_row;
    QStringList m_symbols;
    QString m_symbol;
    Look m_look;
};

} // namespace qv
