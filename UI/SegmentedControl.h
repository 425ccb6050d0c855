#pragma once

#include <QRectF>
#include <QStringList>
#include <QWidget>

namespace qv {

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

} // namespace qv
