#pragma once

#include "UI/Theme.h"

#include <QAbstractButton>
#include <QFont>
#include <QMargins>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <utility>

class QHBoxLayout;
class QPainter;
class QScrollArea;
class QStackedWidget;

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

// An on/off switch without a state of its own: it shows whatever setOn() was last given and a
// click only emits toggleRequested() with the position the user asks for. The owner writes
// the bound field and shows the field's new value, so a request that is refused (or a folder
// chooser that is cancelled) leaves the switch where the field is.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    void setOn(bool on);
    bool isOn() const { return m_on; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void toggleRequested(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    bool m_on = false;
};

// A row of equal segments, one highlighted. Like the switch it holds no choice of its own:
// a click emits segmentClicked() and the owner sets the selection from the bound field.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget *parent = nullptr);

    void setLabels(const QStringList &labels);
    QStringList labels() const { return m_labels; }
    void setSelectedIndex(int index);
    int selectedIndex() const { return m_selected; }
    QRectF segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void segmentClicked(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int segmentAt(const QPointF &pos) const;

    QStringList m_labels;
    int m_selected = -1;
    int m_pressed = -1;
};

// A one-pixel rule in a colour token: across its column (horizontal) or along its row
// (vertical).
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Theme::ColorToken color, QWidget *parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Theme::ColorToken m_color;
};

// A plain area in one colour token.
class FilledArea : public QWidget {
public:
    explicit FilledArea(Theme::ColorToken color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Theme::ColorToken m_color;
};

// The bar at the top of a screen, on bgPrimary: a row with the padding the screen gives, holding
// the title block (a title in Inter 20 bold, textPrimary, over an optional subtitle in Inter 13,
// textSecondary, 4 apart), a flexible space, and the screen's controls at the trailing end.
// Without a title the row holds only the space and the controls.
class ScreenHeader : public FilledArea {
public:
    ScreenHeader(const QMargins &padding, QWidget *parent = nullptr);

    // The title block's texts, made on first use: the title first, then the subtitle, which
    // wraps unless told otherwise.
    TextBlock *title();
    TextBlock *subtitle(bool wrapping = true);
    // Adds a control at the trailing end, after those added before.
    void addTrailing(QWidget *control);
    QHBoxLayout *row() const { return m_row; }

private:
    QHBoxLayout *m_row;
    QWidget *m_titles = nullptr;
    TextBlock *m_title = nullptr;
    TextBlock *m_subtitle = nullptr;
};

// A capsule (fully rounded ends) filled with `fill`, with a hairline in `border` unless that is
// invalid, and `text` centred on it: the sidebar's count badges, a conversion row's status.
void paintPill(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &border, const QString &text,
               const QFont &font, const QColor &textColor);

// The round badge of an empty state or drop prompt: a circle in accentPrimary at opacity 0.12
// with a symbol at 30 in accentBright in its middle.
inline constexpr qreal kSymbolBadgeSide = 76;
void paintSymbolBadge(QPainter &painter, const QRectF &circle, const QString &symbol);
class SymbolBadge : public QWidget {
public:
    explicit SymbolBadge(const QString &symbol, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_symbol;
};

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

// A list screen's body: its empty state (the badge, a title and a subtitle, centred) and its
// scrolled list, in one stack with the empty state first. The object names are
// "<name>EmptyState" and "<name>Scroll"; the caller fills the texts and the list.
struct EmptyStateStack {
    QStackedWidget *stack = nullptr;
    QWidget *empty = nullptr;
    TextBlock *title = nullptr;
    TextBlock *subtitle = nullptr;
    QScrollArea *scroll = nullptr;
};
EmptyStateStack makeEmptyStateStack(QWidget *owner, QWidget *badge, const QString &name);

} // namespace qv
