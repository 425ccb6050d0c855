#pragma once

#include "UI/Theme.h"

#include <QString>
#include <QWidget>

namespace qv {

// The quiet empty state of a panel or a list: a symbol at 30 in textMuted over one line in
// Inter 13 medium, the pair centred in the widget. A list's empty state lies over its rows
// (coverParent) instead of taking their place.
class EmptyState : public QWidget {
public:
    struct Look {
        QString symbol;
        // The height of the box the symbol is centred in, and the space from it to the line.
        qreal symbolBox = 30;
        qreal gap = 8;
        Theme::ColorToken textColor = Theme::ColorToken::textSecondary;
    };

    explicit EmptyState(Look look, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // Covers the whole of its parent from now on, following its size, and lets the parent's
    // clicks through.
    void coverParent();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
    QString m_text;
};

} // namespace qv
