#pragma once

#include "UI/Theme.h"

#include <QString>
#include <QWidget>

namespace qv {

// A symbol on its own (an ornament or an icon beside a control); takes no input.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString &symbol, qreal size, Theme::ColorToken color, QWidget *parent = nullptr);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_size;
    Theme::ColorToken m_color;
};

} // namespace qv
