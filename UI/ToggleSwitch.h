#pragma once

#include <QAbstractButton>

namespace qv {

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

} // namespace qv
