#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace qv {

// The round badge of an empty state or drop prompt: a circle in accentPrimary at opacity 0.12
// with a symbol at 30 in accentBright in its middle.
inline constexpr qreal kSymbolBadgeSide = 76;
void paintSymbolBadge(QPainter &painter, const QRectF &circle, const QString &symbol);
class SymbolBadge : public QWidget {
public:
    explicit SymbolBadge(const QString &symbol, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_symbol;
};

} // namespace qv
