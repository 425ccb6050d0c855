#pragma once

#include "Core/Localization/Localization.h"

#include <QWidget>

class QVariantAnimation;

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

    // Where the highlight is drawn, as a segment index (fractional while it slides to a new
    // language: ease-out over 0.15 s, at once with animations off).
    qreal highlightPosition() const { return m_position; }
    bool isSliding() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void followLanguage();
    int currentIndex() const;

    Localization &m_loc;
    qreal m_position = 0;
    QVariantAnimation *m_slide = nullptr;
};

} // namespace qv
