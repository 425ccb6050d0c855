/*
 * Builds the application's two fixed palettes and picks one for a chosen appearance mode. In the
 * system mode the choice asks the freedesktop settings portal over the session D-Bus for its
 * colour-scheme value, waiting only a bounded time. It falls back to the light palette whenever
 * that answer is missing, malformed or states no preference. The chosen palette is set
 * application-wide, so a later call with another mode replaces it.
 */
#include "App/Appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPalette>

namespace qv {

// Starts from a default-constructed palette, so any role not set here keeps Qt's default. Colours
// set without a group apply to every colour group; the three Disabled text colours come after them
// and override only that group, so moving them earlier would let the all-groups calls overwrite
// them.
QPalette lightPalette()
{
    QPalette p;
    const QColor window(0xF4, 0xF4, 0xF6);
    const QColor text(0x1C, 0x1C, 0x1E);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xEE, 0xEE, 0xF1));
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x93));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0xE9, 0xE9, 0xED));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xE0, 0xE0, 0xE4));
    p.setColor(QPalette::Mid, QColor(0xB8, 0xB8, 0xBE));
    p.setColor(QPalette::Dark, QColor(0x8E, 0x8E, 0x93));
    p.setColor(QPalette::Shadow, QColor(0x40, 0x40, 0x44));
    p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x00, 0x66, 0xCC));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0xA0, 0xA0, 0xA6));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xA0, 0xA0, 0xA6));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xA0, 0xA0, 0xA6));
    return p;
}

// Sets the same roles as lightPalette, role for role, so switching modes replaces every colour the
// other palette set; Highlight and HighlightedText are the same in both.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x1C, 0x1C, 0x1E);
    const QColor text(0xEC, 0xEC, 0xEE);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x12, 0x12, 0x14));
    p.setColor(QPalette::AlternateBase, QColor(0x24, 0x24, 0x27));
    p.setColor(QPalette::ToolTipBase, QColor(0x2C, 0x2C, 0x2E));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x93));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x2C, 0x2C, 0x2E));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xFF, 0x45, 0x3A));
    p.setColor(QPalette::Light, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::Midlight, QColor(0x32, 0x32, 0x34));
    p.setColor(QPalette::Mid, QColor(0x26, 0x26, 0x28));
    p.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x12));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x64, 0xD2, 0xFF));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6E, 0x6E, 0x73));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6E, 0x6E, 0x73));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6E, 0x6E, 0x73));
    return p;
}

std::optional<bool> desktopPrefersDark()
{
    // Without a session bus there is nobody to ask, and the caller then treats the preference as
    // light.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    // Read takes a namespace and a key, appended in that order as the call's two string arguments.
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // A short bound: the window must not wait on a desktop service that does not answer.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    // Covers an error reply, a timeout after 500 ms and an empty reply; each leaves the preference
    // unknown.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // The value arrives wrapped in one or two variants, depending on the portal version.
    QVariant value = reply.arguments().constFirst();
    // Unwraps at most two variant layers: a reply of variant(variant(uint 1)) becomes uint 1 after
    // two passes, while a bare uint skips the loop.
    for (int i = 0; i < 2 && value.canConvert<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    // A value that cannot convert, such as a string, sets ok to false instead of reading as 0.
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (scheme == 1)
        return true;  // prefer dark
    if (scheme == 2)
        return false; // prefer light
    // Any other number, including 0 for no preference, gives no answer.
    return std::nullopt;
}

void applyAppearanceMode(AppearanceMode mode)
{
    bool dark = false;
    switch (mode) {
    case AppearanceMode::dark:
        dark = true;
        break;
    case AppearanceMode::light:
        dark = false;
        break;
    case AppearanceMode::system:
        // An unknown preference falls back to the light palette.
        dark = desktopPrefersDark().value_or(false);
        break;
    }
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
}

} // namespace qv
