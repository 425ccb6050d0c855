/*
 * Builds one segment per language in the order of allAppLanguages and keeps the selection on the
 * Localization's language. A click maps the segment's index back into the same list.
 * onLanguageChange re-selects after every change, whoever made it.
 */
#include "UI/LanguageSwitcher.h"

#include "UI/ChangeEvents.h"

#include <algorithm>

namespace qv {

LanguageSwitcher::LanguageSwitcher(Localization &loc, QWidget *parent)
    : SegmentedControl(parent, Look::compact), m_loc(loc)
{
    QStringList labels;
    for (AppLanguage l : allAppLanguages())
        labels << label(l);
    setLabels(labels);
    setSelectedIndex(currentIndex());
    connect(this, &SegmentedControl::segmentClicked, this,
            [this](int index) { m_loc.setLang(allAppLanguages()[size_t(index)]); });
    onLanguageChange(this, [this] { setSelectedIndex(currentIndex()); });
}

int LanguageSwitcher::currentIndex() const
{
    const auto &langs = allAppLanguages();
    // A language missing from the list gives the list's length, which is one past the last
    // segment.
    return int(std::find(langs.begin(), langs.end(), m_loc.lang()) - langs.begin());
}

QString LanguageSwitcher::label(AppLanguage language)
{
    switch (language) {
    case AppLanguage::ru:
        return QStringLiteral("RU");
    case AppLanguage::en:
        return QStringLiteral("EN");
    case AppLanguage::es:
        return QStringLiteral("ES");
    }
    // Reached only for a value outside the listed cases, which gets an empty label.
    return {};
}

} // namespace qv
