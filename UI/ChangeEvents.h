#pragma once

#include <functional>

class QWidget;

namespace qv {

// How a widget follows the interface language and the appearance. A change of either reaches
// every widget as one of Qt's own events, handed down the widget tree before the change returns:
// Localization::setLang sends QEvent::LanguageChange to every window, Appearance sets the
// application palette from the tokens, so every widget receives QEvent::PaletteChange. Qt
// repaints a widget on both by itself, so a widget that looks its texts and colours up when it
// paints needs nothing more. A widget that holds a text or a colour (a label's text, a line
// edit's palette, a style sheet) sets it again here; `react` runs on every such event while
// the widget lives, and must leave things as they are when nothing changed (a widget can also
// receive the event for a language or palette that did not change).
void onLanguageChange(QWidget *widget, std::function<void()> react);
void onAppearanceChange(QWidget *widget, std::function<void()> react);

} // namespace qv
