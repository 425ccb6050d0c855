/*
 * Gives menus, tooltips, combo boxes, horizontal sliders and scroll bars the Theme look on top of
 * Qt's Fusion style. polish sets fonts and translucency per widget, and styleHint and pixelMetric
 * adjust behaviour and sizes. subControlRect lays out scroll bars without arrow buttons, and
 * drawComplexControl reuses it to place the thumb. drawPrimitive and drawControl paint menu and
 * tooltip panels and menu items. Every case not handled here is passed to Fusion.
 */
#include "UI/Style.h"

#include "UI/Theme.h"

#include <QComboBox>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace qv {

namespace {

// Shared sizes: the panel corner radius, the scroll bar width and the slider handle's length and
// thickness.
constexpr qreal kRadius = 6;
constexpr int kScrollBarWidth = 10;
constexpr int kSliderHandle = 14;

void panel(QPainter *p, const QRectF &rect, qreal radius, const QColor &fill)
{
    // save and restore leave the caller's painter state unchanged.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->fillPath(Theme::roundedRect(rect, radius), fill);
    Theme::hairline(*p, rect, radius, Theme::Colors::border());
    p->restore();
}

bool isTooltip(const QWidget *widget)
{
    // Tooltips are matched by class name through the meta-object, since QTipLabel is not public
    // API.
    return widget && widget->inherits("QTipLabel");
}

} // namespace

// Every call this class doesn't override goes to the Fusion style it wraps.
Style::Style() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("quorvel"));
}

void Style::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // Inter in pixels, never the system's face, for the texts the style draws.
    // A screen that chose a font for its control keeps it.
    if ((qobject_cast<QComboBox *>(widget) || qobject_cast<QMenu *>(widget) || isTooltip(widget)) &&
        !widget->testAttribute(Qt::WA_SetFont)) {
        widget->setFont(Theme::font(kTextSize, QFont::Normal));
    }
    if (qobject_cast<QMenu *>(widget) || isTooltip(widget)) {
        // Rounded panels: the corners outside the shape stay clear.
        widget->setAttribute(Qt::WA_TranslucentBackground);
    }
}

