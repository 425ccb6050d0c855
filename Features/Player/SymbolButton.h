#pragma once

#include "UI/Theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace qv {

// A button drawn as its symbol alone: no chrome, no hover fill. The colour is `enabledColor`
// while it takes clicks and `disabledColor` otherwise.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(const QString &symbol, qreal size, Theme::ColorToken enabledColor, Theme::ColorToken disabledColor,
                 QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    QColor currentColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_size;
    Theme::ColorToken m_enabledColor;
    Theme::ColorToken m_disabledColor;
};

} // namespace qv
