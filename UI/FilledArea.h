#pragma once

#include "UI/Theme.h"

#include <QWidget>

namespace qv {

// A plain area in one colour token.
class FilledArea : public QWidget {
public:
    explicit FilledArea(Theme::ColorToken color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Theme::ColorToken m_color;
};

} // namespace qv
