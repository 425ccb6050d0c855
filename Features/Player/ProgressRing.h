#pragma once

#include <QString>
#include <QWidget>

namespace qv {

// The conversion queue's overall progress as a ring that starts at twelve o'clock and grows
// clockwise, with the percentage inside.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget *parent = nullptr);
    void setProgress(double progress);
    double progress() const { return m_progress; }
    QString percentage() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_progress = 0.0;
};

} // namespace qv
