/*
 * Paints the application's own controls from the theme tokens instead of the platform style.
 * StyledButton draws one of three kinds. An eased press progress scales, darkens and recolours it,
 * and it can cross-fade between an old and a new label. For the accent kind it keeps a
 * ButtonShadow sibling on its parent in step through its own events. SearchField wraps a plain
 * line edit in a painted pill, Panel clips its children to a rounded shape under a hairline
 * overlay, and SectionLabel paints one small muted line. A process-wide flag turns button press
 * and cross-fade animations into jumps.
 */
#include "UI/Controls.h"

#include "UI/ChangeEvents.h"
#include "UI/Appearance.h"
#include "UI/Icons.h"
#include "UI/Theme.h"

#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace qv {

namespace {

// Shared by every StyledButton. It is read when a press starts or a cross-fade begins; when false,
// both jump straight to their end state.
bool g_animations = true;

constexpr qreal kIconGap = 6;
constexpr qreal kVerticalPadding = 8;

QColor mix(const QColor &a, const QColor &b, qreal t)
{
    auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    QColor c;
    c.setRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
              lerp(a.alphaF(), b.alphaF()));
    return c;
}

// Lowers every colour channel by `amount` (0…1) of full scale, as a brightness adjustment does,
// on a premultiplied image (so by amount × alpha).
void lowerBrightness(QImage &image, qreal amount)
{
    // A zero or negative amount leaves the image as it is.
    if (amount <= 0)
        return;
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(line[x]);
            if (a == 0)
                continue;
            // With amount 0.05, an opaque pixel (a = 255) loses lround(12.75) = 13 per channel and
            // a half-transparent one (a = 128) loses 6. Channels stop at 0.
            const int d = int(std::lround(amount * a));
            line[x] = qRgba(std::max(0, qRed(line[x]) - d), std::max(0, qGreen(line[x]) - d),
                            std::max(0, qBlue(line[x]) - d), a);
        }
    }
}

// The hairline drawn over a panel's children.
class PanelBorder : public QWidget {
public:
    // Mouse events pass through to the panel's children beneath, and with no system background the
    // hairline is the only thing it paints over them.
    PanelBorder(Panel *panel) : QWidget(panel), m_panel(panel)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        Theme::hairline(p, rect(), m_panel->radius(), Theme::Colors::border());
    }

private:
    Panel *m_panel;
};

} // namespace

// The animation belongs to owner, and owner is the connection's context, so step never runs after
// owner is gone. Start and end values are left to the caller.
QVariantAnimation *easeOutAnimation(QObject *owner, int ms, std::function<void(qreal)> step)
{
    auto *animation = new QVariantAnimation(owner);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [step = std::move(step)](const QVariant &v) { step(v.toReal()); });
    return animation;
}

// The accent button's shadow, painted behind the button on its parent: the shadow spills past
// the button's shape, and a widget only paints inside itself, so counting the spill in the
// button's size would make it take more room in a layout than it shows.
class ButtonShadow : public QWidget {
public:
    // Created only for a button that already has a parent; the shadow becomes a child of that
    // parent, not of the button.
    explicit ButtonShadow(StyledButton *button) : QWidget(button->parentWidget()), m_button(button)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        follow();
    }

    void follow()
    {
        // A button moved to another parent takes its shadow with it; if it now has none, the
        // shadow is not placed.
        if (parentWidget() != m_button->parentWidget()) {
            setParent(m_button->parentWidget());
            if (!parentWidget())
                return;
        }
        // The button's rectangle grown by the spill margins: a 100×32 accent button at (10, 20)
        // gives a 110×42 shadow at (5, 17).
        setGeometry(m_button->geometry().marginsAdded(m_button->shadowMargins()));
        // isVisibleTo follows the button's own shown state even while the parent is hidden; a
        // button of empty size hides its shadow.
        setVisible(m_button->isVisibleTo(parentWidget()) && !m_button->size().isEmpty());
        // Stacking is applied again on each call, so the button always paints over its shadow.
        stackUnder(m_button);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QMargins m = m_button->shadowMargins();
        // Where the button lies inside the shadow widget: offset by the left and top margins,
        // button-sized.
        const QRectF shape(QPointF(m.left(), m.top()), QSizeF(m_button->size()));
        if (shape.isEmpty())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaled with the pressed button, around its centre.
        const qreal scale = 1.0 - 0.015 * std::clamp(m_button->pressProgress(), 0.0, 1.0);
        // This uses the same 1.5 % shrink at full press as the button body, so the shadow and body
        // shrink together.
        p.translate(shape.center());
        p.scale(scale, scale);
        p.translate(-shape.center());
        // Black at alpha 71, blur radius 5, 2 px down; these match the margins returned by
        // shadowMargins.
        Theme::dropShadow(p, shape, Theme::Layout::buttonRadius, QColor(0, 0, 0, 71), 5, QPointF(0, 2));
    }

