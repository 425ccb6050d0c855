#pragma once

#include <QRectF>
#include <QStringList>
#include <QWidget>

class QVariantAnimation;

namespace qv {

// A row of equal segments, one highlighted. Like the switch it holds no choice of its own:
// a click emits segmentClicked() and the owner sets the selection from the bound field.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    // The regular look (a settings row's choice) and the compact one (short capitals in a
    // narrower bar, whose highlight slides to a new selection: ease-out over 0.15 s, at once with
    // animations off or while hidden; each label takes the selected colour as the highlight
    // covers it).
    enum class Look { regular, compact };

    explicit SegmentedControl(QWidget *parent = nullptr, Look look = Look::regular);

    Look look() const { return m_look; }
    void setLabels(const QStringList &labels);
    QStringList labels() const { return m_labels; }
    void setSelectedIndex(int index);
    int selectedIndex() const { return m_selected; }
    QRectF segmentRect(int index) const;

    // Where the highlight is drawn, as a segment index (fractional while it slides).
    qreal highlightPosition() const { return m_position; }
    bool isSliding() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void segmentClicked(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Measures;
    const Measures &measures() const;
    int segmentAt(const QPointF &pos) const;
    void moveHighlight();

    Look m_look;
    QStringList m_labels;
    int m_selected = -1;
    int m_pressed = -1;
    qreal m_position = -1;
    QVariantAnimation *m_slide = nullptr;
};

} // namespace qv
