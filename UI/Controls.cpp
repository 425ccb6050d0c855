#include "UI/Controls.h"

#include "App/Appearance.h"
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
    if (amount <= 0)
        return;
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(line[x]);
            if (a == 0)
                continue;
            const int d = int(std::lround(amount * a));
            line[x] = qRgba(std::max(0, qRed(line[x]) - d), std::max(0, qGreen(line[x]) - d),
                            std::max(0, qBlue(line[x]) - d), a);
        }
    }
}

// The hairline drawn over a panel's children.
class PanelBorder : public QWidget {
public:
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

// ---- StyledButton ----

StyledButton::StyledButton(ButtonKind kind, const QString &title, QWidget *parent)
    : QAbstractButton(parent), m_kind(kind)
{
    setText(title);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(120);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = v.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, &StyledButton::onPressedChanged);
    connect(this, &QAbstractButton::released, this, &StyledButton::onPressedChanged);
    connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
}

void StyledButton::setAnimationsEnabled(bool enabled)
{
    g_animations = enabled;
}

bool StyledButton::animationsEnabled()
{
    return g_animations;
}

void StyledButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void StyledButton::setIconOnly(bool iconOnly)
{
    m_iconOnly = iconOnly;
    updateGeometry();
    update();
}

void StyledButton::setLabelSize(qreal px)
{
    m_labelSize = px;
    updateGeometry();
    update();
}

void StyledButton::onPressedChanged()
{
    const qreal target = isDown() ? 1.0 : 0.0;
    m_animation->stop();
    if (!g_animations) {
        m_progress = target;
        update();
        return;
    }
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->start();
}

void StyledButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}

QMargins StyledButton::shadowMargins() const
{
    // Shadow radius 5, 2 down: it spills 3 above, 5 to the sides and 7 below.
    if (m_kind == ButtonKind::accent)
        return QMargins(5, 3, 5, 7);
    return {};
}

QSize StyledButton::contentSize() const
{
    const QFont f = Theme::font(m_labelSize, m_kind == ButtonKind::accent ? QFont::DemiBold : QFont::Medium);
    const QFontMetricsF fm(f);
    qreal w = 0;
    const bool hasIcon = !m_symbol.isEmpty();
    if (hasIcon)
        w += Icons::width(m_symbol, m_labelSize);
    if (!m_iconOnly || !hasIcon) {
        if (hasIcon && !text().isEmpty())
            w += kIconGap;
        w += fm.horizontalAdvance(text());
    }
    return QSize(int(std::ceil(w)), int(std::ceil(fm.height())));
}

QSize StyledButton::sizeHint() const
{
    const qreal hPad = m_kind == ButtonKind::accent ? 16 : 14;
    const QSize c = contentSize();
    const QMargins m = shadowMargins();
    return QSize(c.width() + int(2 * hPad) + m.left() + m.right(),
                 c.height() + int(2 * kVerticalPadding) + m.top() + m.bottom());
}

QSize StyledButton::minimumSizeHint() const
{
    return sizeHint();
}