private:
    StyledButton *m_button;
};

// ---- StyledButton ----

StyledButton::StyledButton(ButtonKind kind, const QString &title, QWidget *parent)
    : QAbstractButton(parent), m_kind(kind)
{
    setText(title);
    setCursor(Qt::ArrowCursor);
    // Tab focus only: a click does not move the keyboard focus to the button.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The 120 ms press animation drives m_progress between 0 and 1; paintEvent reads it for scale,
    // brightness and colours. The shadow is a separate widget, so it needs its own repaint.
    m_animation = easeOutAnimation(this, 120, [this](qreal v) {
        m_progress = v;
        update();
        if (m_shadow)
            m_shadow->update();
    });
    // Both signals go to one handler, which reads isDown() to pick the direction.
    connect(this, &QAbstractButton::pressed, this, &StyledButton::onPressedChanged);
    connect(this, &QAbstractButton::released, this, &StyledButton::onPressedChanged);
    // A button with no parent yet gets its shadow on the ParentChange event in event().
    if (m_kind == ButtonKind::accent && parentWidget())
        m_shadow = new ButtonShadow(this);
}

StyledButton::~StyledButton()
{
    // The shadow is a child of the parent, not of the button, so the button deletes it here.
    delete m_shadow.data();
}

bool StyledButton::event(QEvent *event)
{
    // The base class handles the event first, so the geometry and visibility that follow() reads
    // are already the new ones.
    const bool handled = QAbstractButton::event(event);
    if (m_kind == ButtonKind::accent) {
        switch (event->type()) {
        case QEvent::ParentChange:
            if (!m_shadow && parentWidget())
                m_shadow = new ButtonShadow(this);
            // A newly parented button also places its shadow right away.
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        // Raising or lowering the button would otherwise leave the shadow stacked wrongly, so
        // stackUnder is applied again.
        case QEvent::ZOrderChange:
            if (m_shadow)
                m_shadow->follow();
            break;
        default:
            break;
        }
    }
    return handled;
}

void StyledButton::setAnimationsEnabled(bool enabled)
{
    g_animations = enabled;
}

bool StyledButton::animationsEnabled()
{
    return g_animations;
}

template <typename T>
void StyledButton::setLook(T &field, const T &value)
{
    // An equal value changes nothing and causes no relayout. Any other value can change sizeHint,
    // so the layout is told.
    if (field == value)
        return;
    field = value;
    updateGeometry();
    update();
}

void StyledButton::setSymbol(const QString &symbol)
{
    setLook(m_symbol, symbol);
}

