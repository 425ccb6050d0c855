#pragma once

#include "UI/Theme.h"

#include <QWidget>

namespace qv {

// A one-pixel rule in a colour token: across its column (horizontal) or along its row
// (vertical).
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Theme::ColorToken color, QWidget *parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Theme::ColorToken m_color;
};

} // namespace qv