void StyledButton::paintEvent(QPaintEvent *)
{
    const qreal t = std::clamp(m_progress, 0.0, 1.0);
    const QRectF shape = QRectF(rect()).marginsRemoved(shadowMargins());
    const qreal radius = Theme::Layout::buttonRadius;
    const qreal hPad = m_kind == ButtonKind::accent ? 16 : 14;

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
    auto paintLabel = [&](QPainter &p, const QRectF &area) {
        const QFont f = Theme::font(m_labelSize, m_kind == ButtonKind::accent ? QFont::DemiBold : QFont::Medium);
        const QFontMetricsF fm(f);
        const bool hasIcon = !m_symbol.isEmpty();
        const bool showTitle = !(m_iconOnly && hasIcon);
        const qreal iconW = hasIcon ? Icons::width(m_symbol, m_labelSize) : 0;
        const qreal gap = hasIcon && showTitle && !text().isEmpty() ? kIconGap : 0;
        const qreal room = std::max<qreal>(0, area.width() - iconW - gap);
        const QString title = showTitle ? fm.elidedText(text(), Qt::ElideRight, room) : QString();
        const qreal total = iconW + gap + (showTitle ? fm.horizontalAdvance(title) : 0);
        qreal x = area.center().x() - total / 2;
        if (hasIcon) {
            Icons::draw(p, QRectF(x, area.top(), iconW, area.height()), m_symbol, m_labelSize, labelColor);
            x += iconW + gap;
        }
        if (showTitle) {
            p.setFont(f);
            p.setPen(labelColor);
            p.drawText(QRectF(x, area.top(), area.right() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       title);
        }
    };

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    if (m_kind == ButtonKind::accent) {
        // Pressed: 98.5 % around the centre, shadow included.
        const qreal scale = 1.0 - 0.015 * t;
        painter.translate(shape.center());
        painter.scale(scale, scale);
        painter.translate(-shape.center());
        Theme::dropShadow(painter, shape, radius, QColor(0, 0, 0, 71), 5, QPointF(0, 2));

        // The body is drawn apart so the brightness change covers fill, gloss and label alike.
        const qreal dpr = devicePixelRatioF();
        QImage body((shape.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        body.setDevicePixelRatio(dpr);
        body.fill(Qt::transparent);
        {
            QPainter p(&body);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF local(QPointF(0, 0), shape.size());
            const QPainterPath path = Theme::roundedRect(local, radius);
            p.setClipPath(path);
            p.fillPath(path, Theme::Colors::accentGradient(local));
            QLinearGradient gloss(local.topLeft(), local.bottomLeft());
            gloss.setColorAt(0, QColor(255, 255, 255, 51));
            gloss.setColorAt(1, QColor(255, 255, 255, 0));
            p.fillPath(path, gloss);
            paintLabel(p, local.adjusted(hPad, kVerticalPadding, -hPad, -kVerticalPadding));
        }
        lowerBrightness(body, 0.05 * t);
        painter.drawImage(shape.topLeft(), body);
        return;
    }

    const QPainterPath path = Theme::roundedRect(shape, radius);
    QColor fill, stroke;
    if (m_kind == ButtonKind::ghost) {
        fill = mix(Theme::withOpacity(Theme::Colors::bgSecondary(), 0.6), Theme::Colors::bgHover(), t);
        stroke = mix(Theme::Colors::border(), Theme::Colors::borderStrong(), t);
    } else {
        const QColor red = Theme::Colors::destructive();
        fill = mix(Theme::withOpacity(red, 0.06), Theme::withOpacity(red, 0.16), t);
        stroke = Theme::withOpacity(red, 0.45);
    }
    painter.fillPath(path, fill);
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

SearchField::SearchField(QWidget *parent) : QWidget(parent), m_edit(new QLineEdit(this))
{
    m_edit->setObjectName(QStringLiteral("searchLineEdit"));
    m_edit->setFrame(false);
    m_edit->setAcceptDrops(false);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    m_edit->setFont(Theme::font(13, QFont::Normal));
    auto *layout = new QHBoxLayout(this);
    const int iconRoom = int(std::ceil(Icons::width(QStringLiteral("magnifyingglass"), kSearchIconSize)));
    layout->setContentsMargins(12 + iconRoom + kSearchGap, 8, 12, 8);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    setAcceptDrops(false);
    applyColors();
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        applyColors();
        update();
    });
}

void SearchField::applyColors()
{
    QPalette p = m_edit->palette();
    p.setColor(QPalette::Text, Theme::Colors::textPrimary());
    p.setColor(QPalette::PlaceholderText, Theme::Colors::textMuted());
    p.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(p);
}

QSize SearchField::sizeHint() const
{
    const QMargins m = layout()->contentsMargins();
    const int h = int(std::ceil(QFontMetricsF(m_edit->font()).height()));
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
    Icons::draw(p, QRectF(12, 0, iconW, r.height()), glass, kSearchIconSize, Theme::Colors::textSecondary());
    Theme::hairline(p, r, Theme::Layout::pillRadius, Theme::Colors::border());
}

// ---- Panel ----

Panel::Panel(qreal radius, QWidget *parent) : QWidget(parent), m_radius(radius)
{
    m_border = new PanelBorder(this);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        update();
        m_border->update();
    });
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
    m_border->setGeometry(rect());
    m_border->raise();
    // Children are cut off at the rounded corners.
    setMask(QRegion(Theme::roundedRect(rect(), m_radius).toFillPolygon().toPolygon()));
}

void Panel::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    if (event->type() == QEvent::ChildAdded && m_border && event->child() != m_border)
        m_border->raise();
}

// ---- SectionLabel ----

SectionLabel::SectionLabel(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
}

void SectionLabel::setText(const QString &text)
{
    m_text = text;
    updateGeometry();
    update();
}

QSize SectionLabel::sizeHint() const
{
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