void StyledButton::crossFadeTo(const QString &symbol, const QString &title, int ms)
{
    // Nothing happens when both symbol and title are already shown.
    if (symbol == m_symbol && title == text())
        return;
    // Created on first use. Its duration is set again on each fading call.
    if (!m_fadeAnimation) {
        m_fadeAnimation = easeOutAnimation(this, ms, [this](qreal v) {
            m_fade = v;
            update();
        });
        m_fadeAnimation->setStartValue(0.0);
        m_fadeAnimation->setEndValue(1.0);
    }
    // An interrupted fade ends at once: the label that was fading in becomes the old label below.
    m_fadeAnimation->stop();
    m_fadeMs = ms;
    // Without animations, while hidden or with ms <= 0, m_fade is 1 and the animation stays
    // stopped. isCrossFading is then false, so only the new label is painted.
    const bool fade = g_animations && isVisible() && ms > 0;
    m_fadeSymbol = m_symbol;
    m_fadeText = text();
    setText(title);
    setSymbol(symbol);
    m_fade = fade ? 0.0 : 1.0;
    if (fade) {
        m_fadeAnimation->setDuration(ms);
        m_fadeAnimation->start();
    }
    update();
}

bool StyledButton::isCrossFading() const
{
    return m_fadeAnimation && m_fadeAnimation->state() == QAbstractAnimation::Running;
}

// This rule has to stay the same as the one in sizeFor, or the label would be centred in a
// different width than the button was sized for.
qreal StyledButton::horizontalPadding() const
{
    if (m_tight)
        return kTightPadding;
    return m_kind == ButtonKind::accent ? 16 : 14;
}

void StyledButton::setTight(bool tight)
{
    setLook(m_tight, tight);
}

void StyledButton::setIconOnly(bool iconOnly)
{
    setLook(m_iconOnly, iconOnly);
}

void StyledButton::setLabelSize(qreal px)
{
    setLook(m_labelSize, px);
}

void StyledButton::onPressedChanged()
{
    // The animation starts from the current progress: a release at 0.4 runs 0.4 → 0 over the full
    // 120 ms.
    const qreal target = isDown() ? 1.0 : 0.0;
    m_animation->stop();
    if (!g_animations) {
        m_progress = target;
        update();
        if (m_shadow)
            m_shadow->update();
        return;
    }
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->start();
}

