#pragma once

#include <functional>

class QWidget;

namespace qv {

// How a widget follows the interface language and the appearance. Localization::setLang sends
// Qt's QEvent::LanguageChange to every window before it returns, and Qt hands it down the
// widget tree; Appearance sets the application palette from the tokens and repaints every
// window before it returns. Qt repaints a widget on both, so a widget that looks its texts and
// colours up when it paints needs nothing more. A widget that holds a text or a colour (a
// label's text, a line edit's palette, a style sheet) sets it again here: `react` runs on every
// language change (the event) and every appearance change (Appearance::changed) while the
// widget lives, and must leave things as they are when nothing changed (a widget also receives
// the event for a language that another Localization changed).
void onLanguageChange(QWidget *widget, std::function<void()> react);
void onAppearanceChange(QWidget *widget, std::function<void()> react);

} // namespace qv
