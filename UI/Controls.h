#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QVariantAnimation;

namespace qv {

class ButtonShadow;

// The ease-out animation of the controls' transitions, owned by `owner`: `step` gets every value
// it passes through (and repaints what it moves); start and end values are the caller's.
QVariantAnimation *easeOutAnimation(QObject *owner, int ms, std::function<void(qreal)> step);

// Takes a line edit's own look away, for a field whose ground and border the caller paints:
// no frame, a transparent ground, Inter at `px` in textPrimary with a textMuted placeholder,
// colours that follow the appearance.
void makePlainLineEdit(QLineEdit *edit, qreal px);

// One of the three painted button looks. They react to the pressed state only: a disabled
// button is drawn exactly like an enabled one (it just takes no clicks).
enum class ButtonKind { accent, ghost, destructiveGhost };

// A push button drawn in one of the three looks. The label is an optional symbol (see Icons)
// and a title on one line, 6 pixels apart; with iconOnly set, the symbol alone, so the button
// shrinks to the symbol plus the padding. The change between normal and pressed is animated
// with an ease-out curve over 0.12 s unless animations are switched off (tests).
class StyledButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StyledButton(ButtonKind kind, const QString &title = {}, QWidget *parent = nullptr);
    ~StyledButton() override;

    ButtonKind kind() const { return m_kind; }
    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    void setIconOnly(bool iconOnly);
    bool iconOnly() const { return m_iconOnly; }
    // Changes the symbol and title with a cross-fade of the given length (ease-out): the old
    // label fades out as the new one fades in. At once with animations off or while hidden.
    void crossFadeTo(const QString &symbol, const QString &title, int ms);
    bool isCrossFading() const;
    // 0 … 1 through a cross-fade; 1 when none runs.
    qreal crossFadeProgress() const { return isCrossFading() ? m_fade : 1.0; }
    // The length of the last cross-fade asked for, in milliseconds.
    int crossFadeDuration() const { return m_fadeMs; }
    // Less room beside the label (8 instead of the look's own), for a bar that runs out of room.
    void setTight(bool tight);
    bool isTight() const { return m_tight; }
    qreal horizontalPadding() const;
    static constexpr qreal kTightPadding = 8;
    // The label's size in pixels (13 by default); a screen that sets its own label font on
    // a styled button changes it here, and the symbol follows.
    void setLabelSize(qreal px);
    qreal labelSize() const { return m_labelSize; }

    // 0 normal … 1 pressed; follows the pressed state through the animation.
    qreal pressProgress() const { return m_progress; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The size the button asks for with its title or with its symbol alone, with its own or
    // the tight padding.
    QSize sizeFor(bool iconOnly, bool tight = false) const;

    // Switches every button's animation off (the pressed look then follows at once).
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

    // How far the shadow spills past the button's rectangle (accent only). The spill is painted
    // behind the button on its parent and takes no room in a layout: leave that much space
    // around an accent button for the shadow to show.
    QMargins shadowMargins() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onPressedChanged();
    QSize contentSize(bool iconOnly) const;
    // Sets a field of the label or padding: the size and the picture follow.
    template <typename T>
    void setLook(T &field, const T &value);

    ButtonKind m_kind;
    QString m_symbol;
    bool m_iconOnly = false;
    bool m_tight = false;
    qreal m_labelSize = 13;
    qreal m_progress = 0.0;
    QVariantAnimation *m_animation = nullptr;
    QPointer<ButtonShadow> m_shadow;
    QVariantAnimation *m_fadeAnimation = nullptr;
    QString m_fadeSymbol, m_fadeText;
    qreal m_fade = 1.0;
    int m_fadeMs = 0;
};

// The toolbar search field: a magnifying glass and a plain line edit on a translucent pill with
// a hairline border. The line edit takes no drops (dropped files go to the library below).
class SearchField : public QWidget {
    Q_OBJECT
public:
    explicit SearchField(QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *m_edit;
};

// A card: content on bgSecondary, clipped to rounded corners, with a hairline border. Adds no
// padding; the content brings its own.
class Panel : public QWidget {
    Q_OBJECT
public:
    explicit Panel(qreal radius, QWidget *parent = nullptr);
    qreal radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    qreal m_radius;
    QWidget *m_border = nullptr;
};

// The pixels a panel of that size keeps: every pixel its rounded shape covers at all.
QRegion panelMask(const QSize &size, qreal radius);

// An upper-case caption (locale-independent upper-casing), Inter 10 semibold in textMuted.
class SectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit SectionLabel(const QString &text = {}, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    QString shownText() const { return m_text.toUpper(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

} // namespace qv