void StyledButton::changeEvent(QEvent *event)
{
    // A new font or label text changes the text width, so the size hint is recomputed.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}

QMargins StyledButton::shadowMargins() const
{
    // Shadow radius 5, 2 down: it spills 3 above, 5 to the sides and 7 below. The spill lies
    // outside the button's own rectangle (it is painted behind the button on its parent).
    if (m_kind == ButtonKind::accent)
        return QMargins(5, 3, 5, 7);
    // Only the accent kind casts a shadow; the other kinds spill nothing.
    return {};
}

QSize StyledButton::contentSize(bool iconOnly) const
{
    const QFont f = Theme::font(m_labelSize, m_kind == ButtonKind::accent ? QFont::DemiBold : QFont::Medium);
    const QFontMetricsF fm(f);
    qreal w = 0;
    const bool hasIcon = !m_symbol.isEmpty();
    if (hasIcon)
        w += Icons::width(m_symbol, m_labelSize);
    // The title is dropped only when icon-only is asked for and there is an icon to show. The 6 px
    // gap counts only when there is both an icon and text: icon 14 + gap 6 + text 40.3 = 60.3,
    // rounded up to 61.
    if (!iconOnly || !hasIcon) {
        if (hasIcon && !text().isEmpty())
            w += kIconGap;
        w += fm.horizontalAdvance(text());
    }
    return QSize(int(std::ceil(w)), int(std::ceil(fm.height())));
}

QSize StyledButton::sizeHint() const
{
    return sizeFor(m_iconOnly, m_tight);
}

QSize StyledButton::sizeFor(bool iconOnly, bool tight) const
{
    const qreal hPad = tight ? kTightPadding : (m_kind == ButtonKind::accent ? 16 : 14);
    const QSize c = contentSize(iconOnly);
    // Content plus padding on both sides: a 61×17 accent label gives 61 + 32 by 17 + 16, so 93×33.
    return QSize(c.width() + int(2 * hPad), c.height() + int(2 * kVerticalPadding));
}

QSize StyledButton::minimumSizeHint() const
{
    // The button has a fixed size policy, and with this minimum a layout never gives it less room
    // than its full label.
    return sizeHint();
}

void StyledButton::paintEvent(QPaintEvent *)
{
    const qreal t = std::clamp(m_progress, 0.0, 1.0);
    const QRectF shape = QRectF(rect());
    // Nothing to paint on a button squeezed to nothing (and no image of no size to paint on).
    if (shape.isEmpty())
        return;
    const qreal radius = Theme::Layout::buttonRadius;
    const qreal hPad = horizontalPadding();

    QColor labelColor;
    switch (m_kind) {
    case ButtonKind::accent:
        labelColor = Qt::white;
        break;
    case ButtonKind::ghost:
        labelColor = Theme::Colors::textPrimary();
        break;
    case ButtonKind::destructiveGhost:
        labelColor = Theme::Colors::destructive();
        break;
    }

    // The label: symbol and title, centred, cut to one line.
    auto paintOneLabel = [&](QPainter &p, const QRectF &area, const QString &symbol, const QString &text) {
        const QFont f = Theme::font(m_labelSize, m_kind == ButtonKind::accent ? QFont::DemiBold : QFont::Medium);
        const QFontMetricsF fm(f);
        const bool hasIcon = !symbol.isEmpty();
        // This uses the same rule as contentSize, so the painted label matches the size hint.
        const bool showTitle = !(m_iconOnly && hasIcon);
        const qreal iconW = hasIcon ? Icons::width(symbol, m_labelSize) : 0;
        const qreal gap = hasIcon && showTitle && !text.isEmpty() ? kIconGap : 0;
        // Room is clamped at 0 when the icon alone is wider than the area, and then the title
        // elides to nothing.
        const qreal room = std::max<qreal>(0, area.width() - iconW - gap);
        const QString title = showTitle ? fm.elidedText(text, Qt::ElideRight, room) : QString();
        const qreal total = iconW + gap + (showTitle ? fm.horizontalAdvance(title) : 0);
        // The icon and title are centred together as one block of the width they actually take
        // after elision.
        qreal x = area.center().x() - total / 2;
        if (hasIcon) {
            Icons::draw(p, QRectF(x, area.top(), iconW, area.height()), symbol, m_labelSize, labelColor);
            x += iconW + gap;
        }
        if (showTitle) {
            p.setFont(f);
            p.setPen(labelColor);
            p.drawText(QRectF(x, area.top(), area.right() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       title);
        }
    };
    // While a new label fades in, the old one fades out under it.
    auto paintLabel = [&](QPainter &p, const QRectF &area) {
        if (!isCrossFading()) {
            paintOneLabel(p, area, m_symbol, text());
            return;
        }
        // With m_fade at 0.25 the old label is painted at 0.75 and the new one at 0.25 of the
        // painter's opacity; the opacity is restored afterwards.
        const qreal opacity = p.opacity();
        p.setOpacity(opacity * (1.0 - m_fade));
        paintOneLabel(p, area, m_fadeSymbol, m_fadeText);
        p.setOpacity(opacity * m_fade);
        paintOneLabel(p, area, m_symbol, text());
        p.setOpacity(opacity);
    };

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    if (m_kind == ButtonKind::accent) {
        // Pressed: 98.5 % around the centre, shadow included.
        const qreal scale = 1.0 - 0.015 * t;
        painter.translate(shape.center());
        painter.scale(scale, scale);
        painter.translate(-shape.center());

        // The body is drawn apart so the brightness change covers fill, gloss and label alike.
        const qreal dpr = devicePixelRatioF();
        // The image is in device pixels (100×32 at ratio 2 gives 200×64). With the ratio set,
        // drawing uses logical coordinates. A null image, from a failed allocation, paints
        // nothing.
        QImage body((shape.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        if (body.isNull())
            return;
        body.setDevicePixelRatio(dpr);
        // A new QImage's pixels are not initialised, so it starts fully transparent.
        body.fill(Qt::transparent);
        {
            QPainter p(&body);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF local(QPointF(0, 0), shape.size());
            const QPainterPath path = Theme::roundedRect(local, radius);
            // The clip keeps the gloss and the label inside the rounded shape.
            p.setClipPath(path);
            p.fillPath(path, Theme::Colors::accentGradient(local));
            QLinearGradient gloss(local.topLeft(), local.bottomLeft());
            gloss.setColorAt(0, QColor(255, 255, 255, 51));
            gloss.setColorAt(1, QColor(255, 255, 255, 0));
            p.fillPath(path, gloss);
            paintLabel(p, local.adjusted(hPad, kVerticalPadding, -hPad, -kVerticalPadding));
        }
        // Full press lowers each channel by 5 % of full scale: 13 for an opaque pixel.
        lowerBrightness(body, 0.05 * t);
        // Drawn under the painter's scale, so the body shrinks with the press as well.
        painter.drawImage(shape.topLeft(), body);
        return;
    }

    const QPainterPath path = Theme::roundedRect(shape, radius);
    QColor fill, stroke;
    if (m_kind == ButtonKind::ghost) {
        // Ghost moves from bgSecondary at 60 % to bgHover as it is pressed; the destructive kind
        // moves from 6 % to 16 % red with a constant stroke.
        fill = mix(Theme::withOpacity(Theme::Colors::bgSecondary(), 0.6), Theme::Colors::bgHover(), t);
        stroke = mix(Theme::Colors::border(), Theme::Colors::borderStrong(), t);
    } else {
        const QColor red = Theme::Colors::destructive();
        fill = mix(Theme::withOpacity(red, 0.06), Theme::withOpacity(red, 0.16), t);
        stroke = Theme::withOpacity(red, 0.45);
    }
    painter.fillPath(path, fill);
    // The clip is dropped again before the hairline, which is drawn last, over the fill and label.
    painter.save();
    painter.setClipPath(path);
    paintLabel(painter, shape.adjusted(hPad, kVerticalPadding, -hPad, -kVerticalPadding));
    painter.restore();
    Theme::hairline(painter, shape, radius, stroke);
}

// ---- SearchField ----

namespace {
constexpr qreal kSearchIconSize = 12;
constexpr int kSearchGap = 7;
} // namespace

void makePlainLineEdit(QLineEdit *edit, qreal px)
{
    edit->setFrame(false);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Frame and background are removed, so the surrounding widget's own painting shows through.
    // The widget has a style sheet, so its colours go through the palette instead.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    edit->setFont(Theme::font(px, QFont::Normal));
    const auto applyColors = [edit] {
        QPalette p = edit->palette();
        p.setColor(QPalette::Text, Theme::Colors::textPrimary());
        p.setColor(QPalette::PlaceholderText, Theme::Colors::textMuted());
        p.setColor(QPalette::Base, Qt::transparent);
        edit->setPalette(p);
    };
    // The colours are applied now and again on each appearance change, because this widget does
    // not receive the palette change.
    applyColors();
    onAppearanceChange(edit, applyColors);
}

SearchField::SearchField(QWidget *parent) : QWidget(parent), m_edit(new QLineEdit(this))
{
    // The keyboard focus sits in the text; its ring goes round the whole pill.
    setProperty("focusRingHost", true);
    m_edit->setObjectName(QStringLiteral("searchLineEdit"));
    makePlainLineEdit(m_edit, 13);
    m_edit->setAcceptDrops(false);
    auto *layout = new QHBoxLayout(this);
    const int iconRoom = int(std::ceil(Icons::width(QStringLiteral("magnifyingglass"), kSearchIconSize)));
    // The left margin leaves room for the icon painted at x 12: 12 + icon width rounded up + 7. An
    // icon 12.4 wide gives 12 + 13 + 7 = 32.
    layout->setContentsMargins(12 + iconRoom + kSearchGap, 8, 12, 8);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    setAcceptDrops(false);
}

QSize SearchField::sizeHint() const
{
    const QMargins m = layout()->contentsMargins();
    const int h = int(std::ceil(QFontMetricsF(m_edit->font()).height()));
    // Fixed width 220; the height is one line of the edit's font plus the 8 + 8 margins.
    return QSize(220, h + m.top() + m.bottom());
}

void SearchField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const QPainterPath path = Theme::roundedRect(r, Theme::Layout::pillRadius);
    p.fillPath(path, Theme::withOpacity(Theme::Colors::bgBase(), 0.8));
    const QString glass = QStringLiteral("magnifyingglass");
    const qreal iconW = Icons::width(glass, kSearchIconSize);
    // x 12 matches the 12 in the layout's left margin; the icon is centred in a column of full
    // height.
    Icons::draw(p, QRectF(12, 0, iconW, r.height()), glass, kSearchIconSize, Theme::Colors::textSecondary());
    Theme::hairline(p, r, Theme::Layout::pillRadius, Theme::Colors::border());
}

// ---- Panel ----

QRegion panelMask(const QSize &size, qreal radius)
{
    // The pixels of the shape's antialiased coverage: those with any coverage at all.
    QImage coverage(size, QImage::Format_Alpha8);
    // The image starts uninitialised, so it is cleared to no coverage before the shape is filled.
    coverage.fill(0);
    {
        QPainter p(&coverage);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Theme::roundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius), Qt::black);
    }
    QRegion region;
    for (int y = 0; y < size.height(); ++y) {
        const uchar *line = coverage.constScanLine(y);
        int start = -1;
        // Pixels with any coverage at all form runs, each added as a one-pixel-high rectangle. x =
        // width counts as outside, so a run reaching the right edge is closed. A row 0, 0, 40,
        // 255, …, 255, 40, 0 gives one run from x 2 to the last non-zero pixel. An empty size
        // gives an empty region.
        for (int x = 0; x <= size.width(); ++x) {
            const bool in = x < size.width() && line[x] != 0;
            if (in && start < 0)
                start = x;
            else if (!in && start >= 0) {
                region += QRect(start, y, x - start, 1);
                start = -1;
            }
        }
    }
    return region;
}

Panel::Panel(qreal radius, QWidget *parent) : QWidget(parent), m_radius(radius)
{
    // The border is created once. The m_border check in childEvent skips events that arrive before
    // it is stored.
    m_border = new PanelBorder(this);
}

void Panel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Theme::roundedRect(rect(), m_radius), Theme::Colors::bgSecondary());
}

