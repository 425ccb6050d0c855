#pragma once

#include "App/AppSettings.h"

#include <optional>

class QPalette;

namespace qv {

// The light and dark palettes of the application.
QPalette lightPalette();
QPalette darkPalette();

// The desktop's colour-scheme preference from the freedesktop settings portal: true for dark,
// false for light, no value when the desktop states none or cannot be asked.
std::optional<bool> desktopPrefersDark();

// Sets the application-wide palette for a mode; system follows the desktop, light when unknown.
void applyAppearanceMode(AppearanceMode mode);

} // namespace qv
