/*
 * Draws a keyboard-focus ring as a mouse-transparent overlay child of the focused control's
 * window. An application-wide event filter reads the reason of each focus-in and focus-out to
 * decide whether the ring follows the focus or hides. The same filter re-places the ring when the
 * target, or any ancestor of it, moves, resizes, shows, hides or changes parent. One ring at a
 * time lives in a guarded pointer shared by the filter and shown(). When the focus reaches another
 * window, the old ring is deleted and a new one is made there.
 */
#include "UI/FocusRing.h"

#include "UI/Appearance.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

#include <algorithm>

namespace qv {

namespace {

// Becomes null when the ring is deleted with its window, which is why every use checks it first.
QPointer<FocusRing> g_ring;

// Walks up from the focused widget, stopping before its window. The nearest widget with
// focusRingHost set wins; if none has it, the focused widget itself is the target.
QWidget *ringTarget(QWidget *focused)
{
    for (QWidget *w = focused; w && !w->isWindow(); w = w->parentWidget())
        if (w->property("focusRingHost").toBool())
            return w;
    return focused;
}

} // namespace

// Follows the focus from the application's event stream: focus-ins say why they came, and the
// target's moves, resizes and hiding say where the ring goes.
class FocusRingWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn: {
            auto *widget = qobject_cast<QWidget *>(object);
            // Only the widget that now holds the application's focus drives the ring; a FocusIn
            // delivered to any other widget is ignored.
            if (!widget || widget != QApplication::focusWidget())
                break;
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Tab, backtab and shortcuts show the ring. Window activation and popups leave it as
            // it is. Any other reason, such as a click, hides it.
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
                show(ringTarget(widget));
            else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                hide();
            break;
        }
        case QEvent::FocusOut: {
            auto *widget = qobject_cast<QWidget *>(object);
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // A window losing activity or a popup opening keeps the ring for the return.
            if (g_ring && widget && ringTarget(widget) == g_ring->target() && reason != Qt::ActiveWindowFocusReason &&
                reason != Qt::PopupFocusReason)
                hide();
            break;
        }
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            if (g_ring && g_ring->target() && object->isWidgetType()) {
                auto *widget = static_cast<QWidget *>(object);
                // Ancestors count too, because moving an enclosing widget shifts the target inside
                // the window without the target itself getting a Move event.
                if (widget == g_ring->target() || widget->isAncestorOf(g_ring->target()))
                    g_ring->place();
            }
            break;
        default:
            break;
        }
        // Always false, so every event still reaches its receiver.
        return false;
    }

private:
    static void show(QWidget *target)
    {
        QWidget *window = target->window();
        // The overlay is a child of a single window, so a target in another window needs a new
        // ring; deleting the old one nulls g_ring.
        if (g_ring && g_ring->parentWidget() != window)
            delete g_ring.data();
        if (!g_ring)
            g_ring = new FocusRing(window);
        g_ring->follow(target);
    }
    static void hide()
    {
        if (g_ring)
            g_ring->follow(nullptr);
    }
};

void FocusRing::install()
{
    // The static pointer makes repeated calls do nothing; qApp owns the watcher.
    static FocusRingWatcher *watcher = nullptr;
    if (watcher)
        return;
    watcher = new FocusRingWatcher(qApp);
    qApp->installEventFilter(watcher);
}

FocusRing *FocusRing::shown()
{
    return g_ring && g_ring->target() && g_ring->isVisible() ? g_ring.data() : nullptr;
}

FocusRing::FocusRing(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("focusRing"));
    // Clicks pass through the ring to the controls beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The stroke colour comes from the theme, so an appearance change repaints it.
    connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
    // Stays hidden until place() finds a visible target.
    hide();
}

void FocusRing::follow(QWidget *target)
{
    m_target = target;
    place();
}

void FocusRing::place()
{
    QWidget *target = m_target;
    // Hides when the target is gone, is not visible, or has moved to a window other than the
    // overlay's.
    if (!target || !target->isVisible() || target->window() != parentWidget()) {
        hide();
        return;
    }
    // kGap 2 plus kWidth 2 makes 4: a 100×30 target at (10,10) gets an overlay at (6,6), 108×38 in
    // size.
    const int outset = kGap + kWidth;
    const QRect inWindow(target->mapTo(parentWidget(), QPoint(0, 0)), target->size());
    setGeometry(inWindow.adjusted(-outset, -outset, outset, outset));
    // Keeps the overlay above sibling widgets created after it.
    raise();
    show();
    update();
}

void FocusRing::paintEvent(QPaintEvent *)
{
    if (!m_target)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke inside the overlay's edge, round the target at the gap; corners follow the
    // controls' own, up to a pill or a circle.
    const qreal half = kWidth / 2.0;
    // Insets by half the stroke so the whole stroke stays inside the overlay.
    const QRectF ring = QRectF(rect()).adjusted(half, half, -half, -half);
    // Capped at half the shorter side, so a short or square ring becomes a pill or a circle.
    const qreal radius = std::min(Theme::Layout::buttonRadius + kGap + half, std::min(ring.width(), ring.height()) / 2);
    QPen pen(Theme::withOpacity(Theme::Colors::accentPrimary(), 0.85), kWidth);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(Theme::roundedRect(ring, radius));
}

} // namespace qv