void Panel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The border covers the whole panel and is raised, so its hairline is drawn over the children.
    m_border->setGeometry(rect());
    m_border->raise();
    // Children are cut off at the rounded corners. The mask keeps every pixel the rounded
    // shape touches: the panel paints its own edge antialiased, and what it leaves unpainted
    // shows the screen behind it, so the corners stay smooth.
    setMask(panelMask(size(), m_radius));
}

void Panel::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    // A newly added child is stacked above the existing ones, so the border is raised again to
    // stay on top.
    if (event->type() == QEvent::ChildAdded && m_border && event->child() != m_border)
        m_border->raise();
}

// ---- SectionLabel ----

SectionLabel::SectionLabel(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    // Fixed height: one line of text.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SectionLabel::setText(const QString &text)
{
    m_text = text;
    // A new text changes the width the label asks for.
    updateGeometry();
    update();
}

QSize SectionLabel::sizeHint() const
{
    // This has to use the same font as paintEvent, or the hint and the painted text would differ
    // in width.
    const QFontMetricsF fm(Theme::font(10, QFont::DemiBold));
    return QSize(int(std::ceil(fm.horizontalAdvance(shownText()))), int(std::ceil(fm.height())));
}

void SectionLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(Theme::font(10, QFont::DemiBold));
    p.setPen(Theme::Colors::textMuted());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace qv
