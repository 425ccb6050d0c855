#pragma once

#include "UI/FilledArea.h"
#include "UI/TextBlock.h"

#include <QMargins>

class QHBoxLayout;

namespace qv {

// The bar at the top of a screen, on bgPrimary: a row with the padding the screen gives, holding
// the title block (a title in Inter 20 bold, textPrimary, over an optional subtitle in Inter 13,
// textSecondary, 4 apart), a flexible space, and the screen's controls at the trailing end.
// Without a title the row holds only the space and the controls.
class ScreenHeader : public FilledArea {
public:
    ScreenHeader(const QMargins &padding, QWidget *parent = nullptr);

    // The title block's texts, made on first use: the title first, then the subtitle, which
    // wraps unless told otherwise.
    TextBlock *title();
    TextBlock *subtitle(bool wrapping = true);
    // Adds a control at the trailing end, after those added before.
    void addTrailing(QWidget *control);
    QHBoxLayout *row() const { return m_row; }

private:
    QHBoxLayout *m_row;
    QWidget *m_titles = nullptr;
    TextBlock *m_title = nullptr;
    TextBlock *m_subtitle = nullptr;
};

} // namespace qv
