#pragma once

#include <QPointer>
#include <QWidget>

namespace qv {

// Shows which control has the keyboard focus: a ring in the accent colour drawn just outside
// it, by one overlay on the control's window, from the moment Tab (or a shortcut) brings the
// focus there until the focus leaves or a click moves it. A click gives no ring, as on every
// desktop. A control drawn inside a larger shape (the search field's text in its pill) names
// that shape with the property "focusRingHost" on the shape: the ring goes round the shape.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Watches the focus of the whole application from now on; once is enough.
    static void install();
    // The ring now shown, or null.
    static FocusRing *shown();

    // The widget the ring goes round.
    QWidget *target() const { return m_target; }
    // How far outside its target the ring's stroke lies.
    static constexpr int kGap = 2;
    static constexpr int kWidth = 2;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class FocusRingWatcher;
    explicit FocusRing(QWidget *window);
    void follow(QWidget *target);
    void place();

    QPointer<QWidget> m_target;
};

} // namespace qv
