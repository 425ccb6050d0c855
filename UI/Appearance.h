#pragma once

#include "UI/AppearanceMode.h"

#include <QObject>

#include <memory>
#include <optional>

class QDBusConnection;
class QPalette;

namespace qv {

// Where the desktop's colour-scheme preference comes from. prefersDark() is true for dark,
// false for light and no value when the desktop states none or cannot be asked; changed() is
// emitted whenever a later change of the desktop's setting alters that answer.
class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<bool> prefersDark() const = 0;

signals:
    void changed();
};

// The freedesktop settings portal (`org.freedesktop.appearance` `color-scheme`). The value is
// read once, at construction, with a short bound; afterwards the portal's SettingChanged
// signal keeps it current, so a desktop that switches between light and dark is followed.
// Without a connection the session bus is asked. The bus types stay out of this header, so
// the code that draws with the appearance does not depend on Qt D-Bus.
class PortalColorScheme : public ColorSchemeSource {
    Q_OBJECT
public:
    explicit PortalColorScheme(QObject *parent = nullptr);
    explicit PortalColorScheme(const QDBusConnection &bus, QObject *parent = nullptr);
    std::optional<bool> prefersDark() const override { return m_prefersDark; }

    // The preference a portal value stands for: 1 dark, 2 light, anything else none. The
    // value may arrive wrapped in one or two variants, depending on the portal version.
    static std::optional<bool> fromPortalValue(const QVariant &value);

private:
    void onSettingChanged(const QString &group, const QString &key, const QVariant &value);

    std::optional<bool> m_prefersDark;
};

// The one appearance of the application's windows: the stored mode resolved to dark or light.
// Colour tokens read isDark() when they are painted. Every change of the mode, and every change
// of the desktop's preference while the mode is system, sets the matching palette on the
// application, repaints every window and emits changed(). Main thread only.
class Appearance : public QObject {
    Q_OBJECT
public:
    explicit Appearance(QObject *parent = nullptr);
    ~Appearance() override;

    static Appearance &shared();

    AppearanceMode mode() const { return m_mode; }
    // The default (before any mode is set) is dark.
    bool isDark() const { return m_dark; }

    void setMode(AppearanceMode mode);
    // The desktop preference used by system; without one, the portal is asked on first use.
    void setColorSchemeSource(std::unique_ptr<ColorSchemeSource> source);

signals:
    void changed();

private:
    void resolve(bool force);
    ColorSchemeSource &source();

    std::unique_ptr<ColorSchemeSource> m_source;
    AppearanceMode m_mode = AppearanceMode::dark;
    bool m_dark = true;
};

// The application palette for a resolved appearance, built from the colour tokens.
QPalette appearancePalette(bool dark);

} // namespace qv