int Style::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                     QStyleHintReturn *returnData) const
{
    switch (hint) {
    // Transient scroll bars show only while scrolling, and the combo list opens as a pop-up menu
    // over the box.
    case SH_ScrollBar_Transient:
        return 1;
    case SH_ComboBox_Popup:
        return 1;
    // No mask clips menus or tooltips. Their rounded corners rely on the translucent background
    // set in polish.
    case SH_ToolTip_Mask:
    case SH_Menu_Mask:
        return 0;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

int Style::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kScrollBarWidth;
    case PM_ScrollBarSliderMin:
        // The thumb never gets shorter than 28, however long the content.
        return 28;
    case PM_SliderLength:
    case PM_SliderThickness:
        return kSliderHandle;
    case PM_MenuPanelWidth:
        return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
        return 4;
    case PM_ToolTipLabelFrameWidth:
        return 6;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect Style::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                            const QWidget *widget) const
{
    if (control == CC_ScrollBar) {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (bar) {
            // No arrow buttons: the groove is the whole bar.
            const QRect whole = option->rect;
            const bool horizontal = bar->orientation == Qt::Horizontal;
            const int length = horizontal ? whole.width() : whole.height();
            // The thumb takes the share pageStep / (range + pageStep), at least 28 and at most the
            // bar. For example, length 300, range 0–900 and page 100 give span 1000 and a thumb of
            // 30. With a range of 0–9900 the share is 3, so the thumb is 28.
            const int span = std::max(1, bar->maximum - bar->minimum + bar->pageStep);
            int handle = std::max(pixelMetric(PM_ScrollBarSliderMin, option, widget),
                                  int(qint64(length) * bar->pageStep / span));
            handle = std::min(handle, length);
            const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                      length - handle, bar->upsideDown);
            switch (sub) {
            case SC_ScrollBarAddLine:
            case SC_ScrollBarSubLine:
                // Empty rects give the arrow buttons neither area nor hits.
                return {};
            case SC_ScrollBarGroove:
                return whole;
            case SC_ScrollBarSlider:
                return horizontal ? QRect(whole.left() + start, whole.top(), handle, whole.height())
                                  : QRect(whole.left(), whole.top() + start, whole.width(), handle);
            case SC_ScrollBarSubPage:
                return horizontal ? QRect(whole.left(), whole.top(), start, whole.height())
                                  : QRect(whole.left(), whole.top(), whole.width(), start);
            case SC_ScrollBarAddPage:
                return horizontal ? QRect(whole.left() + start + handle, whole.top(), length - start - handle, whole.height())
                                  : QRect(whole.left(), whole.top() + start + handle, whole.width(), length - start - handle);
            default:
                break;
            }
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

void Style::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                          const QWidget *widget) const
{
    switch (element) {
    case PE_PanelTipLabel:
        panel(painter, QRectF(option->rect), kRadius, Theme::Colors::bgSecondary());
        return;
    case PE_PanelMenu:
    case PE_FrameMenu:
        // PE_FrameMenu draws nothing: the panel's hairline serves as the frame.
        if (element == PE_PanelMenu)
            panel(painter, QRectF(option->rect), kRadius + 2, Theme::Colors::bgSecondary());
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void Style::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                        const QWidget *widget) const
{
    if (element == CE_MenuItem) {
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
            if (item->menuItemType == QStyleOptionMenuItem::Separator) {
                // A separator is a 1-pixel line inset 8 on each side, at the item's vertical
                // centre.
                painter->fillRect(QRect(option->rect.left() + 8, option->rect.center().y(), option->rect.width() - 16, 1),
                                  Theme::Colors::border());
                return;
            }
            QStyleOptionMenuItem plain = *item;
            // Disabled items get no hover fill.
            const bool selected = (item->state & State_Selected) && (item->state & State_Enabled);
            if (selected) {
                // The hover of the design system instead of the stock highlight.
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                painter->fillPath(Theme::roundedRect(QRectF(option->rect).adjusted(4, 1, -4, -1), kRadius - 1),
                                  Theme::Colors::bgHover());
                painter->restore();
                // Clearing Selected keeps Fusion from painting its own highlight over the rounded
                // hover.
                plain.state &= ~State_Selected;
            }
            plain.palette.setColor(QPalette::Text, Theme::Colors::textPrimary());
            plain.palette.setColor(QPalette::ButtonText, Theme::Colors::textPrimary());
            plain.palette.setColor(QPalette::WindowText, Theme::Colors::textPrimary());
            // Fusion fills the item's background with the menu's colour first: the panel shows.
            plain.palette.setBrush(QPalette::Window, Qt::transparent);
            plain.palette.setBrush(QPalette::Button, Qt::transparent);
            QProxyStyle::drawControl(element, &plain, painter, widget);
            return;
        }
    }
    if (element == CE_MenuEmptyArea || element == CE_MenuBarEmptyArea) {
        // Menus leave their empty areas unpainted, so the rounded panel's corners stay clear.
        if (qobject_cast<const QMenu *>(widget))
            return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void Style::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                               const QWidget *widget) const
{
    switch (control) {
    case CC_ScrollBar: {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar)
            break;
        // A rounded thumb on a clear track; a little brighter while pointed at or dragged.
        const QRect thumb = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
        // An empty range or an empty thumb rect draws nothing, not even the track.
        if (thumb.isEmpty() || bar->minimum == bar->maximum)
            return;
        const bool active = (bar->state & State_MouseOver) || (bar->activeSubControls & SC_ScrollBarSlider);
        // The 2 inset makes the thumb narrower than the bar, and a radius of half the short side
        // makes it a pill.
        const QRectF shape = QRectF(thumb).adjusted(2, 2, -2, -2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const qreal radius = std::min(shape.width(), shape.height()) / 2;
        painter->fillPath(Theme::roundedRect(shape, radius),
                          Theme::withOpacity(Theme::Colors::textMuted(), active ? 0.75 : 0.5));
        painter->restore();
        return;
    }
    case CC_Slider: {
        const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
        // Vertical sliders fall back to Fusion.
        if (!slider || slider->orientation != Qt::Horizontal)
            break;
        const QRect groove = subControlRect(CC_Slider, option, SC_SliderGroove, widget);
        const QRect handle = subControlRect(CC_Slider, option, SC_SliderHandle, widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The track: a thin pill, filled in the highlight colour up to the handle.
        const QRectF track(groove.left(), groove.center().y() - 1.5, groove.width(), 3);
        painter->fillPath(Theme::roundedRect(track, 1.5), Theme::Colors::bgHover());
        QRectF filled = track;
        // The filled part runs from the groove's left to the handle's centre.
        filled.setRight(handle.center().x());
        painter->fillPath(Theme::roundedRect(filled, 1.5), slider->palette.color(QPalette::Highlight));
        // A round handle with a hairline.
        const qreal d = std::min(handle.width(), handle.height());
        // The knob is 1 smaller and shifted 0.5, so the 1-pixel pen falls on pixel centres inside
        // the handle rect.
        const QRectF knob(handle.center().x() - d / 2 + 0.5, handle.center().y() - d / 2 + 0.5, d - 1, d - 1);
        painter->setPen(QPen(Theme::Colors::borderStrong(), 1));
        painter->setBrush(Theme::Colors::textPrimary());
        painter->drawEllipse(knob);
        painter->restore();
        return;
    }
    case CC_ComboBox: {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        // Editable combo boxes fall back to Fusion.
        if (!combo || combo->editable)
            break;
        // The ghost field of the design system, with a chevron.
        const bool down = combo->state & State_On;
        panel(painter, QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), kRadius,
              down ? Theme::Colors::bgHover() : Theme::withOpacity(Theme::Colors::bgSecondary(), 0.6));
        const QRect arrow = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(Theme::Colors::textSecondary(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = QRectF(arrow).center();
        // The chevron is 7 wide and 3.5 high, centred in Fusion's arrow rect.
        painter->drawPolyline(QPolygonF({c + QPointF(-3.5, -1.5), c + QPointF(0, 2), c + QPointF(3.5, -1.5)}));
        painter->restore();
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace qv
