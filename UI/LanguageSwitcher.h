#pragma once

#include "UI/Localization.h"

#include <QWidget>

namespace qv {

// One segment per interface language ("RU", "EN", "ES", in that order, in every language). The
// highlighted segment is always the Localization's current language, so every switcher over
// the same Localization shows the same choice; a click assigns the segment's language, which
// also stores it, even when it is the current one.
class LanguageSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit LanguageSwitcher(Localization &loc, QWidget *parent = nullptr);

    // The segment label of a language.
    static QString label(AppLanguage language);
    // Where each segment is drawn (and takes clicks).
    QRectF segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Localization &m_loc;
};

} // namespace qv
