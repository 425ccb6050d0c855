#pragma once

#include "Core/Localization/Localization.h"
#include "UI/SegmentedControl.h"

namespace qv {

// The compact segmented control bound to the interface language: one segment per language
// ("RU", "EN", "ES", in that order, in every language). The highlighted segment is always the
// Localization's current language, so every switcher over the same Localization shows the same
// choice; a click assigns the segment's language, which also stores it, even when it is the
// current one.
class LanguageSwitcher : public SegmentedControl {
    Q_OBJECT
public:
    explicit LanguageSwitcher(Localization &loc, QWidget *parent = nullptr);

    // The segment label of a language.
    static QString label(AppLanguage language);

private:
    int currentIndex() const;

    Localization &m_loc;
};

} // namespace qv
