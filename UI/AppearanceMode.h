#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>

namespace qv {

// The window appearance; raw values are the stored form. Header only: the settings below the
// screens store it, the appearance of the widgets follows it.
enum class AppearanceMode { system, light, dark };

namespace detail {
inline constexpr std::array<const char *, 3> kAppearanceRaw = {"system", "light", "dark"};
} // namespace detail

inline QString rawValue(AppearanceMode mode)
{
    return QLatin1String(detail::kAppearanceRaw[size_t(mode)]);
}

inline std::optional<AppearanceMode> appearanceModeFromRawValue(const QString &text)
{
    for (size_t i = 0; i < detail::kAppearanceRaw.size(); ++i) {
        if (text == QLatin1String(detail::kAppearanceRaw[i]))
            return AppearanceMode(int(i));
    }
    return std::nullopt;
}

inline const std::array<AppearanceMode, 3> &allAppearanceModes()
{
    static const std::array<AppearanceMode, 3> modes = {AppearanceMode::system, AppearanceMode::light,
                                                        AppearanceMode::dark};
    return modes;
}

} // namespace qv
